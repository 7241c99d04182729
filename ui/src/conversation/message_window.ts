// How much of a long conversation the list shows: the last 30 messages first, then 24 more at
// each idle moment until only the floor (total − 120 − extra) stays hidden; "reveal" raises
// the allowance by 60, a find-in-page request shows everything.
export const INITIAL_SHOWN = 30;
export const REVEAL_STEP = 24;
export const KEPT_RECENT = 120;
export const REVEAL_MORE = 60;
export const IDLE_WAIT_MS = 300;
export const NO_IDLE_STEP_MS = 90;

export interface WindowState {
  // How many of the newest messages are shown.
  shown: number;
  // Extra allowance beyond the recent floor.
  extra: number;
  all: boolean;
}

export function initialWindow(): WindowState {
  return { shown: INITIAL_SHOWN, extra: 0, all: false };
}

// The number of messages that may stay hidden without the user asking.
export function hiddenFloor(total: number, w: WindowState): number {
  return w.all ? 0 : Math.max(0, total - KEPT_RECENT - w.extra);
}

export function hiddenCount(total: number, w: WindowState): number {
  return Math.max(0, total - w.shown);
}

// One idle step: 24 more, without going past the floor. Null when nothing more fills in.
export function fillStep(total: number, w: WindowState): WindowState | null {
  const target = total - hiddenFloor(total, w);
  if (w.shown >= target) return null;
  return { ...w, shown: Math.min(target, w.shown + REVEAL_STEP) };
}

// "View": the allowance grows by 60 and that many more show at once.
export function reveal(total: number, w: WindowState): WindowState {
  const extra = w.extra + REVEAL_MORE;
  return { ...w, extra, shown: Math.min(total, Math.max(w.shown + REVEAL_MORE, total - Math.max(0, total - KEPT_RECENT - extra))) };
}

export function revealAll(total: number, w: WindowState): WindowState {
  return { ...w, all: true, shown: Math.max(total, w.shown) };
}

export function visibleSlice<T>(items: readonly T[], w: WindowState): readonly T[] {
  return w.shown >= items.length ? items : items.slice(items.length - w.shown);
}

// Runs `step` at idle moments (at most 300 ms wait), or every 90 ms without idle callbacks,
// until it answers false. Returns the cancel.
export function onIdleSteps(step: () => boolean): () => void {
  const g = globalThis as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number; cancelIdleCallback?: (h: number) => void };
  let stopped = false;
  let handle: number | ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (stopped) return;
    const run = () => {
      if (!stopped && step()) schedule();
    };
    handle = g.requestIdleCallback ? g.requestIdleCallback(run, { timeout: IDLE_WAIT_MS }) : setTimeout(run, NO_IDLE_STEP_MS);
  };
  schedule();
  return () => {
    stopped = true;
    if (handle === null) return;
    if (g.requestIdleCallback && g.cancelIdleCallback) g.cancelIdleCallback(handle as number);
    else clearTimeout(handle as ReturnType<typeof setTimeout>);
  };
}
