// Toasts: a store of short notices with a tone, optional actions and a key; a toast pushed
// with the key of an open one updates it in place and restarts its timer.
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

type Timers = { set: (fn: () => void, ms: number) => unknown; clear: (id: unknown) => void };
const realTimers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) };

export function createToaster(timers: Timers = realTimers) {
  const store = createStore<{ toasts: Toast[] }>({ toasts: [] });
  const timerOf = new Map<number, unknown>();
  let nextId = 1;

  const arm = (id: number, ms: number) => {
    if (timerOf.has(id)) timers.clear(timerOf.get(id));
    timerOf.set(id, timers.set(() => dismiss(id), ms));
  };

  function dismiss(id: number, exit: ExitDirection = "auto"): void {
    if (timerOf.has(id)) timers.clear(timerOf.get(id));
    timerOf.delete(id);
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

  return { store, push, dismiss };
}

export const toaster = createToaster();
