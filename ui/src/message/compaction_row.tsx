// The row that stands for a context compaction: running (with progress), or finished with its
// summary behind "View result". Skipped compactions show nothing.
import { ChevronDown, ChevronRight, Layers } from "lucide-react";
import { useState } from "react";
import type { ChatMessage } from "../agent/chat/types";
import { t } from "../i18n";
import { MarkdownBody } from "./markdown";

interface Boundary {
  summary?: string;
  covered?: number;
}

function progressOf(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "object" && value ? Number((value as { percent?: unknown }).percent) : NaN;
  return Number.isFinite(n) ? Math.max(0, Math.min(100, n <= 1 && n > 0 ? n * 100 : n)) : null;
}

export function CompactionRow({ message }: { message: ChatMessage }) {
  const [open, setOpen] = useState(false);
  const p = message.process ?? {};
  if (p.compactSkipped) return null;
  const auto = p.compactTrigger === "auto";
  const boundary = (p.compactBoundary ?? null) as Boundary | null;
  const running = p.compactProgress !== undefined && p.compactProgress !== null && !boundary;
  if (!running && !boundary) return null;
  if (running) {
    const percent = progressOf(p.compactProgress);
    return (
      <div className="my-2 flex items-center gap-3 text-[13px] text-zinc-500 dark:text-zinc-400" data-compaction="running">
        <Layers size={14} className="animate-pulse" aria-hidden />
        <span>{t(auto ? "message:compaction.runningAuto" : "message:compaction.running")}</span>
        {percent !== null && (
          <span className="h-1 w-24 overflow-hidden rounded bg-zinc-200 dark:bg-zinc-700" role="progressbar" aria-valuenow={Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
            <span className="block h-full bg-indigo-500" style={{ width: `${percent}%` }} />
          </span>
        )}
      </div>
    );
  }
  const count = Number(boundary?.covered ?? 0);
  return (
    <div className="my-2 text-[13px] text-zinc-500 dark:text-zinc-400" data-compaction="done">
      <div className="flex items-center gap-3">
        <span className="h-px flex-1 bg-zinc-200 dark:bg-zinc-700" />
        <Layers size={14} aria-hidden />
        <span>{t(auto ? "message:compaction.auto" : "message:compaction.manual", { count })}</span>
        {boundary?.summary && (
          <button type="button" className="inline-flex items-center gap-0.5 text-indigo-600 hover:underline dark:text-indigo-300" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
            {t(open ? "message:compaction.hideResult" : "message:compaction.viewResult")}
          </button>
        )}
        <span className="h-px flex-1 bg-zinc-200 dark:bg-zinc-700" />
      </div>
      {open && boundary?.summary && (
        <div className="mt-2 rounded-xl border border-zinc-200 bg-zinc-50 px-4 py-3 dark:border-zinc-700 dark:bg-zinc-800/50">
          <p className="mb-2 text-[12px]">{t("message:compaction.resultNote")}</p>
          <MarkdownBody text={boundary.summary} complete />
        </div>
      )}
    </div>
  );
}

// User messages that only carried a compaction command are not shown.
export function isCompactionCommand(message: ChatMessage): boolean {
  return message.role === "user" && Boolean(message.process?.compactCommand);
}
