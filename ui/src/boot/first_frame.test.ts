import { describe, expect, it } from "vitest";
import { afterNextFrame, FRAME_FALLBACK_MS, type FrameEnv } from "./first_frame";

// A hand-driven clock: frames and timers run only when the test says so.
function manualEnv(withFrames: boolean) {
  const frames: Array<() => void> = [];
  const timers: Array<{ at: number; fn: () => void }> = [];
  let now = 0;
  const env: FrameEnv = {
    requestAnimationFrame: withFrames ? (cb) => frames.push(cb) : undefined,
    setTimeout: (fn, ms) => timers.push({ at: now + ms, fn }),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of timers.splice(0).sort((a, b) => a.at - b.at)) {
      if (t.at <= now) t.fn();
      else timers.push(t);
    }
  };
  const frame = () => frames.splice(0).forEach((cb) => cb());
  return { env, advance, frame };
}

async function settled(p: Promise<void>): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await Promise.resolve();
  await Promise.resolve();
  return done;
}

describe("after the next frame", () => {
  it("waits for the next frame to be drawn: until the frame after it begins", async () => {
    const { env, advance, frame } = manualEnv(true);
    const p = afterNextFrame(env);
    advance(0);
    expect(await settled(p)).toBe(false);
    frame();
    expect(await settled(p)).toBe(false);
    frame();
    expect(await settled(p)).toBe(true);
  });

  it.each([
    ["no frames at all (a hidden window)", false],
    ["frames that never come", true],
  ])("goes ahead after the fallback delay with %s", async (_label, withFrames) => {
    const { env, advance } = manualEnv(withFrames);
    const p = afterNextFrame(env);
    advance(FRAME_FALLBACK_MS - 1);
    expect(await settled(p)).toBe(false);
    advance(1);
    expect(await settled(p)).toBe(true);
  });
});
