// Answers that come into a list moving faster than anyone reads (more than a view's height in
// 100 ms: a dragged scrollbar, a fling) show their text plain at first and get their full
// rendering once the list slows down, one answer per frame, so that no frame waits for several
// Markdown renders at once.
import { createContext } from "react";

export const PACE_WINDOW_MS = 100;
const KEPT_SAMPLES = 16;

type Frame = (cb: () => void) => unknown;

export class LightRows {
  // The latest scroll positions, oldest first.
  private samples: Array<{ at: number; top: number }> = [];
  private waiting = new Set<() => void>();
  private pumping = false;

  constructor(
    private readonly viewPx: () => number,
    private readonly now: () => number = () => performance.now(),
    private readonly nextFrame: Frame = (cb) => requestAnimationFrame(cb),
  ) {}

  // A scroll position, as the list reports it.
  note(top: number): void {
    this.samples.push({ at: this.now(), top });
    if (this.samples.length > KEPT_SAMPLES) this.samples.shift();
  }

  // Whether the list moves faster than anyone reads: within the pace window it went more than
  // a view's height, or took a step of more than half of one since the position before.
  fast(): boolean {
    const at = this.now();
    const view = Math.max(1, this.viewPx());
    let low = Infinity;
    let high = -Infinity;
    for (let i = this.samples.length - 1; i >= 0; i--) {
      const s = this.samples[i]!;
      if (s.at < at - PACE_WINDOW_MS) break;
      low = Math.min(low, s.top);
      high = Math.max(high, s.top);
      const before = this.samples[i - 1];
      if (before && Math.abs(s.top - before.top) > view / 2) return true;
    }
    return high - low > view;
  }

  // Calls `upgrade` once the list is slow enough, after the answers that asked before it, one
  // per frame. Returns the cancel (the row left the page).
  wait(upgrade: () => void): () => void {
    this.waiting.add(upgrade);
    this.pump();
    return () => void this.waiting.delete(upgrade);
  }

  get pending(): number {
    return this.waiting.size;
  }

  private pump(): void {
    if (this.pumping) return;
    this.pumping = true;
    const step = () => {
      if (this.waiting.size === 0) {
        this.pumping = false;
        return;
      }
      if (!this.fast()) {
        const first = this.waiting.values().next().value!;
        this.waiting.delete(first);
        first();
      }
      this.nextFrame(step);
    };
    this.nextFrame(step);
  }
}

// The list's pace for the answers in it; none outside a list (every answer renders in full).
export const LightRowsContext = createContext<LightRows | null>(null);
