// The moment after the frame being prepared now has been drawn: start-up work that the first
// frame does not show waits for it, so that the window shows something before that work runs.
// A frame callback runs before its frame is drawn; the callback of the frame after it runs once
// that frame is on the screen.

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

// Resolves at the start of the frame after the next one (the next one has been drawn by then),
// or after FRAME_FALLBACK_MS when the frames do not come.
export function afterNextFrame(env: FrameEnv = browserFrameEnv()): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve();
    };
    env.setTimeout(finish, FRAME_FALLBACK_MS);
    const raf = env.requestAnimationFrame;
    raf?.(() => raf(finish));
  });
}
