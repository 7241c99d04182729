// What undo and rewind tell the user: one line per undone file, one summary per batch, and the
// result of a rewind with a warning for each of its first failures.
import { t } from "../i18n";
import type { BatchSummary, UndoResult } from "./changes";

export type Tone = "ok" | "warn";

export interface Described {
  tone: Tone;
  text: string;
  warnings: string[];
  // Set when a file had changed after the agent's last edit.
  detail?: string;
}

const REWIND_WARNINGS_SHOWN = 3;

export function describeUndo(r: UndoResult): Described {
  if (!r.ok) return { tone: "warn", text: t("review:toast.failed", { path: r.path, reason: r.reason }), warnings: [] };
  const key = r.action === "restored" ? "review:toast.restored" : r.action === "deleted" ? "review:toast.deleted" : "review:toast.alreadyGone";
  const out: Described = { tone: "ok", text: t(key, { path: r.path }), warnings: [] };
  if (r.changedSince) out.detail = t("review:toast.changedSince");
  return out;
}

function fileClauses(s: BatchSummary): string[] {
  const parts: string[] = [];
  if (s.restored.length) parts.push(t("review:toast.restoredCount", { count: s.restored.length }));
  if (s.deleted.length) parts.push(t("review:toast.deletedCount", { count: s.deleted.length }));
  return parts;
}

export function describeBatch(s: BatchSummary): Described {
  const parts = fileClauses(s);
  if (s.failed.length) parts.push(t("review:toast.failedCount", { count: s.failed.length }));
  const text = parts.length ? parts.join(t("review:toast.listSeparator")) : t("review:toast.nothing");
  return { tone: s.failed.length ? "warn" : "ok", text, warnings: [] };
}

export function describeRewind(removedMessages: number, s: BatchSummary): Described {
  const parts = [t("review:toast.removed", { count: removedMessages })];
  if ((s.planned ?? 0) === 0 && s.failed.length === 0) parts.push(t("review:toast.noFiles"));
  else {
    parts.push(...fileClauses(s));
    if (s.failed.length) parts.push(t("review:toast.notRestored", { count: s.failed.length }));
  }
  const warnings = s.failed.slice(0, REWIND_WARNINGS_SHOWN).map((f) => t("review:toast.failed", { path: f.path, reason: f.reason }));
  return { tone: s.failed.length ? "warn" : "ok", text: parts.join(t("review:toast.clauseSeparator")), warnings };
}
