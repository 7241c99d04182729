// File reference tokens: "@" and a path (in double quotes when it holds other characters than
// letters, digits, "_", ".", "-", "/"), optionally ":L<n>" or ":L<a>-L<b>". Written by the
// composer, read back by the composer and the message renderer.
export interface LineRange {
  start: number;
  end?: number;
}

export interface ReferenceToken {
  path: string;
  range?: LineRange;
  // Where the token (from its "@") lies in the text.
  index: number;
  length: number;
}

const PLAIN_PATH = /^[\p{L}\p{N}_.\-/]+$/u;
// The characters a token may follow; the start of the text counts too.
const TOKEN_LEADS = new Set([" ", "\t", "\n", "\r", "(", "（", "[", "【", ">"]);
const TOKEN = /@(?:"([^"\r\n]+)"|([\p{L}\p{N}_.\-/]+))(?::L(\d+)(?:-L(\d+))?)?/gu;

export function canReference(path: string): boolean {
  return path.length > 0 && !/["\r\n]/.test(path);
}

// The token of a path, or null when the path cannot be referenced.
export function referenceToken(path: string, range?: LineRange): string | null {
  const p = path.replace(/\\/g, "/");
  if (!canReference(p)) return null;
  let token = PLAIN_PATH.test(p) ? `@${p}` : `@"${p}"`;
  if (range) token += range.end !== undefined ? `:L${range.start}-L${range.end}` : `:L${range.start}`;
  return token;
}

export function isTokenLead(text: string, index: number): boolean {
  return index === 0 || TOKEN_LEADS.has(text[index - 1]) || /\s/.test(text[index - 1]);
}

// Every token of a text, in order.
export function findReferences(text: string): ReferenceToken[] {
  const out: ReferenceToken[] = [];
  for (const m of text.matchAll(TOKEN)) {
    const index = m.index ?? 0;
    if (!isTokenLead(text, index)) continue;
    const token: ReferenceToken = { path: m[1] ?? m[2], index, length: m[0].length };
    if (m[3]) token.range = m[4] ? { start: Number(m[3]), end: Number(m[4]) } : { start: Number(m[3]) };
    out.push(token);
  }
  return out;
}

// Rewrites the path of every token through `map` (tokens of other paths stay as written).
export function rewriteReferences(text: string, map: (path: string) => string | undefined): string {
  let out = "";
  let at = 0;
  for (const token of findReferences(text)) {
    const next = map(token.path);
    if (next === undefined) continue;
    const written = referenceToken(next, token.range);
    if (written === null) continue;
    out += text.slice(at, token.index) + written;
    at = token.index + token.length;
  }
  return out + text.slice(at);
}
