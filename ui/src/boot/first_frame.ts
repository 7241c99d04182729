// The moment after the frame being prepared now has been drawn: start-up work that the first
// frame does not show waits for it, so that the window shows something before that work runs.

export interface FrameEnv {
  requestAnimationFrame?: (cb: () => void) => unknown;
  setTimeout: (fn: () => void, ms: number) => unknown;
}

// A hidden window draws no frames; past this the work runs anyway.
export const FRAME_FALLBACK_MS = 250;

function browserFrameEnv(): FrameEnv {
  const raf = typeof requestAnimationFrame === "function" ? requestAnimationFrame.bind(globalThis) : undefined;
  return { requestAnimationFrame: raf, setTimeout: (fn, ms) => setTimeout(fn, ms) };
}

// Resolves in the first task after the next animation frame (the frame has been drawn by
// then), or after FRAME_FALLBACK_MS when no frame comes.
export function afterNextFrame(env: FrameEnv = browserFrameEnv()): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    env.setTimeout(finish, FRAME_FALLBACK_MS);
    env.requestAnimationFrame?.(() => env.setTimeout(finish, 0));
  });
}
