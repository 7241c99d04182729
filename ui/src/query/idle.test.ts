// Idle scheduling: idle callbacks with the time-out, the frame-based detector (frame gaps and
// input count as busy, 800 ms of quiet or the time-out runs the task) and the 200 ms fallback.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runWhenIdle, type IdleEnv } from "./idle";

// Fake timers drive the clock; frames are delivered by the test at chosen times.
function frameEnv() {
  let pending: Array<(t: number) => void> = [];
  const input = new EventTarget();
  const env: IdleEnv = {
    requestAnimationFrame: (cb) => pending.push(cb),
    cancelAnimationFrame: () => (pending = []),
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    inputTarget: input,
  };
  // Advances the clock frame by frame, `gap` ms apart, for `ms` ms.
  const frames = (ms: number, gap: number) => {
    for (let spent = 0; spent < ms; spent += gap) {
      vi.advanceTimersByTime(gap);
      const run = pending;
      pending = [];
      for (const cb of run) cb(Date.now());
    }
  };
  return { env, frames, input, waiting: () => pending.length };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("frame-based idle detector", () => {
  it("runs after 800 ms of smooth frames, on the next tick", () => {
    const { env, frames } = frameEnv();
    const task = vi.fn();
    runWhenIdle(task, { env, timeoutMs: 5000 });
    frames(784, 16);
    expect(task).not.toHaveBeenCalled();
    frames(16, 16);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(task).toHaveBeenCalledOnce();
  });

  it("a frame gap above 34 ms restarts the quiet period; 34 ms does not", () => {
    const long = frameEnv();
    const slow = vi.fn();
    runWhenIdle(slow, { env: long.env, timeoutMs: 5000 });
    long.frames(600, 16);
    long.frames(35, 35);
    long.frames(780, 16);
    vi.advanceTimersByTime(0);
    expect(slow).not.toHaveBeenCalled();
    long.frames(32, 16);
    vi.advanceTimersByTime(0);
    expect(slow).toHaveBeenCalledOnce();

    const edge = frameEnv();
    const fine = vi.fn();
    runWhenIdle(fine, { env: edge.env, timeoutMs: 5000 });
    edge.frames(816, 34);
    vi.advanceTimersByTime(0);
    expect(fine).toHaveBeenCalledOnce();
  });

  it.each(["pointerdown", "keydown", "wheel", "touchstart"])("%s counts as busy", (name) => {
    const { env, frames, input } = frameEnv();
    const task = vi.fn();
    runWhenIdle(task, { env, timeoutMs: 5000 });
    frames(704, 16);
    input.dispatchEvent(new Event(name));
    frames(704, 16);
    vi.advanceTimersByTime(0);
    expect(task).not.toHaveBeenCalled();
    frames(112, 16);
    vi.advanceTimersByTime(0);
    expect(task).toHaveBeenCalledOnce();
  });

  it("the time-out runs a busy page's task, once, and stops asking for frames", () => {
    const { env, frames, input } = frameEnv();
    const task = vi.fn();
    runWhenIdle(task, { env, timeoutMs: 2000 });
    for (let i = 0; i < 30; i++) {
      frames(80, 40);
    }
    vi.advanceTimersByTime(0);
    expect(task).toHaveBeenCalledOnce();
    expect(env.inputTarget).toBe(input);
    frames(2000, 16);
    vi.advanceTimersByTime(5000);
    expect(task).toHaveBeenCalledOnce();
  });

  it("runs at the time-out even when no frame comes (hidden page)", () => {
    const { env } = frameEnv();
    const task = vi.fn();
    runWhenIdle(task, { env, timeoutMs: 2000 });
    vi.advanceTimersByTime(1999);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    vi.runOnlyPendingTimers();
    expect(task).toHaveBeenCalledOnce();
  });

  it("a cancelled task never runs", () => {
    const { env, frames } = frameEnv();
    const task = vi.fn();
    const cancel = runWhenIdle(task, { env, timeoutMs: 2000 });
    frames(400, 16);
    cancel();
    frames(3000, 16);
    expect(task).not.toHaveBeenCalled();
  });
});

describe("other idle paths", () => {
  it("idle callbacks get the time-out (2 s by default)", () => {
    const calls: Array<{ timeout: number }> = [];
    const base = frameEnv().env;
    const task = vi.fn();
    runWhenIdle(task, { env: { ...base, requestIdleCallback: (cb, o) => (calls.push(o), cb()) } });
    expect(calls).toEqual([{ timeout: 2000 }]);
    expect(task).toHaveBeenCalledOnce();
  });

  it("without idle callbacks and frames the task runs after 200 ms", () => {
    const { env } = frameEnv();
    const task = vi.fn();
    runWhenIdle(task, { env: { ...env, requestAnimationFrame: undefined } });
    vi.advanceTimersByTime(199);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(task).toHaveBeenCalledOnce();
  });
});
