// Runs a task when the page is idle: through idle callbacks with a time-out; where the engine
// has none, through a frame-based detector (a frame gap above 34 ms or any input counts as
// busy; 800 ms of quiet, or the time-out, runs the task); with neither, after 200 ms.
export const IDLE_TIMEOUT_MS = 2000;
export const BUSY_FRAME_GAP_MS = 34;
export const QUIET_MS = 800;
export const FALLBACK_DELAY_MS = 200;
const INPUT_EVENTS = ["pointerdown", "keydown", "wheel", "touchstart"] as const;

export interface IdleEnv {
  requestIdleCallback?: (cb: () => void, o: { timeout: number }) => unknown;
  cancelIdleCallback?: (id: unknown) => void;
  requestAnimationFrame?: (cb: (time: number) => void) => unknown;
  cancelAnimationFrame?: (id: unknown) => void;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
  // Where input is listened to (the window).
  inputTarget?: Pick<EventTarget, "addEventListener" | "removeEventListener">;
}

export function browserIdleEnv(): IdleEnv {
  const g = globalThis as unknown as Record<string, unknown>;
  const fn = <F>(name: string) => (typeof g[name] === "function" ? ((g[name] as (...a: unknown[]) => unknown).bind(globalThis) as F) : undefined);
  return {
    requestIdleCallback: fn("requestIdleCallback"),
    cancelIdleCallback: fn("cancelIdleCallback"),
    requestAnimationFrame: fn("requestAnimationFrame"),
    cancelAnimationFrame: fn("cancelAnimationFrame"),
    now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    inputTarget: typeof window !== "undefined" ? window : undefined,
  };
}

// Returns a cancel function; the task runs at most once.
export function runWhenIdle(task: () => void, o: { timeoutMs?: number; env?: IdleEnv } = {}): () => void {
  const env = o.env ?? browserIdleEnv();
  const timeoutMs = o.timeoutMs ?? IDLE_TIMEOUT_MS;
  if (env.requestIdleCallback) {
    let done = false;
    const id = env.requestIdleCallback(() => {
      if (!done) (done = true), task();
    }, { timeout: timeoutMs });
    return () => {
      done = true;
      env.cancelIdleCallback?.(id);
    };
  }
  if (env.requestAnimationFrame) return frameDetector(task, timeoutMs, env);
  let done = false;
  const id = env.setTimeout(() => {
    if (!done) (done = true), task();
  }, FALLBACK_DELAY_MS);
  return () => {
    done = true;
    env.clearTimeout(id);
  };
}

function frameDetector(task: () => void, timeoutMs: number, env: IdleEnv): () => void {
  const raf = env.requestAnimationFrame!;
  let quietSince = env.now();
  let lastFrame = quietSince;
  let frame: unknown = null;
  let finished = false;
  const options = { capture: true, passive: true };
  const onInput = () => {
    quietSince = env.now();
  };
  const stop = () => {
    finished = true;
    for (const name of INPUT_EVENTS) env.inputTarget?.removeEventListener(name, onInput, options);
    if (frame !== null) env.cancelAnimationFrame?.(frame);
    env.clearTimeout(deadline);
  };
  const finish = () => {
    if (finished) return;
    stop();
    env.setTimeout(task, 0);
  };
  const onFrame = (time: number) => {
    frame = null;
    if (finished) return;
    const at = Number.isFinite(time) ? time : env.now();
    if (at - lastFrame > BUSY_FRAME_GAP_MS) quietSince = at;
    lastFrame = at;
    if (at - quietSince >= QUIET_MS) return finish();
    frame = raf(onFrame);
  };
  for (const name of INPUT_EVENTS) env.inputTarget?.addEventListener(name, onInput, options);
  const deadline = env.setTimeout(finish, timeoutMs);
  frame = raf(onFrame);
  return () => {
    if (!finished) stop();
  };
}
