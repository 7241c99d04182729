// Repairs the unfinished end of a streaming Markdown body before it is parsed, so that half a
// code fence, a formula or an emphasis does not turn the rest of the answer inside out.
import { fenceCloser, splitCode } from "./math_prep";

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;

type Pieces = ReturnType<typeof splitCode>;

function closeFence(text: string, pieces: Pieces): string {
  const last = pieces[pieces.length - 1];
  if (!last?.code) return text;
  // Only the block's first and last lines matter: a block of thousands of lines is not split.
  const body = last.text;
  const firstEnd = body.indexOf("\n");
  const open = FENCE_OPEN.exec(firstEnd < 0 ? body : body.slice(0, firstEnd));
  if (!open) return text;
  const closeLine = fenceCloser(open[1]);
  // A block closed by its last line may be followed by that line's break.
  const end = body.endsWith("\n") ? body.length - 1 : body.length;
  const lastStart = body.lastIndexOf("\n", end - 1) + 1;
  const closed = firstEnd >= 0 && lastStart > firstEnd && closeLine.test(body.slice(lastStart, end));
  if (closed) return text;
  return `${text}${text.endsWith("\n") ? "" : "\n"}${open[1]}`;
}

// Lines of the prose that hold only "$$" (and blanks), found by searching for "$$" rather than
// by splitting the whole body into lines. A prose piece always ends at a line's end.
function countDisplayFences(pieces: Pieces): number {
  let count = 0;
  for (const piece of pieces) {
    if (piece.code) continue;
    const text = piece.text;
    let at = text.indexOf("$$");
    while (at >= 0) {
      const start = text.lastIndexOf("\n", at) + 1;
      const newline = text.indexOf("\n", at);
      const end = newline < 0 ? text.length : newline;
      if (text.slice(start, end).trim() === "$$") count++;
      at = text.indexOf("$$", end);
    }
  }
  return count;
}

function closeDisplayMath(text: string, pieces: Pieces): string {
  return countDisplayFences(pieces) % 2 === 1 ? `${text}\n$$` : text;
}

// The last paragraph's unbalanced inline markers, and a link whose address is still arriving.
function closeInline(text: string): string {
  const cut = text.lastIndexOf("\n\n");
  const head = text.slice(0, cut + 1);
  let tail = text.slice(cut + 1);
  if (FENCE_OPEN.test(tail.trimStart()) || tail.includes("$$")) return text;
  tail = tail.replace(/\[([^\]\n]*)\]\([^)\s]*$/, "$1");
  tail = tail.replace(/\[([^\]\n]*)$/, "$1");
  const code = (tail.match(/`/g) ?? []).length;
  if (code % 2 === 1) return head + tail + "`";
  const withoutCode = tail.replace(/`[^`]*`/g, "");
  for (const marker of ["**", "~~", "__"]) {
    const n = withoutCode.split(marker).length - 1;
    if (n % 2 === 1) tail += marker;
  }
  const singles = withoutCode.replace(/\*\*/g, "").replace(/^\s*[*-]\s/gm, "");
  if ((singles.match(/\*/g) ?? []).length % 2 === 1 && !/\*\s*$/.test(withoutCode)) tail += "*";
  return head + tail;
}

export function repairUnfinished(text: string): string {
  if (!text) return text;
  const pieces = splitCode(text);
  const fenced = closeFence(text, pieces);
  if (fenced !== text) return fenced;
  const math = closeDisplayMath(text, pieces);
  if (math !== text) return math;
  return closeInline(text);
}
