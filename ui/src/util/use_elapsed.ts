// A hook that gives the elapsed text since a start time and refreshes it every second while
// the thing is still running (tool cards, run timelines).
import { useEffect, useState } from "react";
import { formatElapsed } from "./format";

export const ELAPSED_REFRESH_MS = 1000;

export function elapsedSince(startMs: number, nowMs: number): string {
  return formatElapsed((nowMs - startMs) / 1000);
}

// With an end time the text is fixed; without one it counts up each second.
export function useElapsed(startMs: number, endMs?: number | null): string {
  const [now, setNow] = useState(() => Date.now());
  const running = endMs === undefined || endMs === null;
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), ELAPSED_REFRESH_MS);
    return () => clearInterval(timer);
  }, [running, startMs]);
  return elapsedSince(startMs, running ? now : endMs);
}
