// The plan a `todo_write` call leaves: its items, progress, and the label of the call compared
// with the plan before it in the same turn.
import { t } from "../i18n";
import type { ToolCall } from "./segments";

export interface PlanItem {
  id: string;
  content: string;
  status: string;
}

export interface PlanProgress {
  done: number;
  total: number;
  cancelled: number;
  current?: PlanItem;
}

export function readPlan(list: unknown): PlanItem[] {
  if (!Array.isArray(list)) return [];
  const out: PlanItem[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== "object") continue;
    const o = raw as Record<string, unknown>;
    const id = typeof o.id === "string" ? o.id.trim() : "";
    if (id === "") continue;
    const content = typeof o.content === "string" && o.content.trim() !== "" ? o.content : id;
    out.push({ id, content, status: typeof o.status === "string" && o.status !== "" ? o.status : "pending" });
  }
  return out;
}

// The plan of a call: its result's list, else the list it was sent.
export function planOf(call: ToolCall): PlanItem[] {
  const fromResult = readPlan(call.meta?.todos);
  return fromResult.length > 0 ? fromResult : readPlan(call.args.todos);
}

export function planProgress(items: readonly PlanItem[]): PlanProgress {
  const cancelled = items.filter((i) => i.status === "cancelled").length;
  const current = items.find((i) => i.status === "in_progress");
  return {
    done: items.filter((i) => i.status === "completed").length,
    total: items.length - cancelled,
    cancelled,
    ...(current ? { current } : {}),
  };
}

function changed(prev: readonly PlanItem[], next: readonly PlanItem[], status: string): PlanItem[] {
  const before = new Map(prev.map((i) => [i.id, i.status]));
  return next.filter((i) => i.status === status && before.get(i.id) !== status);
}

export interface PlanLabel {
  verb: string;
  detail: string;
  detailFull?: string;
}

export function planLabel(prev: readonly PlanItem[] | null, next: readonly PlanItem[]): PlanLabel {
  const progress = planProgress(next);
  const currentText = progress.current ? t("chat:turn.plan.current", { content: progress.current.content }) : "";
  if (prev === null) {
    if (progress.done === 0) return { verb: t("chat:turn.plan.create"), detail: t("chat:turn.count.steps", { count: progress.total }) };
    return { verb: t("chat:turn.plan.list"), detail: currentText };
  }
  const parts: string[] = [];
  const completed = changed(prev, next, "completed");
  if (completed.length === 1) parts.push(t("chat:turn.plan.completedOne", { content: completed[0]!.content }));
  else if (completed.length > 1) parts.push(t("chat:turn.plan.completed", { count: completed.length }));
  const cancelled = changed(prev, next, "cancelled");
  if (cancelled.length === 1) parts.push(t("chat:turn.plan.cancelledOne", { content: cancelled[0]!.content }));
  else if (cancelled.length > 1) parts.push(t("chat:turn.plan.cancelled", { count: cancelled.length }));
  const started = changed(prev, next, "in_progress")[0];
  const known = new Set(prev.map((i) => i.id));
  const added = next.filter((i) => !known.has(i.id)).length;
  if (started) parts.push(t("chat:turn.plan.current", { content: started.content }));
  else if (added > 0) parts.push(t("chat:turn.plan.added", { count: added }));
  else if (parts.length === 0 && currentText) parts.push(currentText);
  return { verb: t("chat:turn.plan.update"), detail: parts.join(" · ") };
}

// Each `todo_write` call of a turn with the plan before it (null for the first).
export function planHistory(calls: readonly ToolCall[]): Map<string, PlanItem[] | null> {
  const out = new Map<string, PlanItem[] | null>();
  let prev: PlanItem[] | null = null;
  for (const c of calls) {
    if (c.name !== "todo_write") continue;
    out.set(c.id, prev);
    if (c.status !== "failed") prev = planOf(c);
  }
  return out;
}
