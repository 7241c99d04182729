import { describe, expect, it } from "vitest";
import { openActivatedNotification } from "./notification_host";

describe("activated notifications", () => {
  it("open the conversation they name and nothing else", () => {
    const went: string[] = [];
    openActivatedNotification({ conversationId: "c 42/x" }, (p) => went.push(p));
    openActivatedNotification({}, (p) => went.push(p));
    openActivatedNotification({ conversationId: "" }, (p) => went.push(p));
    expect(went).toEqual(["/chat/c%2042%2Fx"]);
  });
});
