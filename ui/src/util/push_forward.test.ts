// Notification forwarding with fake time: retry schedule, the credential refresh on 401/403,
// one send at a time, and the drop rules.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/errors";
import { PushForwarder, startNotificationForwarding, type ForwardedItem, type PushMessage } from "./push_forward";

type Outcome = "ok" | number | Promise<void>;

function item(id: string): ForwardedItem {
  return { id, kind: "run.done", category: "result", at: 1, sessionId: "s1", title: `t-${id}`, body: "b" };
}

// A backend whose answers are scripted per call; every call is logged with its time.
function backend(script: Outcome[], fallback: Outcome = "ok") {
  const sent: Array<{ at: number; id: string; token?: string }> = [];
  let refreshes = 0;
  const deps = {
    send: async (m: PushMessage, token?: string) => {
      sent.push({ at: Date.now(), id: m.id, token });
      const outcome = script.length ? script.shift()! : fallback;
      if (outcome instanceof Promise) return outcome;
      if (outcome !== "ok") throw new ApiError(-1, `HTTP ${outcome}`, outcome);
    },
    refreshDeviceToken: async () => `device-${++refreshes}`,
    device: () => ({ id: "dev-1", name: "Work laptop" }),
    thisDeviceText: "This device",
  };
  return { deps, sent, refreshes: () => refreshes };
}

const T0 = 1_000_000;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

describe("notification forwarding", () => {
  it("sends the item with this device as its source", async () => {
    const b = backend([]);
    const messages: PushMessage[] = [];
    const send = b.deps.send;
    const f = new PushForwarder({ ...b.deps, device: () => ({ id: "dev-1" }), send: async (m, t) => (messages.push(m), send(m, t)) });
    f.enqueue(item("a"));
    await vi.advanceTimersByTimeAsync(0);
    expect(messages).toEqual([{ ...item("a"), sourceDeviceId: "dev-1", sourceDeviceName: "This device" }]);
    expect(f.pending).toBe(0);
  });

  it.each([
    ["401 refreshes the credential and sends once more", [401, "ok"], [undefined, "device-1"], 0],
    ["403 the same", [403, "ok"], [undefined, "device-1"], 0],
    ["500 is not a credential problem", [500], [undefined], 1],
    ["a refused retry counts as one failure", [401, 401], [undefined, "device-1"], 1],
  ] as const)("%s", async (_name, script, tokens, left) => {
    const b = backend([...script]);
    const f = new PushForwarder(b.deps);
    f.enqueue(item("a"));
    await vi.advanceTimersByTimeAsync(0);
    expect(b.sent.map((s) => s.token)).toEqual(tokens);
    expect(f.pending).toBe(left);
  });

  it("retries after 5 s, 30 s and 120 s, then drops the item", async () => {
    const b = backend([], 503);
    const f = new PushForwarder(b.deps);
    f.enqueue(item("a"));
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(b.sent.map((s) => s.at - T0)).toEqual([0, 5_000, 35_000, 155_000]);
    expect(f.pending).toBe(0);
  });

  it("a retry that succeeds ends the schedule", async () => {
    const b = backend([503, 503, "ok"], 503);
    const f = new PushForwarder(b.deps);
    f.enqueue(item("a"));
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(b.sent.map((s) => s.at - T0)).toEqual([0, 5_000, 35_000]);
    expect(f.pending).toBe(0);
  });

  it("sends one item at a time, in order", async () => {
    let release!: () => void;
    const b = backend([new Promise<void>((r) => (release = r))]);
    const f = new PushForwarder(b.deps);
    f.enqueue(item("a"));
    f.enqueue(item("b"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.sent.map((s) => s.id)).toEqual(["a"]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.sent.map((s) => s.id)).toEqual(["a", "b"]);
  });

  it("an item waiting for its retry does not hold back newer ones", async () => {
    const b = backend([503]);
    const f = new PushForwarder(b.deps);
    f.enqueue(item("a"));
    await vi.advanceTimersByTimeAsync(1000);
    f.enqueue(item("b"));
    await vi.advanceTimersByTimeAsync(0);
    expect(b.sent.map((s) => `${s.id}@${s.at - T0}`)).toEqual(["a@0", "b@1000"]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(b.sent.map((s) => `${s.id}@${s.at - T0}`)).toEqual(["a@0", "b@1000", "a@5000"]);
  });

  it("items older than one hour are dropped unsent", async () => {
    let release!: () => void;
    const b = backend([new Promise<void>((r) => (release = r))]);
    const f = new PushForwarder(b.deps);
    f.enqueue(item("slow"));
    f.enqueue(item("stale"));
    await vi.advanceTimersByTimeAsync(60 * 60_000 + 1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.sent.map((s) => s.id)).toEqual(["slow"]);
    expect(f.pending).toBe(0);
  });

  it("forwards only while push is enabled, and stops", async () => {
    const b = backend([], 503);
    let listener: ((i: ForwardedItem) => void) | null = null;
    let enabled = false;
    const stop = startNotificationForwarding(
      { onNewItem: (l) => ((listener = l), () => (listener = null)), pushEnabled: () => enabled },
      b.deps,
    );
    listener!(item("off"));
    enabled = true;
    listener!(item("on"));
    await vi.advanceTimersByTimeAsync(0);
    expect(b.sent.map((s) => s.id)).toEqual(["on"]);
    stop();
    expect(listener).toBeNull();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(b.sent.map((s) => s.id)).toEqual(["on"]);
  });
});
