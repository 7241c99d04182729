// Cuts a finished Markdown body into chunks that render, each on its own, into exactly the
// top-level blocks the whole body renders into, so that a body of megabytes can be put in the
// page a chunk at a time. A cut falls only before a line that can only begin a new top-level
// block: after a blank line, outside fenced code and display math, at the left margin, and not a
// list item (which could continue the list before it). A body that defines link references or
// footnotes (a later chunk changes earlier ones), or holds HTML blocks that may span blank lines,
// is not cut (null).

import { fenceCloser } from "./math_prep";

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const DEFINITION = /^ {0,3}\[[^\]\n]*\]:/m;
const SPANNING_HTML = /^ {0,3}<(?:!|\?|script|pre|style|textarea)/im;

function isBlank(line: string): boolean {
  return line.trim() === "";
}

// The line can begin a block that nothing before it continues.
function startsFreshBlock(line: string): boolean {
  const c = line.charCodeAt(0);
  // Blank, indented (a continuation or indented code), HTML, or a list item.
  if (isBlank(line) || c === 32 || c === 9 || c === 60) return false;
  return !LIST_ITEM.test(line);
}

function dollarPairs(line: string): number {
  let n = 0;
  for (let at = line.indexOf("$$"); at >= 0; at = line.indexOf("$$", at + 2)) n++;
  return n;
}

export function chunkMarkdown(source: string, target: number): string[] | null {
  if (DEFINITION.test(source) || SPANNING_HTML.test(source)) return null;
  const chunks: string[] = [];
  let chunkStart = 0;
  let close: RegExp | null = null;
  let inMath = false;
  let previousBlank = false;
  // Where the open fence began, when a chunk may begin there; and whether the next chunk is to
  // begin at the next point allowed, whatever its size.
  let fenceCut = -1;
  let cutNext = false;
  let at = 0;
  while (at < source.length) {
    const end = source.indexOf("\n", at);
    const next = end < 0 ? source.length : end + 1;
    const line = source.slice(at, end < 0 ? source.length : end);
    if (close) {
      if (close.test(line)) {
        close = null;
        // A long fence is a chunk of its own, so that it is read without the Markdown parser.
        if (fenceCut >= 0 && next - fenceCut >= target) {
          if (fenceCut > chunkStart) {
            chunks.push(source.slice(chunkStart, fenceCut));
            chunkStart = fenceCut;
          }
          cutNext = true;
        }
      }
    } else {
      const fresh = !inMath && previousBlank && startsFreshBlock(line);
      if (fresh && (cutNext || at - chunkStart >= target)) {
        chunks.push(source.slice(chunkStart, at));
        chunkStart = at;
        cutNext = false;
      }
      const open = FENCE_OPEN.exec(line);
      if (open && !(open[1]![0] === "`" && open[2]!.includes("`"))) {
        const fence = open[1]!;
        fenceCut = fresh || at === chunkStart ? at : -1;
        close = fenceCloser(fence);
      } else if (dollarPairs(line) % 2 === 1) {
        inMath = !inMath;
      }
    }
    previousBlank = !close && isBlank(line);
    at = next;
  }
  chunks.push(source.slice(chunkStart));
  return chunks;
}
