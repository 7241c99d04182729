// Prepares a Markdown body for the math parser: bracket-delimited TeX becomes dollar math and
// dollar signs that open an amount of money are escaped so that "$5 and $12.50" stays text.
// Fenced code blocks and inline code spans are never touched.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const HOLE = "\u0000";

// The line that closes a fence opened by `marker` (its character, at least as many times).
// Kept per marker: a body with thousands of fences would otherwise compile one per fence on
// every update while it streams.
const MAX_CLOSERS = 64;
const closers = new Map<string, RegExp>();
export function fenceCloser(marker: string): RegExp {
  let closer = closers.get(marker);
  if (!closer) {
    closer = new RegExp(`^ {0,3}${marker[0] === "`" ? "`" : "~"}{${marker.length},}\\s*$`);
    if (closers.size < MAX_CLOSERS) closers.set(marker, closer);
  }
  return closer;
}

// True when the line at `at` begins, after at most three blanks, with a character that can
// open or close a fence: every other line is passed over without a regular expression.
function mayBeFence(text: string, at: number): boolean {
  let i = at;
  while (i < at + 3 && text.charCodeAt(i) === 32) i++;
  const c = text.charCodeAt(i);
  return c === 96 || c === 126;
}

// Splits the text into code (kept as is) and prose (transformed) pieces, in order. One pass over
// the lines, cutting the pieces out of the text by offset: a body of megabytes is split in a few
// milliseconds.
export function splitCode(text: string): Array<{ code: boolean; text: string }> {
  const pieces: Array<{ code: boolean; text: string }> = [];
  let proseStart = 0;
  let fenceStart = -1;
  let close: RegExp | null = null;
  let at = 0;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    const lineEnd = end < 0 ? text.length : end;
    const next = end < 0 ? text.length : end + 1;
    if (close === null) {
      const open = mayBeFence(text, at) ? FENCE_OPEN.exec(text.slice(at, next)) : null;
      if (open) {
        if (at > proseStart) pieces.push({ code: false, text: text.slice(proseStart, at) });
        const fence = open[1]!;
        close = fenceCloser(fence);
        fenceStart = at;
      }
    } else if (mayBeFence(text, at) && close.test(text.slice(at, lineEnd))) {
      pieces.push({ code: true, text: text.slice(fenceStart, next) });
      close = null;
      proseStart = next;
    }
    at = next;
  }
  if (close !== null) pieces.push({ code: true, text: text.slice(fenceStart) });
  else if (proseStart < text.length) pieces.push({ code: false, text: text.slice(proseStart) });
  return pieces;
}

// Replaces inline code spans (a run of backquotes up to the next run of the same length)
// with numbered holes; `restore` puts them back.
function holeInlineCode(text: string): { text: string; spans: string[] } {
  const spans: string[] = [];
  let out = "";
  let i = 0;
  while (i < text.length) {
    if (text[i] !== "`") {
      out += text[i];
      i++;
      continue;
    }
    let run = 0;
    while (text[i + run] === "`") run++;
    const end = findRun(text, i + run, run);
    if (end < 0) {
      out += text.slice(i, i + run);
      i += run;
      continue;
    }
    spans.push(text.slice(i, end + run));
    out += `${HOLE}${spans.length - 1}${HOLE}`;
    i = end + run;
  }
  return { text: out, spans };
}

function findRun(text: string, from: number, length: number): number {
  for (let j = from; j < text.length; j++) {
    if (text[j] !== "`") continue;
    let run = 0;
    while (text[j + run] === "`") run++;
    if (run === length) return j;
    j += run - 1;
  }
  return -1;
}

function restore(text: string, spans: string[]): string {
  return text.replace(new RegExp(`${HOLE}(\\d+)${HOLE}`, "g"), (_, n: string) => spans[Number(n)] ?? "");
}

const DISPLAY = /\\\[([\s\S]*?)\\\]/g;
const INLINE = /\\\(([^\n]*?)\\\)/g;
// A "$" at the start or after a character that is not a backslash, "$" or word character,
// (ASCII letters, digits, "_"; so "价格$30" is a price) followed by an amount and then a blank, punctuation, "-$", an en dash or the line's end.
const MONEY = /(^|[^\\$\w])\$(?=\d[\d,]*(?:\.\d+)?(?:[ \t,.;:!?)，。；：！？）、]|-\$|–|$))/gm;

function prepareProse(text: string): string {
  const { text: holed, spans } = holeInlineCode(text);
  const done = holed
    .replace(DISPLAY, (_, body: string) => `\n$$\n${body.trim()}\n$$\n`)
    .replace(INLINE, (_, body: string) => `$${body.trim()}$`)
    .replace(MONEY, (_, before: string) => `${before}\\$`);
  return restore(done, spans);
}

export function needsMathPreparation(text: string): boolean {
  return text.includes("$") || text.includes("\\(") || text.includes("\\[");
}

export function prepareMath(text: string): string {
  if (!needsMathPreparation(text)) return text;
  return splitCode(text)
    .map((p) => (p.code ? p.text : prepareProse(p.text)))
    .join("");
}
