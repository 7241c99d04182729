// Toasts: a store of short notices with a tone, optional actions and a key; a toast pushed
// with the key of an open one updates it in place and restarts its timer. Also the pure rules
// of swipe dismissal and of the tap that shortens a toast's life on touch devices.
import { createStore } from "../stores/store";

export type ToastTone = "ok" | "warn" | "danger" | "info";
export type ExitDirection = "auto" | "left" | "right" | "up";

export interface ToastAction {
  label: string;
  onClick: () => void;
  keepOpen?: boolean;
}

export interface Toast {
  id: number;
  tone: ToastTone;
  title: string;
  description?: string;
  actions: ToastAction[];
  key?: string;
  duration: number;
  closing: boolean;
  exit?: ExitDirection;
}

export interface ToastOptions {
  description?: string;
  actions?: ToastAction[];
  key?: string;
  duration?: number;
}

export const TOAST_DURATION_MS = 4000;
export const TOAST_WITH_ACTIONS_MS = 9000;
export const TOAST_CLOSING_MS = 220;

// A tap on a touch device leaves at most this much life, so a read toast goes away soon.
export const TOAST_TAP_REMAINING_MS = 2000;
export const TOAST_TAP_REMAINING_WITH_ACTIONS_MS = 4000;

export const SWIPE_WIDTH_SHARE = 0.32;
export const FLICK_MIN_PX = 16;
// Speed (px per ms) from which a short move counts as a flick rather than a drag.
export const FLICK_MIN_SPEED = 0.5;

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (id: unknown) => void;
  now: () => number;
}
const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export interface SwipeGesture {
  dx: number;
  dy: number;
  // Milliseconds from pointer down to release.
  ms: number;
  width: number;
}

// Where a released drag sends the toast, or null when it springs back: sideways beyond 32 %
// of its width or a fast flick beyond 16 px goes left or right; a move upwards beyond 16 px
// goes up.
export function swipeDismissal(g: SwipeGesture): Exclude<ExitDirection, "auto"> | null {
  const ax = Math.abs(g.dx);
  const ay = Math.abs(g.dy);
  if (ax >= ay) {
    const far = ax > g.width * SWIPE_WIDTH_SHARE;
    const flick = ax > FLICK_MIN_PX && ax / Math.max(g.ms, 1) >= FLICK_MIN_SPEED;
    if (far || flick) return g.dx < 0 ? "left" : "right";
    return null;
  }
  return g.dy < -FLICK_MIN_PX ? "up" : null;
}

export function createToaster(timers: Timers = realTimers) {
  const store = createStore<{ toasts: Toast[] }>({ toasts: [] });
  const timerOf = new Map<number, unknown>();
  const deadlineOf = new Map<number, number>();
  let nextId = 1;

  const arm = (id: number, ms: number) => {
    if (timerOf.has(id)) timers.clear(timerOf.get(id));
    timerOf.set(id, timers.set(() => dismiss(id), ms));
    deadlineOf.set(id, timers.now() + ms);
  };

  function dismiss(id: number, exit: ExitDirection = "auto"): void {
    if (timerOf.has(id)) timers.clear(timerOf.get(id));
    timerOf.delete(id);
    deadlineOf.delete(id);
    store.set((s) => ({ toasts: s.toasts.map((t) => (t.id === id ? { ...t, closing: true, exit } : t)) }));
    timers.set(() => store.set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })), TOAST_CLOSING_MS);
  }

  function push(tone: ToastTone, title: string, o: ToastOptions = {}): number {
    const actions = o.actions ?? [];
    const duration = o.duration ?? (actions.length ? TOAST_WITH_ACTIONS_MS : TOAST_DURATION_MS);
    const fields = { tone, title, description: o.description, actions, key: o.key, duration };
    const same = o.key !== undefined ? store.get().toasts.find((t) => t.key === o.key && !t.closing) : undefined;
    if (same) {
      store.set((s) => ({ toasts: s.toasts.map((t) => (t.id === same.id ? { ...t, ...fields } : t)) }));
      arm(same.id, duration);
      return same.id;
    }
    const id = nextId++;
    store.set((s) => ({ toasts: [...s.toasts, { id, ...fields, closing: false }] }));
    arm(id, duration);
    return id;
  }

  // A tap on a touch device: the toast stays at most 2 s more (4 s with actions).
  function tapped(id: number): void {
    const toast = store.get().toasts.find((t) => t.id === id && !t.closing);
    const deadline = deadlineOf.get(id);
    if (!toast || deadline === undefined) return;
    const cap = toast.actions.length ? TOAST_TAP_REMAINING_WITH_ACTIONS_MS : TOAST_TAP_REMAINING_MS;
    if (deadline - timers.now() > cap) arm(id, cap);
  }

  // An action runs its handler and closes the toast unless it asks to keep it open.
  function runAction(id: number, index: number): void {
    const toast = store.get().toasts.find((t) => t.id === id);
    const action = toast?.actions[index];
    if (!toast || !action) return;
    try {
      action.onClick();
    } finally {
      if (!action.keepOpen) dismiss(id);
    }
  }

  return { store, push, dismiss, tapped, runAction };
}

export const toaster = createToaster();
