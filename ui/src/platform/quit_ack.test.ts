import { describe, expect, it } from "vitest";
import { deliverEvents } from "./bridge";
import { acknowledgeQuits, saveAndAcknowledgeQuit, saveBeforeQuit } from "./quit_ack";

describe("quit acknowledgement", () => {
  it("answers after every save settled, a failed one included", async () => {
    const order: string[] = [];
    const offSlow = saveBeforeQuit(() => new Promise((r) => setTimeout(() => (order.push("slow saved"), r(null)), 30)));
    const offBroken = saveBeforeQuit(async () => {
      order.push("broken");
      throw new Error("disk full");
    });
    await saveAndAcknowledgeQuit(async (event) => order.push(event));
    expect(order).toEqual(["broken", "slow saved", "app-quit-ready"]);
    offSlow();
    offBroken();
  });

  it("the quit event from the native side starts it", async () => {
    const emitted: string[] = [];
    const off = acknowledgeQuits(async (event) => emitted.push(event));
    deliverEvents([{ event: "app-will-quit", payload: null }]);
    await new Promise((r) => setTimeout(r, 10));
    expect(emitted).toEqual(["app-quit-ready"]);
    off();
    deliverEvents([{ event: "app-will-quit", payload: null }]);
    await new Promise((r) => setTimeout(r, 10));
    expect(emitted).toHaveLength(1);
  });
});
