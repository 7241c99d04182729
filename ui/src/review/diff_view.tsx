// One file's line diff as rows: unified (one column with both line numbers) or side by side
// (deleted lines left, added lines right, paired in order); the unchanged lines between hunks
// collapse into a note. A long diff shows its first rows and the rest on request, so a
// change of thousands of lines opens at once.
import { useMemo, useState } from "react";
import { t } from "../i18n";
import type { DiffHunk, DiffLine, LineDiff } from "./line_diff";
import "./review.css";

export const FIRST_ROWS_SHOWN = 600;

export type DiffLayout = "unified" | "split";

type Row =
  | { kind: "gap"; hidden: number }
  | { kind: "line"; line: DiffLine }
  | { kind: "pair"; left?: DiffLine; right?: DiffLine };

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

// One side of a split row: the line's number on the left of its text.
function Side({ line }: { line?: DiffLine }) {
  if (!line) return <div className="diff-row diff-none" />;
  return <div className="diff-row" data-diff-line={line.kind} data-o={line.kind === "add" ? line.newLine : line.oldLine}>{line.text}</div>;
}

function RowView({ row }: { row: Row }) {
  if (row.kind === "gap") return <div className="diff-gap" data-diff-gap="">{t("review:pane.hidden", { count: row.hidden })}</div>;
  if (row.kind === "pair") {
    return (
      <div className="diff-pair">
        <Side line={row.left} />
        <Side line={row.right} />
      </div>
    );
  }
  const { line } = row;
  return <div className="diff-row" data-diff-line={line.kind} data-o={line.oldLine ?? ""} data-n={line.newLine ?? ""} data-s={sign[line.kind]}>{line.text}</div>;
}

export function DiffView({ diff, layout, wrap }: { diff: LineDiff; layout: DiffLayout; wrap: boolean }) {
  const rows = useMemo(() => diffRows(diff, layout), [diff, layout]);
  const [all, setAll] = useState(false);
  const shown = all ? rows : rows.slice(0, FIRST_ROWS_SHOWN);
  return (
    <div className={`diff-rows ${wrap ? "diff-wrap" : "overflow-x-auto"} ${layout === "split" ? "diff-split" : ""}`} data-diff-view={layout} data-diff-rows={rows.length}>
      <div className={wrap ? "" : "min-w-max"}>
        {shown.map((row, i) => (
          <RowView key={i} row={row} />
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
