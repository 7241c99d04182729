// The height a message row is expected to take before it has been laid out, from its text and
// segments alone. The list places unmeasured rows at these heights; the closer they are, the
// fewer rows are rendered for nothing and the less the view moves when real heights arrive.
import type { ChatMessage } from "../agent/chat/types";
import { isTurnLive, messageSegments, type Segment } from "./segments";

// The text column: the list's width (max-w-3xl) less its side padding.
export const COLUMN_PX = 736;
const CHAR_PX = 7.6;
const LINE_PX = 26;
const CODE_LINE_PX = 20;
const TABLE_ROW_PX = 37;
// Vertical padding of a row (py-3) and the gap between the parts of a turn (space-y-2).
const ROW_PAD_PX = 24;
const PART_GAP_PX = 8;
const BLOCK_GAP_PX = 12;
const CODE_FRAME_PX = 46;
const MATH_BLOCK_PX = 48;
const HEADING_PX = 40;
const CARD_PX = 38;
const SMALL_LINE_PX = 20;
const ACTIONS_PX = 28;
const USER_PAD_PX = 16;

const byMessage = new WeakMap<ChatMessage, { width: number; px: number }>();

function wrappedLength(length: number, width: number): number {
  const perLine = Math.max(20, Math.floor(width / CHAR_PX));
  return Math.max(1, Math.ceil(length / perLine));
}

function wrappedLines(text: string, width: number): number {
  return wrappedLength(text.length, width);
}

// Markdown laid out block by block: fenced code line by line, table rows, headings, display
// formulas, and paragraphs and list items wrapped at the column's width. One pass over the lines
// without splitting the text, and a regular expression only for a line whose first character
// calls for one: an answer of megabytes is estimated in milliseconds.
export function estimateMarkdownPx(text: string, width = COLUMN_PX): number {
  let px = 0;
  let blocks = 0;
  let fence: string | null = null;
  let inMath = false;
  let inBlock = false;
  let at = 0;
  while (at <= text.length) {
    const newline = text.indexOf("\n", at);
    const end = newline < 0 ? text.length : newline;
    const from = at;
    at = end + 1;
    let start = from;
    while (start < end && isBlank(text.charCodeAt(start))) start++;
    let stop = end;
    while (stop > start && isBlank(text.charCodeAt(stop - 1))) stop--;
    const first = text.charCodeAt(start);
    if (fence !== null) {
      if (text.startsWith(fence, start)) fence = null;
      else px += CODE_LINE_PX;
      continue;
    }
    if (inMath) {
      if (stop - start === 2 && text.startsWith("$$", start)) inMath = false;
      continue;
    }
    if (start === stop) {
      inBlock = false;
      continue;
    }
    const opensBlock = !inBlock;
    inBlock = true;
    if (opensBlock) blocks++;
    const fenceOpen = first === 96 || first === 126 ? /^(`{3,}|~{3,})/.exec(text.slice(start, Math.min(stop, start + 40))) : null;
    if (fenceOpen) {
      fence = fenceOpen[1]!;
      px += CODE_FRAME_PX;
      inBlock = false;
    } else if (stop - start === 2 && text.startsWith("$$", start)) {
      inMath = true;
      px += MATH_BLOCK_PX;
      inBlock = false;
    } else if (first === 124) {
      // The delimiter row takes no height of its own.
      if (!/^\|[\s|:-]+\|?$/.test(text.slice(start, stop))) px += TABLE_ROW_PX;
    } else if (first === 35 && /^#{1,6}\s/.test(text.slice(start, Math.min(stop, start + 8)))) {
      px += HEADING_PX;
    } else {
      px += wrappedLength(stop - start, width) * LINE_PX;
    }
  }
  return px + Math.max(0, blocks - 1) * BLOCK_GAP_PX;
}

function isBlank(c: number): boolean {
  return c === 32 || c === 9 || c === 13 || c === 12 || c === 11;
}

function segmentPx(seg: Segment, width: number): number {
  switch (seg.kind) {
    case "text":
      return estimateMarkdownPx(seg.text, width);
    case "think":
    case "event":
    case "wrapup":
      return SMALL_LINE_PX;
    default:
      return CARD_PX;
  }
}

function assistantPx(message: ChatMessage, width: number): number {
  const segments = messageSegments(message);
  const agent = message.process?.mode === "agent" || segments.some((s) => s.kind !== "text");
  const parts = segments.map((s) => segmentPx(s, width));
  if (agent) parts.push(SMALL_LINE_PX, SMALL_LINE_PX);
  if (message.error?.message) parts.push(CARD_PX);
  if (isTurnLive(message) && parts.length === 0) parts.push(SMALL_LINE_PX);
  const body = parts.reduce((a, b) => a + b, 0) + Math.max(0, parts.length - 1) * PART_GAP_PX;
  return ROW_PAD_PX + body + 4 + ACTIONS_PX;
}

function userPx(message: ChatMessage, width: number): number {
  // The bubble takes at most 80 % of the column.
  const bubble = Math.floor(width * 0.8) - 32;
  const lines = message.content.split("\n").reduce((n, line) => n + wrappedLines(line, bubble), 0);
  return ROW_PAD_PX + USER_PAD_PX + lines * LINE_PX + 4 + ACTIONS_PX;
}

// A row's expected height in a column of `width` pixels, kept per message object and width (a
// message that changes is a new object, so a growing answer is estimated afresh).
export function estimateRowPx(message: ChatMessage | undefined, width = COLUMN_PX): number {
  if (!message) return ROW_PAD_PX + LINE_PX;
  const known = byMessage.get(message);
  if (known !== undefined && known.width === width) return known.px;
  const px = Math.round(message.role === "user" ? userPx(message, width) : assistantPx(message, width));
  byMessage.set(message, { width, px });
  return px;
}

// The text column of a list `listPx` wide.
export function columnPx(listPx: number): number {
  return Math.max(200, Math.min(listPx, 768) - 32);
}
