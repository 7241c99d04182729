// The cancellation guard: after a cancel a pure tool is answered at once, an effectful one
// gets a short grace period; a handler that settles after being replaced is reported.
import type { EffectClass } from "../tools";
import { TOOL_TABLE } from "../tools";
import { failure, type ToolResult } from "./types";

export const EFFECTFUL_GRACE_MS = 3000;
export const CANCELLED_TEXT = "Cancelled";
export const CANCELLED_UNKNOWN_EFFECT = "Cancelled by the user before this tool finished; whether its effect took place is unknown.";

const EFFECT = new Map(TOOL_TABLE.map((e) => [e.name, e.effect]));

// An unknown tool may have done anything.
export function stopClassOf(name: string): EffectClass {
  return EFFECT.get(name) ?? "effectful";
}

export const cancelledResult = (): ToolResult => failure(CANCELLED_TEXT, "aborted");

export type LateReport = (event: "tool.stop_late", data: { tool: string; class: EffectClass; ms: number }) => void;

export function guardCall(name: string, signal: AbortSignal | undefined, run: () => Promise<ToolResult>, report: LateReport, graceMs = EFFECTFUL_GRACE_MS): Promise<ToolResult> {
  const handler = run();
  if (!signal) return handler;
  const stopClass = stopClassOf(name);
  return new Promise((resolve) => {
    let replacedAt: number | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const replace = (result: ToolResult) => {
      if (replacedAt !== null) return;
      replacedAt = Date.now();
      resolve(result);
    };
    const onAbort = () => {
      if (stopClass === "pure") replace(cancelledResult());
      else timer = setTimeout(() => replace(failure(CANCELLED_UNKNOWN_EFFECT, "aborted")), graceMs);
    };
    if (signal.aborted) onAbort();
    else signal.addEventListener("abort", onAbort, { once: true });
    const settle = (result: ToolResult) => {
      signal.removeEventListener("abort", onAbort);
      clearTimeout(timer);
      if (replacedAt !== null) {
        report("tool.stop_late", { tool: name, class: stopClass, ms: Date.now() - replacedAt });
        return;
      }
      replacedAt = Date.now();
      resolve(result);
    };
    handler.then(settle, (err: unknown) => settle(failure(err instanceof Error ? err.message : String(err), err instanceof Error ? err.message : String(err))));
  });
}
