// The context window of a run as compaction sees it: the window (assumed when the capability
// record does not know it), the room kept for the answer, a safety margin that is smaller for
// windows somebody measured, and the threshold shown with the context level.
import type { CapRecord } from "../transport/caps";

export const ASSUMED_WINDOW = 1_000_000;
const RESERVE_CAP = 20_000;
const RESERVE_DEFAULT = 4096;
const MEASURED_SOURCES = new Set(["verified", "probed", "bounded"]);

export interface ContextWindow {
  window: number;
  assumed: boolean;
  source: string;
  outputReserve: number;
  margin: number;
  threshold: number;
  note: string;
}

export function contextWindowOf(cap: CapRecord | undefined, requestedOutput?: number): ContextWindow {
  const known = typeof cap?.context_window === "number" && cap.context_window > 0;
  const window = known ? cap!.context_window! : ASSUMED_WINDOW;
  const source = known ? String(cap?.context_window_source ?? "") : "";
  const ceiling = typeof cap?.max_output_tokens === "number" && cap.max_output_tokens > 0 ? cap.max_output_tokens : undefined;
  const limits = [requestedOutput, ceiling].filter((v): v is number => typeof v === "number" && v > 0);
  const outputReserve = limits.length ? Math.min(RESERVE_CAP, ...limits) : RESERVE_DEFAULT;
  const margin = Math.ceil(window * (MEASURED_SOURCES.has(source) ? 0.08 : 0.2));
  const threshold = Math.max(0, window - outputReserve - margin);
  const note = known ? `window ${window} (${source || "unknown"}) · threshold ${threshold}` : `window unknown, assuming ${window} · threshold ${threshold}`;
  return { window, assumed: !known, source, outputReserve, margin, threshold, note };
}
