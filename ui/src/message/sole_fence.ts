// Reads a piece of Markdown that is exactly one fenced code block at the left margin (its info
// a plain language name, its closing fence present, only blank lines after it) without running
// the Markdown parser over its text: a long block, streaming or finished, costs one scan of its
// lines instead of a parse. Anything else is left to the parser (null).

export interface SoleFence {
  language: string;
  code: string;
  // Nothing follows the closing fence: while the body streams, that fence may be the repair's.
  endsAtFence: boolean;
}

const OPENING = /^(`{3,}|~{3,})([A-Za-z0-9_+#.-]*)[ \t]*\n/;

export function soleFence(source: string): SoleFence | null {
  const open = OPENING.exec(source);
  if (!open) return null;
  // Carriage returns and NUL characters are normalised by the parser; leave those to it.
  if (source.includes("\r") || source.includes("\u0000")) return null;
  const marker = open[1]!;
  const closing = new RegExp(`^ {0,3}${marker[0] === "`" ? "`" : "~"}{${marker.length},}[ \\t]*$`);
  const bodyStart = open[0].length;
  let lineStart = bodyStart;
  while (lineStart <= source.length) {
    let lineEnd = source.indexOf("\n", lineStart);
    if (lineEnd < 0) lineEnd = source.length;
    // Only a line that begins like a fence can close the block; every other line is skipped
    // without a regular expression.
    const first = source.charCodeAt(lineStart + leadingBlanks(source, lineStart));
    if (first === marker.charCodeAt(0) && closing.test(source.slice(lineStart, lineEnd))) {
      const rest = source.slice(lineEnd);
      if (rest.trim() !== "") return null;
      const code = lineStart > bodyStart ? source.slice(bodyStart, lineStart - 1) : "";
      return { language: open[2]!, code, endsAtFence: rest === "" };
    }
    lineStart = lineEnd + 1;
  }
  return null;
}

function leadingBlanks(text: string, at: number): number {
  let n = 0;
  while (n < 3 && text.charCodeAt(at + n) === 32) n++;
  return n;
}
