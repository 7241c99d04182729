import { describe, expect, it } from "vitest";
import { parseDeepLink } from "./deep_link";

describe("deep links", () => {
  it.each([
    ["https://vekagent.brumsko.com/qr/?c=ab-c 0d1e", { kind: "ignore" }],
    ["https://vekagent.brumsko.com/qr/?c=ab-c 0d1ef", { kind: "qr", code: "ABCODIEF" }],
    ["https://vekagent.brumsko.com/qr?c=ABCD", { kind: "ignore" }],
    ["vekagent://auth?token=" + "a".repeat(31), { kind: "ignore" }],
    ["vekagent://auth?token=" + "a".repeat(32), { kind: "token", token: "a".repeat(32) }],
    ["vekagent://share/s-123", { kind: "share", id: "s-123" }],
    ["vekagent://other", { kind: "ignore" }],
    ["not a url", { kind: "ignore" }],
  ])("%s", (url, action) => {
    expect(parseDeepLink(url)).toEqual(action);
  });
});
