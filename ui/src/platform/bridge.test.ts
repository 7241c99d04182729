// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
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

describe("invoke key", () => {
  it("is taken once as the bridge loads and never shown to the page's globals again", async () => {
    // The host's script: the key handed out once.
    let key: string | null = "run-key";
    Object.defineProperty(window, "__VEK_IPC__", {
      configurable: true,
      value: Object.freeze({
        take: () => {
          const v = key;
          key = null;
          return v;
        },
      }),
    });
    const sent: Array<string | null> = [];
    const pageFetch = vi.spyOn(globalThis, "fetch").mockImplementation(async (_url, init) => {
      sent.push(new Headers(init?.headers).get("x-vek-invoke-key"));
      return new Response("1", { status: 200, headers: { "x-vek-answer": "json" } });
    });
    try {
      vi.resetModules();
      const bridge = await import("./bridge");
      // What a frame of our origin could reach: the global holds no key any more, and a fetch
      // put in place of the page's after the bridge loaded never sees one.
      expect(window.__VEK_IPC__?.take?.()).toBeNull();
      expect(window.__VEK_IPC__?.key).toBeUndefined();
      const sniffed: Array<string | null> = [];
      const frameFetch = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
        sniffed.push(new Headers(init?.headers).get("x-vek-invoke-key"));
        return new Response("2", { status: 200, headers: { "x-vek-answer": "json" } });
      });
      const original = window.fetch;
      window.fetch = frameFetch as typeof fetch;
      try {
        expect(await bridge.invoke("app_info")).toBe(1);
      } finally {
        window.fetch = original;
      }
      expect(sniffed).toEqual([]);
      expect(sent).toEqual(["run-key"]);
      expect(bridge.isNativeHost()).toBe(true);
    } finally {
      pageFetch.mockRestore();
      delete (window as { __VEK_IPC__?: unknown }).__VEK_IPC__;
      vi.resetModules();
    }
  });
});
