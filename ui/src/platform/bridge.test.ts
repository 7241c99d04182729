import { describe, expect, it } from "vitest";
import { deliverEvents, listen } from "./bridge";

describe("event delivery", () => {
  it("delivers a batch in order and survives a failing listener", () => {
    const seen: unknown[] = [];
    const stopBad = listen("pty-data", () => {
      throw new Error("bad listener");
    });
    const stop = listen("pty-data", (p) => seen.push(p));
    deliverEvents([
      { event: "pty-data", payload: 1 },
      { event: "other", payload: 0 },
      { event: "pty-data", payload: 2 },
    ]);
    expect(seen).toEqual([1, 2]);
    stop();
    stopBad();
    deliverEvents([{ event: "pty-data", payload: 3 }]);
    expect(seen).toEqual([1, 2]);
  });
});
