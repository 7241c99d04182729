// One file's line diff as rows: unified (one column with both line numbers) or side by side
// (deleted lines left, added lines right, paired in order); the unchanged lines between hunks
// collapse into a note. A long diff shows its first rows and the rest on request, so a
// change of thousands of lines opens at once.
import { useMemo, useState } from "react";
import { t } from "../i18n";
import type { DiffHunk, DiffLine, LineDiff } from "./line_diff";

export const FIRST_ROWS_SHOWN = 600;

export type DiffLayout = "unified" | "split";

type Row =
  | { kind: "gap"; hidden: number }
  | { kind: "line"; line: DiffLine }
  | { kind: "pair"; left?: DiffLine; right?: DiffLine };

const lineBg: Record<DiffLine["kind"], string> = {
  ctx: "",
  add: "bg-emerald-500/12 dark:bg-emerald-400/12",
  del: "bg-rose-500/12 dark:bg-rose-400/12",
};
const sign: Record<DiffLine["kind"], string> = { ctx: " ", add: "+", del: "-" };

// Lines between one hunk's end and the next one's start (and before the first).
function gapBefore(hunk: DiffHunk, prev: DiffHunk | undefined): number {
  if (!prev) return hunk.oldStart - 1;
  const prevOldEnd = prev.oldStart + prev.lines.filter((l) => l.kind !== "add").length;
  return hunk.oldStart - prevOldEnd;
}

function pairRows(lines: readonly DiffLine[]): Row[] {
  const rows: Row[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (line.kind === "ctx") {
      rows.push({ kind: "pair", left: line, right: line });
      i++;
      continue;
    }
    const dels: DiffLine[] = [];
    const adds: DiffLine[] = [];
    while (i < lines.length && lines[i]!.kind === "del") dels.push(lines[i++]!);
    while (i < lines.length && lines[i]!.kind === "add") adds.push(lines[i++]!);
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) rows.push({ kind: "pair", left: dels[k], right: adds[k] });
  }
  return rows;
}

export function diffRows(diff: LineDiff, layout: DiffLayout): Row[] {
  const rows: Row[] = [];
  diff.hunks.forEach((hunk, i) => {
    const hidden = gapBefore(hunk, diff.hunks[i - 1]);
    if (hidden > 0) rows.push({ kind: "gap", hidden });
    if (layout === "split") rows.push(...pairRows(hunk.lines));
    else for (const line of hunk.lines) rows.push({ kind: "line", line });
  });
  return rows;
}

const numCell = "w-10 shrink-0 select-none pr-2 text-right text-zinc-400 tabular-nums";

function Cell({ line, wrap }: { line?: DiffLine; wrap: boolean }) {
  if (!line) return <div className="min-w-0 flex-1 bg-zinc-500/5" />;
  return (
    <div className={`flex min-w-0 flex-1 ${lineBg[line.kind]}`} data-diff-line={line.kind}>
      <span className={numCell}>{line.kind === "add" ? line.newLine : line.oldLine}</span>
      <span className={`min-w-0 flex-1 ${wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre"}`}>{line.text || " "}</span>
    </div>
  );
}

function RowView({ row, wrap }: { row: Row; wrap: boolean }) {
  if (row.kind === "gap") {
    return <div className="bg-zinc-500/8 px-3 py-0.5 text-[11px] text-zinc-500" data-diff-gap="">{t("review:pane.hidden", { count: row.hidden })}</div>;
  }
  if (row.kind === "pair") {
    return (
      <div className="flex">
        <Cell line={row.left} wrap={wrap} />
        <div className="w-px shrink-0 bg-zinc-200 dark:bg-zinc-800" />
        <Cell line={row.right} wrap={wrap} />
      </div>
    );
  }
  const { line } = row;
  return (
    <div className={`flex ${lineBg[line.kind]}`} data-diff-line={line.kind}>
      <span className={numCell}>{line.oldLine ?? ""}</span>
      <span className={numCell}>{line.newLine ?? ""}</span>
      <span className="w-4 shrink-0 select-none text-zinc-400">{sign[line.kind]}</span>
      <span className={`min-w-0 flex-1 ${wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre"}`}>{line.text || " "}</span>
    </div>
  );
}

export function DiffView({ diff, layout, wrap }: { diff: LineDiff; layout: DiffLayout; wrap: boolean }) {
  const rows = useMemo(() => diffRows(diff, layout), [diff, layout]);
  const [all, setAll] = useState(false);
  const shown = all ? rows : rows.slice(0, FIRST_ROWS_SHOWN);
  return (
    <div className={`font-mono text-[12px] leading-[18px] ${wrap ? "" : "overflow-x-auto"}`} data-diff-view={layout} data-diff-rows={rows.length}>
      <div className={wrap ? "" : "min-w-max"}>
        {shown.map((row, i) => (
          <RowView key={i} row={row} wrap={wrap} />
        ))}
      </div>
      {shown.length < rows.length ? (
        <button type="button" className="m-2 rounded-md border-0 bg-zinc-500/10 px-2 py-1 text-[12px] text-zinc-600 hover:bg-zinc-500/20 dark:text-zinc-300"
          data-action="diff-show-all" onClick={() => setAll(true)}>
          {t("review:pane.showAll", { count: rows.length - shown.length })}
        </button>
      ) : null}
    </div>
  );
}
