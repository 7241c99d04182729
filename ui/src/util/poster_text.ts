// Text layout for canvas posters (share and board posters): font texts, line wrapping that
// keeps closing punctuation on its line, ellipsis, balanced wrapping, Markdown to text blocks
// and a plain excerpt. Widths come from a measure function, so the layout needs no canvas.
export type Measure = (text: string) => number;

export const DEFAULT_FAMILIES = [
  "PingFang SC", "HarmonyOS Sans SC", "MiSans", "Hiragino Sans GB", "Microsoft YaHei UI", "Microsoft YaHei",
  "Noto Sans CJK SC", "Source Han Sans SC", "system-ui", "-apple-system", "Segoe UI", "sans-serif",
];
export const MONO_FAMILIES = ["JetBrains Mono Variable", "SF Mono", "Menlo", "Consolas", "Noto Sans Mono CJK SC", "monospace"];
export const ELLIPSIS = "…";
export const DEFAULT_EXCERPT_LIMIT = 400;

const DEFAULT_WEIGHT = 400;
const BALANCE_MIN_SHARE = 0.55;
const BALANCE_HALVINGS = 9;
const MAX_BULLET_DEPTH = 3;

export function fontText(size: number, options: { weight?: number; families?: readonly string[] } = {}): string {
  return `${options.weight ?? DEFAULT_WEIGHT} ${size}px ${(options.families ?? DEFAULT_FAMILIES).join(", ")}`;
}

// ---- tokens and wrapping ----

const CJK = "\\u2E80-\\u9FFF\\uF900-\\uFAFF\\uFE30-\\uFE4F\\uFF00-\\uFFEF\\u3000-\\u303F";
const TOKEN = new RegExp(`[${CJK}]|[^\\s${CJK}]+[ \\t]*|[ \\t]+|\\s`, "gu");
const CLOSING_PUNCTUATION = new Set(Array.from("，。、；：！？）》」』】,.;:!?)]}%"));

export function lineTokens(line: string): string[] {
  return line.match(TOKEN) ?? [];
}

const trimEnd = (s: string) => s.replace(/[ \t]+$/, "");
const isBlank = (s: string) => s.trim() === "";

export function withEllipsis(line: string, width: number, measure: Measure): string {
  if (measure(line + ELLIPSIS) <= width) return line + ELLIPSIS;
  const chars = Array.from(line);
  while (chars.length && measure(chars.join("") + ELLIPSIS) > width) chars.pop();
  return trimEnd(chars.join("")) + ELLIPSIS;
}

// One line that must fit the width: unchanged when it fits, else shortened with "…".
export function fitLine(line: string, width: number, measure: Measure): string {
  return measure(line) <= width ? line : withEllipsis(line, width, measure);
}

class LimitReached extends Error {}

class LineSink {
  readonly lines: string[] = [];
  truncated = false;
  constructor(private readonly limit: number | undefined) {}
  emit(line: string): void {
    if (this.limit !== undefined && this.lines.length >= this.limit) {
      this.truncated = true;
      throw new LimitReached();
    }
    this.lines.push(trimEnd(line));
  }
}

// Cuts a token wider than the width into pieces that fit (at least one character each); all
// but the last are emitted, the last stays open so the next tokens may follow it.
function cutByCharacters(token: string, width: number, measure: Measure, sink: LineSink): string {
  let piece = "";
  for (const ch of Array.from(token)) {
    if (piece && measure(trimEnd(piece + ch)) > width) {
      sink.emit(piece);
      piece = ch;
    } else {
      piece += ch;
    }
  }
  return piece;
}

function wrapParagraph(paragraph: string, width: number, measure: Measure, sink: LineSink): void {
  let line = "";
  for (const token of lineTokens(paragraph)) {
    const joined = line + token;
    if (measure(trimEnd(joined)) <= width || (CLOSING_PUNCTUATION.has(token[0]) && !isBlank(line))) {
      line = joined;
      continue;
    }
    if (!isBlank(line)) sink.emit(line);
    const start = token.replace(/^[ \t]+/, "");
    line = measure(trimEnd(start)) > width ? cutByCharacters(start, width, measure, sink) : start;
  }
  sink.emit(line);
}

