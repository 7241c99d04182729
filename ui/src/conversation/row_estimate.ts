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

function wrappedLines(text: string, width: number): number {
  const perLine = Math.max(20, Math.floor(width / CHAR_PX));
  return Math.max(1, Math.ceil(text.length / perLine));
}

// Markdown laid out block by block: fenced code line by line, table rows, headings, display
// formulas, and paragraphs and list items wrapped at the column's width.
export function estimateMarkdownPx(text: string, width = COLUMN_PX): number {
  let px = 0;
  let blocks = 0;
  let fence: string | null = null;
  let inMath = false;
  let inBlock = false;
  for (const raw of text.split("\n")) {
    const line = raw.trimEnd();
    if (fence !== null) {
      if (line.trimStart().startsWith(fence)) fence = null;
      else px += CODE_LINE_PX;
      continue;
    }
    if (inMath) {
      if (line.trim() === "$$") inMath = false;
      continue;
    }
    const trimmed = line.trimStart();
    if (trimmed === "") {
      inBlock = false;
      continue;
    }
    const opensBlock = !inBlock;
    inBlock = true;
    if (opensBlock) blocks++;
    const fenceOpen = /^(`{3,}|~{3,})/.exec(trimmed);
    if (fenceOpen) {
      fence = fenceOpen[1]!;
      px += CODE_FRAME_PX;
      inBlock = false;
    } else if (trimmed === "$$") {
      inMath = true;
      px += MATH_BLOCK_PX;
      inBlock = false;
    } else if (trimmed.startsWith("|")) {
      // The delimiter row takes no height of its own.
      if (!/^\|[\s|:-]+\|?$/.test(trimmed)) px += TABLE_ROW_PX;
    } else if (/^#{1,6}\s/.test(trimmed)) {
      px += HEADING_PX;
    } else {
      px += wrappedLines(trimmed, width) * LINE_PX;
    }
  }
  return px + Math.max(0, blocks - 1) * BLOCK_GAP_PX;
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
