// The window's width as the layout reads it, and whether the frame takes its compact
// arrangement (a narrow window or a phone).
import { useSyncExternalStore } from "react";
import { currentFormFactor, onFormFactor } from "../platform/capabilities";
import { isCompactLayout } from "./layout";

function subscribe(listener: () => void): () => void {
  window.addEventListener("resize", listener);
  const stop = onFormFactor(listener);
  return () => {
    window.removeEventListener("resize", listener);
    stop();
  };
}

export function windowWidth(): number {
  return window.innerWidth;
}

export function compactNow(): boolean {
  return isCompactLayout(window.innerWidth, currentFormFactor() === "phone");
}

export function useWindowWidth(): number {
  return useSyncExternalStore(subscribe, windowWidth);
}

export function useCompact(): boolean {
  return useSyncExternalStore(subscribe, compactNow);
}
