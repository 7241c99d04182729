// Grouping the calls of one reply: consecutive parallel-safe calls share a batch, every other
// call is a batch of its own, and two browser calls on one tab never share one.
import { TOOL_TABLE } from "../tools";
import type { Batch, CallItem } from "./types";

const PARALLEL_FLAG = new Map(TOOL_TABLE.map((e) => [e.name, e.parallelSafe]));
const PARALLEL_BROWSER_ACTIONS = new Set([
  "goto", "back", "reload", "snapshot", "find", "text", "screenshot", "click", "fill", "select", "hover",
  "scroll_into_view", "key", "scroll", "wait_for", "eval",
]);

function browserTab(item: CallItem): string | null {
  const tab = item.args.tab;
  return typeof tab === "string" || typeof tab === "number" ? String(tab) : null;
}

export function isParallelSafe(item: CallItem): boolean {
  if (item.argsError) return false;
  if (item.name === "task") return (item.args.subagent_type ?? item.args.type) === "explore";
  if (item.name === "browser_use") {
    return browserTab(item) !== null && typeof item.args.action === "string" && PARALLEL_BROWSER_ACTIONS.has(item.args.action);
  }
  return PARALLEL_FLAG.get(item.name) === true;
}

export function buildBatches(items: readonly CallItem[]): Batch[] {
  const batches: Batch[] = [];
  let open: Batch | null = null;
  const tabs = new Set<string>();
  for (const item of items) {
    if (!isParallelSafe(item)) {
      open = null;
      batches.push({ parallel: false, items: [item] });
      continue;
    }
    const tab = item.name === "browser_use" ? browserTab(item) : null;
    if (!open || (tab !== null && tabs.has(tab))) {
      open = { parallel: true, items: [] };
      tabs.clear();
      batches.push(open);
    }
    if (tab !== null) tabs.add(tab);
    open.items.push(item);
  }
  return batches;
}
