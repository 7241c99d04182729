// Line differences between two texts for the review pane: hunks of context, added and deleted
// lines with their numbers. The aligned part comes from jsdiff; common ends are cut off first,
// and a middle too long to align shows as one block replacement.
import { diffArrays } from "diff";

export const DIFF_CONTEXT_LINES = 3;
// Above this many lines in either changed middle, no alignment is attempted.
export const WHOLESALE_MIN_LINES = 1201;

export type DiffLineKind = "ctx" | "add" | "del";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
  oldLine?: number;
  newLine?: number;
}

export interface DiffHunk {
  oldStart: number;
  newStart: number;
  lines: DiffLine[];
}

export interface LineDiff {
  hunks: DiffHunk[];
  adds: number;
  dels: number;
  identical: boolean;
  wholesale: boolean;
}

// Lines split at "\n"; the empty piece after a final newline is no line, nor is an empty text.
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

export function lineCount(text: string): number {
  return splitLines(text).length;
}

interface Op {
  kind: DiffLineKind;
  text: string;
}

function commonPrefix(a: readonly string[], b: readonly string[]): number {
  const most = Math.min(a.length, b.length);
  let n = 0;
  while (n < most && a[n] === b[n]) n++;
  return n;
}

function commonSuffix(a: readonly string[], b: readonly string[], prefix: number): number {
  const most = Math.min(a.length, b.length) - prefix;
  let n = 0;
  while (n < most && a[a.length - 1 - n] === b[b.length - 1 - n]) n++;
  return n;
}

function alignedOps(oldMiddle: string[], newMiddle: string[]): Op[] {
  const ops: Op[] = [];
  for (const change of diffArrays(oldMiddle, newMiddle)) {
    const kind: DiffLineKind = change.added ? "add" : change.removed ? "del" : "ctx";
    for (const text of change.value) ops.push({ kind, text });
  }
  return ops;
}

function wholesaleOps(oldMiddle: readonly string[], newMiddle: readonly string[]): Op[] {
  return [...oldMiddle.map((text) => ({ kind: "del" as const, text })), ...newMiddle.map((text) => ({ kind: "add" as const, text }))];
}

// Numbers the lines from the given first old and new line numbers; `at` holds, per line, the
// old and new positions it sits at (for hunk starts that begin with an added or deleted line).
function numbered(ops: readonly Op[], firstOld: number, firstNew: number): { lines: DiffLine[]; at: Array<[number, number]> } {
  const lines: DiffLine[] = [];
  const at: Array<[number, number]> = [];
  let oldNo = firstOld;
  let newNo = firstNew;
  for (const op of ops) {
    at.push([oldNo, newNo]);
    if (op.kind === "ctx") lines.push({ kind: "ctx", text: op.text, oldLine: oldNo++, newLine: newNo++ });
    else if (op.kind === "del") lines.push({ kind: "del", text: op.text, oldLine: oldNo++ });
    else lines.push({ kind: "add", text: op.text, newLine: newNo++ });
  }
  return { lines, at };
}

// Keeps every line within `context` lines of a change; each run of kept lines is a hunk.
function cutHunks(lines: readonly DiffLine[], at: ReadonlyArray<[number, number]>, context: number): DiffHunk[] {
  const keep = new Uint8Array(lines.length);
  let lastChange = -Infinity;
  for (let i = 0; i < lines.length; i++) {
    if (lines[i]!.kind !== "ctx") lastChange = i;
    if (i - lastChange <= context) keep[i] = 1;
  }
  lastChange = Infinity;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i]!.kind !== "ctx") lastChange = i;
    if (lastChange - i <= context) keep[i] = 1;
  }
  const hunks: DiffHunk[] = [];
  let current: DiffHunk | null = null;
  for (let i = 0; i < lines.length; i++) {
    if (!keep[i]) {
      current = null;
      continue;
    }
    if (!current) {
      current = { oldStart: at[i]![0], newStart: at[i]![1], lines: [] };
      hunks.push(current);
    }
    current.lines.push(lines[i]!);
  }
  return hunks;
}

export function lineDiff(oldText: string, newText: string, context = DIFF_CONTEXT_LINES): LineDiff {
  if (oldText === newText) return { hunks: [], adds: 0, dels: 0, identical: true, wholesale: false };
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const prefix = commonPrefix(a, b);
  const suffix = commonSuffix(a, b, prefix);
  const oldMiddle = a.slice(prefix, a.length - suffix);
  const newMiddle = b.slice(prefix, b.length - suffix);
  const wholesale = oldMiddle.length >= WHOLESALE_MIN_LINES || newMiddle.length >= WHOLESALE_MIN_LINES;
  const middle = wholesale ? wholesaleOps(oldMiddle, newMiddle) : alignedOps(oldMiddle, newMiddle);
  let adds = 0;
  let dels = 0;
  for (const op of middle) {
    if (op.kind === "add") adds++;
    else if (op.kind === "del") dels++;
  }
  if (wholesale) {
    const { lines } = numbered(middle, prefix + 1, prefix + 1);
    const hunks = lines.length > 0 ? [{ oldStart: prefix + 1, newStart: prefix + 1, lines }] : [];
    return { hunks, adds, dels, identical: false, wholesale: true };
  }
  // Only the context the hunks can show is taken from the common ends.
  const before = a.slice(Math.max(0, prefix - context), prefix).map((text) => ({ kind: "ctx" as const, text }));
  const after = a.slice(a.length - suffix, a.length - suffix + context).map((text) => ({ kind: "ctx" as const, text }));
  const first = prefix - before.length + 1;
  const { lines, at } = numbered([...before, ...middle, ...after], first, first);
  return { hunks: cutHunks(lines, at, context), adds, dels, identical: false, wholesale: false };
}

// The diff of a file that is gone: every old line deleted.
export function deletedDiff(oldText: string): LineDiff {
  const d = lineDiff(oldText, "");
  return { ...d, dels: lineCount(oldText), identical: false };
}
