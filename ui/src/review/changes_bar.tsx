// The bar above the composer: how many files the conversation changed and produced, what still
// runs in the background, "Review" (the review at the first entry) and "Undo all".
import { FileDiff, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { t } from "../i18n";
import type { ChangeTracker } from "./tracker";

export interface BackgroundCounts {
  commands: number;
  monitors: number;
}

export interface ChangesBarProps {
  tracker: ChangeTracker;
  background: BackgroundCounts;
  // False where files cannot be written (the browser build): no undo offered.
  canUndo: boolean;
  onReview(path: string | null): void;
  onBackground(): void;
}

export function summaryText(files: number, outputs: number): string {
  const parts: string[] = [];
  if (files > 0) parts.push(t("review:bar.filesChanged", { count: files }));
  if (outputs > 0) parts.push(t("review:bar.outputs", { count: outputs }));
  return parts.join(" · ");
}

export function backgroundText(b: BackgroundCounts): string {
  const items: string[] = [];
  if (b.commands > 0) items.push(t("review:bar.commands", { count: b.commands }));
  if (b.monitors > 0) items.push(t("review:bar.monitors", { count: b.monitors }));
  return items.length ? t("review:bar.background", { items: items.join(" · ") }) : "";
}

export function ChangesBar({ tracker, background, canUndo, onReview, onBackground }: ChangesBarProps) {
  const { changes, outputs, totals, busy } = tracker;
  const [asking, setAsking] = useState(false);
  useEffect(() => {
    if (changes.length === 0) setAsking(false);
  }, [changes.length]);
  const summary = summaryText(changes.length, outputs.length);
  const running = backgroundText(background);
  if (!summary && !running) return null;
  const first = changes[0]?.file.path ?? outputs[0]?.path ?? null;
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-lg border border-zinc-200 bg-zinc-50 px-3 py-1.5 text-[12px] text-zinc-700 dark:border-zinc-800 dark:bg-zinc-900 dark:text-zinc-300" data-changes-bar="">
      {summary ? (
        <span className="inline-flex items-center gap-1.5" data-changes-summary="">
          <FileDiff size={13} aria-hidden className="text-zinc-500" />
          {summary}
          {changes.length > 0 ? (
            <span className="tabular-nums">
              <span className="text-emerald-600">+{totals.adds}</span> <span className="text-rose-600">-{totals.dels}</span>
            </span>
          ) : null}
        </span>
      ) : null}
      {running ? (
        <button type="button" className="inline-flex items-center gap-1 border-0 bg-transparent p-0 text-[12px] text-zinc-600 underline-offset-2 hover:underline dark:text-zinc-300"
          data-changes-background="" onClick={onBackground}>
          <Loader2 size={12} className="animate-spin" aria-hidden />
          {running}
        </button>
      ) : null}
      <span className="flex-1" />
      {asking ? (
        <span className="inline-flex items-center gap-1.5" role="alertdialog">
          {t("review:pane.undoAllAsk", { count: changes.length })}
          <button type="button" className="rounded-md border-0 bg-rose-600 px-2 py-0.5 text-white" data-action="changes-undo-confirm"
            onClick={() => {
              setAsking(false);
              void tracker.undoAll(changes.map((c) => c.file.path));
            }}>
            {t("review:pane.confirm")}
          </button>
          <button type="button" className="rounded-md border-0 bg-zinc-500/15 px-2 py-0.5" onClick={() => setAsking(false)}>{t("review:pane.cancel")}</button>
        </span>
      ) : (
        <>
          {summary ? (
            <button type="button" className="rounded-md border-0 bg-zinc-500/12 px-2 py-0.5 font-medium hover:bg-zinc-500/20" data-action="changes-review" onClick={() => onReview(first)}>
              {t("review:bar.review")}
            </button>
          ) : null}
          {canUndo && changes.length > 0 ? (
            <button type="button" className="rounded-md border-0 bg-transparent px-2 py-0.5 hover:bg-zinc-500/12 disabled:opacity-40" data-action="changes-undo-all" disabled={busy}
              onClick={() => setAsking(true)}>
              {t("review:bar.undoAll")}
            </button>
          ) : null}
        </>
      )}
    </div>
  );
}
