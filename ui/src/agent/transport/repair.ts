// Reading an upstream's refusal for what to change: a ceiling on the output tokens, the other
// name of the output-token parameter, or the room a full context window leaves.
import { roomInWindow } from "./caps";
import { unescapeHtml } from "./errors";
import type { MaxTokensParam } from "./types";

export const MIN_REPAIRED_LIMIT = 256;
export const MIN_CONTEXT_ROOM = 4096;

// The eight known forms of a ceiling message, in order; each yields the ceiling M.
const CEILING_FORMS: Array<{ pattern: RegExp; value: (m: RegExpExecArray) => number }> = [
  { pattern: /max_tokens\s*:\s*\d+\s*>\s*(\d+)/i, value: (m) => Number(m[1]) },
  { pattern: /supports at most\s+(\d+)\s+(?:completion\s+|output\s+)?tokens/i, value: (m) => Number(m[1]) },
  { pattern: /取值范围[^[\]（(【]*[[（(【]\s*\d+\s*[,，]\s*(\d+)\s*[\]）)】]/, value: (m) => Number(m[1]) },
  { pattern: /expected a value\s*(?:<=|≤|at most|less than or equal to)\s*[`'"]?(\d+)/i, value: (m) => Number(m[1]) },
  { pattern: /range of max_tokens should be\s*[[(]\s*\d+\s*,\s*(\d+)\s*[\])]/i, value: (m) => Number(m[1]) },
  { pattern: /valid range of max_tokens is\s*[[(]\s*\d+\s*,\s*(\d+)\s*[\])]/i, value: (m) => Number(m[1]) },
  { pattern: /does not support max[ _]tokens\s*(?:>|greater than)\s*(\d+)/i, value: (m) => Number(m[1]) },
  { pattern: /supported range is from\s*\d+\s*\(inclusive\)\s*to\s*(\d+)\s*\(exclusive\)/i, value: (m) => Number(m[1]) - 1 },
];

export function ceilingFromError(text: string): number | undefined {
  const plain = unescapeHtml(text);
  for (const form of CEILING_FORMS) {
    const m = form.pattern.exec(plain);
    if (m) return form.value(m);
  }
  return undefined;
}

// A new output limit from a ceiling message: at least 256 and below the current one.
export function repairedLimit(text: string, current: number): number | undefined {
  const ceiling = ceilingFromError(text);
  return ceiling !== undefined && ceiling >= MIN_REPAIRED_LIMIT && ceiling < current ? ceiling : undefined;
}

const PARAM_SWITCH = /['"`]?(max_tokens|max_completion_tokens)['"`]?[^.]*?not supported[\s\S]*?(?:use|Use)\s+['"`]?(max_completion_tokens|max_tokens)['"`]?/;

export function switchedParam(text: string, current: MaxTokensParam): MaxTokensParam | undefined {
  const m = PARAM_SWITCH.exec(unescapeHtml(text));
  if (!m || m[1] === m[2] || m[1] !== current) return undefined;
  return m[2] as MaxTokensParam;
}

const CONTEXT_FORMS: Array<{ pattern: RegExp; read: (m: RegExpExecArray) => { window: number; input: number } }> = [
  { pattern: /maximum context length is\s*(\d+)\s*tokens[\s\S]*?and your request has\s*(\d+)\s*input tokens/i, read: (m) => ({ window: +m[1], input: +m[2] }) },
  { pattern: /maximum context length is\s*(\d+)\s*tokens[\s\S]*?(\d+)\s*tokens/i, read: (m) => ({ window: +m[1], input: +m[2] }) },
  { pattern: /exceed context limit:\s*(\d+)\s*\+\s*\d+\s*>\s*(\d+)/i, read: (m) => ({ window: +m[2], input: +m[1] }) },
];

export function contextFromError(text: string): { window: number; input: number } | undefined {
  const plain = unescapeHtml(text);
  for (const form of CONTEXT_FORMS) {
    const m = form.pattern.exec(plain);
    if (m) return form.read(m);
  }
  return undefined;
}

// The room a context message leaves, when it is at least 4096 and below the current limit.
export function contextRoom(text: string, current: number): number | undefined {
  const ctx = contextFromError(text);
  if (!ctx) return undefined;
  const room = roomInWindow(ctx.window, ctx.input);
  return room >= MIN_CONTEXT_ROOM && room < current ? room : undefined;
}

export function isContextOverflow(text: string): boolean {
  return contextFromError(text) !== undefined || /context[_ ]length[_ ]exceeded|context window|maximum context length/i.test(text);
}
