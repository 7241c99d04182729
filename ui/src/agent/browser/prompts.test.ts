// The request stores behind the extension setup and local-network dialogs, and the pause of
// the live view: who answers which request, time-outs, aborts and the quiet time after a refusal.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ExtensionSetupStore } from "./extension_setup";
import { LocalNetworkPrompt, REFUSAL_QUIET_MS } from "./local_network_prompt";
import { BrowserHold, frameOf, LiveViewSource } from "./live_view";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("extension setup requests", () => {
  it("a second request answers the first with false and becomes the open one", async () => {
    const s = new ExtensionSetupStore();
    const first = s.request({ reason: "read my mail" });
    const second = s.request({ reason: "book a table" });
    expect(await first).toBe(false);
    expect(s.snapshot()).toMatchObject({ reason: "book a table" });
    s.resolve(true);
    expect(await second).toBe(true);
    expect(s.snapshot()).toBeNull();
  });

  it("answers false on time-out and at once for an aborted signal", async () => {
    const s = new ExtensionSetupStore();
    const timed = s.request({}, undefined, 1000);
    vi.advanceTimersByTime(1000);
    expect(await timed).toBe(false);
    const gone = new AbortController();
    gone.abort();
    expect(await s.request({ reason: "x" }, gone.signal)).toBe(false);
    expect(s.snapshot()).toBeNull();
    const later = new AbortController();
    const p = s.request({ reason: "y" }, later.signal);
    later.abort();
    expect(await p).toBe(false);
    expect(s.snapshot()).toBeNull();
  });

  it("opening without a reason shows the dialog with no reason", () => {
    const s = new ExtensionSetupStore();
    s.openWithoutReason();
    expect(s.snapshot()).toEqual({ id: 1 });
  });
});

describe("local-network requests", () => {
  it("later callers share the pending answer; an aborted caller answers false for itself only", async () => {
    const p = new LocalNetworkPrompt(async () => ({ state: "denied" }));
    const a = p.request({ host: "192.168.1.9", port: 5432 });
    const leaving = new AbortController();
    const b = p.request({ host: "10.0.0.2" }, leaving.signal);
    expect(p.snapshot()).toMatchObject({ host: "192.168.1.9", port: 5432 });
    leaving.abort();
    expect(await b).toBe(false);
    expect(p.snapshot()).not.toBeNull();
    p.resolve(true);
    expect(await a).toBe(true);
  });

  it("a refusal keeps ask-if-allowed quiet for 30 minutes, then it asks again", async () => {
    let now = 1_000_000;
    const p = new LocalNetworkPrompt(async () => ({ state: "denied" }), () => now);
    const asked = p.askIfAllowed({ host: "192.168.1.9" });
    expect(p.snapshot()).not.toBeNull();
    p.resolve(false);
    expect(await asked).toBe(true);
    now += REFUSAL_QUIET_MS - 1;
    expect(await p.askIfAllowed({ host: "192.168.1.9" })).toBe(false);
    expect(p.snapshot()).toBeNull();
    now += 1;
    const again = p.askIfAllowed({ host: "192.168.1.9" });
    expect(p.snapshot()).not.toBeNull();
    // While a request is open, another caller goes ahead at once.
    expect(await p.askIfAllowed({ host: "10.0.0.1" })).toBe(true);
    p.resolve(true);
    expect(await again).toBe(true);
  });

  it("a failing probe reads as unknown", async () => {
    const p = new LocalNetworkPrompt(async () => {
      throw new Error("NOT_SUPPORTED: no probe");
    });
    expect(await p.probe("192.168.1.9", null)).toEqual({ state: "unknown" });
    const q = new LocalNetworkPrompt(async () => ({ state: "unsupported", host: "h" }));
    expect(await q.probe()).toEqual({ state: "unsupported", host: "h" });
  });
});

describe("live view and pause", () => {
  it("page actions wait while the user holds the browser and learn how long", async () => {
    let now = 0;
    const hold = new BrowserHold();
    expect(await hold.waitWhileHeld(undefined, () => now)).toBe(0);
    hold.set(true);
    const waiting = hold.waitWhileHeld(undefined, () => now);
    now = 4200;
    hold.set(false);
    expect(await waiting).toBe(4200);
  });

  it("answers the newest frame with the pause state, nothing for no frame or a failure", async () => {
    const hold = new BrowserHold();
    const frames = [null, { seq: 3, data: "AAAA", tab: "T1", width: 800, height: 600 }];
    const source = new LiveViewSource(async () => frames.shift() ?? Promise.reject(new Error("gone")), hold);
    expect(await source.live(null)).toBeNull();
    source.setHold(true);
    expect(await source.live(2)).toEqual({ frame: { seq: 3, data: "AAAA", tab: "T1", width: 800, height: 600 }, held: true });
    expect(await source.live(3)).toBeNull();
    expect(frameOf({ seq: 1, data: "" })).toBeNull();
  });
});
