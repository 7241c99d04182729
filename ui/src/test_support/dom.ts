// A React root in a fresh container for every test of a file (jsdom), unmounted after it.
// `container` and `root` are live bindings: read them inside tests, never capture them early.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export let container: HTMLElement;
export let root: Root;

export function mountPerTest(): void {
  beforeEach(() => {
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });
}

// A new root in the same container, as a component mounted afresh would get.
export function remount(): void {
  act(() => root.unmount());
  root = createRoot(container);
}

// Radix measures and observes its anchors; jsdom has no ResizeObserver.
export function stubResizeObserver(): void {
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
