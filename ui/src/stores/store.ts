// A small state store: get, set (partial or updater), subscribe, and a React hook with a selector.
import { useSyncExternalStore } from "react";

export interface Store<S> {
  get(): S;
  set(next: Partial<S> | ((s: S) => Partial<S>)): void;
  // Replaces the whole state, so keys may disappear.
  replace(next: (s: S) => S): void;
  subscribe(listener: (s: S, prev: S) => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<(s: S, prev: S) => void>();
  return {
    get: () => state,
    set: (next) => {
      const patch = typeof next === "function" ? next(state) : next;
      const prev = state;
      state = { ...state, ...patch };
      for (const l of [...listeners]) l(state, prev);
    },
    replace: (fn) => {
      const prev = state;
      state = fn(state);
      for (const l of [...listeners]) l(state, prev);
    },
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

export function useStore<S extends object, T>(store: Store<S>, select: (s: S) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