// Wraps text to a width; each source line is a paragraph. With a limit, text beyond it is cut
// and the last line ends with "…".
export function wrapText(text: string, width: number, measure: Measure, maxLines?: number): string[] {
  const sink = new LineSink(maxLines);
  try {
    for (const paragraph of text.replace(/\r\n?/g, "\n").split("\n")) wrapParagraph(paragraph, width, measure, sink);
  } catch (err) {
    if (!(err instanceof LimitReached)) throw err;
  }
  const lines = sink.lines;
  if (sink.truncated) {
    lines[lines.length - 1] = withEllipsis(lines[lines.length - 1], width, measure);
    return lines;
  }
  while (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

const endsWithEllipsis = (lines: string[]) => lines.length > 0 && lines[lines.length - 1].endsWith(ELLIPSIS);

// Same line count at the narrowest width that keeps it, so the last line is not a stub.
export function wrapBalanced(text: string, width: number, measure: Measure, maxLines?: number): string[] {
  const first = wrapText(text, width, measure, maxLines);
  if (first.length < 2 || endsWithEllipsis(first)) return first;
  let low = width * BALANCE_MIN_SHARE;
  let high = width;
  let best = first;
  for (let i = 0; i < BALANCE_HALVINGS; i++) {
    const mid = (low + high) / 2;
    const lines = wrapText(text, mid, measure, maxLines);
    if (lines.length === first.length && !endsWithEllipsis(lines)) {
      best = lines;
      high = mid;
    } else {
      low = mid;
    }
  }
  return best;
}

// ---- Markdown ----

const IMAGE = /!\[[^\]]*\]\([^)]*\)/g;
const LINK = /\[([^\]]*)\]\([^)]*\)/g;
const HTML_TAG = /<\/?[A-Za-z][^>]*>/g;
const SINGLE_EMPHASIS = /(^|\s)([*_])(\S(?:.*?\S)?)\2(?=\s|$)/g;

function stripEmphasis(text: string): string {
  return text.replace(/\*\*|__|~~|`/g, "").replace(SINGLE_EMPHASIS, "$1$3");
}

export function cleanInline(text: string): string {
  return stripEmphasis(text.replace(IMAGE, "").replace(LINK, "$1").replace(HTML_TAG, ""));
}

export type PosterBlock =
  | { type: "para"; text: string }
  | { type: "code"; lines: string[]; lang: string }
  | { type: "heading"; text: string; level: number }
  | { type: "rule" }
  | { type: "bullet"; text: string; marker: string; depth: number }
  | { type: "quote"; text: string };

const FENCE = /^\s*(`{3,}|~{3,})\s*([\w+#.-]*)/;
const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,3}[.)])[ \t]+(.*)$/;
const TASK = /^\[([ xX])\][ \t]+/;
const QUOTE = /^ {0,3}>[ \t]?(.*)$/;
const TABLE_ROW = /^\s*\|.*\|\s*$/;
const TABLE_SEPARATOR = /^\s*\|?(\s*:?-+:?\s*\|)+\s*(:?-+:?)?\s*\|?\s*$/;
const CONTINUATION = /^ {2,}\S/;
const TABLE_CELL_JOIN = "  ·  ";

function bulletOf(match: RegExpMatchArray): PosterBlock {
  const indent = match[1].replace(/\t/g, "  ").length;
  const depth = Math.min(MAX_BULLET_DEPTH, Math.floor(indent / 2));
  let text = match[3];
  let marker = /^\d/.test(match[2]) ? match[2].slice(0, -1) + "." : "•";
  const task = text.match(TASK);
  if (task) {
    marker = task[1] === " " ? "☐" : "☑";
    text = text.slice(task[0].length);
  }
  return { type: "bullet", text: cleanInline(text), marker, depth };
}

function tableLine(row: string): string {
  return row
    .trim()
    .slice(1, -1)
    .split("|")
    .map((cell) => cleanInline(cell.trim()))
    .filter((cell) => cell !== "")
    .join(TABLE_CELL_JOIN);
}

class BlockBuilder {
  readonly blocks: PosterBlock[] = [];
  private paragraph: string[] = [];
  private code: { fence: string; lang: string; lines: string[] } | null = null;
  // The kind of block the previous line added to, for quotes and list continuations.
  private previous: "bullet" | "quote" | "other" = "other";

