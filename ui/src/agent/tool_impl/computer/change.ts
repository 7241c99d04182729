// The change report after an action: two snapshot texts of one application compared line by
// line (positions, folded branches and OCR lines left out), told as added lines, gone element
// names and changed readouts, or as "changed substantially" when most lines differ.

export const SUBSTANTIAL_SHARE = 0.6;
export const MAX_NEW_LINES = 40;
export const MAX_GONE_NAMES = 8;
export const MAX_NEW_OCR = 20;

export interface SnapshotDiff {
  added: string[];
  removed: string[];
  readoutsChanged: number;
  newOcr: string[];
  share: number;
  // Something besides scroll bars changed.
  meaningful: boolean;
}

const POSITION = / @-?\d+,-?\d+/g;
const FOLDED = / \(\+\d+ inside(;[^)]*)?\)/;
const OCR_LINE = /^\s*(ocr|ocrtext)\b/i;

function comparable(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.replace(POSITION, "").replace(FOLDED, "").trimEnd())
    .filter((l) => l.trim() !== "" && !OCR_LINE.test(l));
}

function ocrLines(text: string): string[] {
  return text.split("\n").filter((l) => OCR_LINE.test(l)).map((l) => l.trim());
}

function multiset(lines: readonly string[]): Map<string, number> {
  const m = new Map<string, number>();
  for (const l of lines) m.set(l, (m.get(l) ?? 0) + 1);
  return m;
}

// Lines of `a` that `b` lacks, counting repeats.
function minus(a: readonly string[], b: readonly string[]): string[] {
  const left = multiset(b);
  const out: string[] = [];
  for (const l of a) {
    const n = left.get(l) ?? 0;
    if (n > 0) left.set(l, n - 1);
    else out.push(l);
  }
  return out;
}

export function diffSnapshots(before: string, after: string, readoutsBefore: readonly string[] = [], readoutsAfter: readonly string[] = []): SnapshotDiff {
  const a = comparable(before);
  const b = comparable(after);
  const added = minus(b, a);
  const removed = minus(a, b);
  const readoutsChanged = minus(readoutsAfter, readoutsBefore).length + minus(readoutsBefore, readoutsAfter).length;
  const newOcr = minus(ocrLines(after), ocrLines(before));
  const share = (added.length + removed.length) / Math.max(1, a.length + b.length);
  const scrollOnly = [...added, ...removed].every((l) => /scroll ?bar/i.test(l));
  const meaningful = added.length + removed.length + readoutsChanged + newOcr.length > 0 && !(scrollOnly && readoutsChanged === 0 && newOcr.length === 0);
  return { added, removed, readoutsChanged, newOcr, share, meaningful };
}

// The name an element line carries in double quotes, else the line itself.
export function elementName(line: string): string {
  const m = line.match(/"([^"]*)"/);
  return m && m[1] ? m[1] : line.trim();
}

const REF = /#?\be(\d+)\b/;

function maxRef(text: string): number {
  let max = 0;
  for (const m of text.matchAll(/#?\be(\d+)\b/g)) max = Math.max(max, Number(m[1]));
  return max;
}

// The report text; null when nothing meaningful changed.
export function changeReport(diff: SnapshotDiff, before: string): string | null {
  if (!diff.meaningful) return null;
  const known = maxRef(before);
  const parts: string[] = [];
  const lines = diff.added.slice(0, MAX_NEW_LINES).map((l) => {
    const m = l.match(REF);
    const fresh = m ? Number(m[1]) > known : false;
    return `${fresh ? "* " : "+ "}${l.trim()}`;
  });
  parts.push(`UI changes since your last snapshot: +${diff.added.length} −${diff.removed.length} (new lines marked *; refs you already have keep working):`);
  if (lines.length) parts.push(...lines);
  if (diff.added.length > MAX_NEW_LINES) parts.push(`… ${diff.added.length - MAX_NEW_LINES} more new line(s); take a snapshot for the full view.`);
  if (diff.removed.length) {
    const names = [...new Set(diff.removed.map(elementName))].slice(0, MAX_GONE_NAMES);
    parts.push(`Gone: ${names.join(", ")}`);
  }
  if (diff.readoutsChanged) parts.push(`${diff.readoutsChanged} on-screen text(s) changed.`);
  if (diff.newOcr.length) parts.push("New text on screen:", ...diff.newOcr.slice(0, MAX_NEW_OCR));
  return parts.join("\n");
}

export function isSubstantial(diff: SnapshotDiff): boolean {
  return diff.share > SUBSTANTIAL_SHARE;
}