  line(raw: string): void {
    if (this.code) return this.codeLine(raw);
    const fence = raw.match(FENCE);
    if (fence) return this.openCode(fence[1], fence[2]);
    if (raw.trim() === "") return this.flush("other");
    const heading = raw.match(HEADING);
    if (heading) return this.add({ type: "heading", text: cleanInline(heading[2]), level: heading[1].length });
    if (RULE.test(raw)) return this.add({ type: "rule" });
    const item = raw.match(LIST_ITEM);
    if (item) return this.add(bulletOf(item), "bullet");
    const quote = raw.match(QUOTE);
    if (quote) return this.quoteLine(cleanInline(quote[1]));
    if (TABLE_ROW.test(raw)) {
      if (!TABLE_SEPARATOR.test(raw)) this.paragraph.push(tableLine(raw));
      this.previous = "other";
      return;
    }
    const last = this.blocks[this.blocks.length - 1];
    if (CONTINUATION.test(raw) && this.previous === "bullet" && this.paragraph.length === 0 && last?.type === "bullet") {
      last.text += "\n" + cleanInline(raw.trim());
      return;
    }
    this.paragraph.push(cleanInline(raw));
    this.previous = "other";
  }

  finish(): PosterBlock[] {
    if (this.code) this.closeCode();
    this.flush("other");
    return this.blocks;
  }

  private flush(next: "bullet" | "quote" | "other"): void {
    const text = this.paragraph.join("\n").trimEnd();
    if (text.trim() !== "") this.blocks.push({ type: "para", text });
    this.paragraph = [];
    this.previous = next;
  }

  private add(block: PosterBlock, kind: "bullet" | "other" = "other"): void {
    this.flush(kind);
    this.blocks.push(block);
  }

  private quoteLine(text: string): void {
    const last = this.blocks[this.blocks.length - 1];
    if (this.previous === "quote" && this.paragraph.length === 0 && last?.type === "quote") {
      last.text += "\n" + text;
      return;
    }
    this.add({ type: "quote", text });
    this.previous = "quote";
  }

  private openCode(fence: string, lang: string): void {
    this.flush("other");
    this.code = { fence, lang, lines: [] };
  }

  private codeLine(raw: string): void {
    if (raw.trimStart().startsWith(this.code!.fence)) return this.closeCode();
    this.code!.lines.push(raw.replace(/\t/g, "  "));
  }

  private closeCode(): void {
    const { lines, lang } = this.code!;
    this.code = null;
    while (lines.length && lines[lines.length - 1].trim() === "") lines.pop();
    if (lines.length) this.blocks.push({ type: "code", lines, lang });
    this.previous = "other";
  }
}

export function markdownToBlocks(markdown: string): PosterBlock[] {
  const builder = new BlockBuilder();
  for (const line of markdown.replace(/\r\n?/g, "\n").split("\n")) builder.line(line);
  return builder.finish();
}

// ---- plain excerpt ----

const FRONT_MATTER = /^---[ \t]*\n[\s\S]*?\n---[ \t]*(?:\n|$)/;
const BACKQUOTE_FENCE = /```[\s\S]*?(?:```|$)/g;

function dropTableSeparators(text: string): string {
  return text
    .split("\n")
    .filter((line) => !(line.includes("|") && line.includes("-") && /^[\s|:-]+$/.test(line)))
    .join("\n");
}

export function plainExcerpt(markdown: string, limit = DEFAULT_EXCERPT_LIMIT): string {
  let s = markdown.replace(/\r\n?/g, "\n").replace(FRONT_MATTER, "");
  s = s.replace(BACKQUOTE_FENCE, " ").replace(HTML_TAG, " ").replace(IMAGE, "").replace(LINK, "$1");
  s = s.replace(/^[ \t]{0,3}#{1,6}[ \t]*/gm, "").replace(/^[ \t]*(?:>[ \t]?)+/gm, "");
  s = s.replace(/^([ \t]*)[-*+][ \t]+/gm, "$1• ");
  s = dropTableSeparators(s).replace(/\|/g, " ");
  s = stripEmphasis(s).replace(/\n{3,}/g, "\n\n").replace(/[ \t]+/g, " ").trim();
  const chars = Array.from(s);
  if (chars.length <= limit) return s;
  return trimEnd(chars.slice(0, limit).join("").replace(/\s+$/, "")) + ELLIPSIS;
}
