// Search over conversations: the query's terms, the LIKE pattern of a term, the plain text
// of a message and the snippet shown under a search hit.

export const MAX_SEARCH_TERMS = 8;
const SNIPPET_CONTEXT = 90;

export function searchTerms(query: string): string[] {
  const terms = query.toLowerCase().split(/\s+/).filter((t) => t.length > 0);
  return [...new Set(terms)].slice(0, MAX_SEARCH_TERMS);
}

// A term between % signs, its own backslash, % and _ escaped (used with ESCAPE '\').
export function likePattern(term: string): string {
  return "%" + term.replace(/[\\%_]/g, (c) => "\\" + c) + "%";
}

// A string, or the text blocks of a block list joined by newlines.
export function plainText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  const texts: string[] = [];
  for (const block of content) {
    const b = block as { type?: unknown; text?: unknown } | null;
    if (b && typeof b === "object" && b.type === "text" && typeof b.text === "string") texts.push(b.text);
  }
  return texts.join("\n");
}

export interface SnippetCandidate {
  conversationId: string;
  role: "assistant" | "user";
  content: unknown;
}

interface Scored {
  count: number;
  at: number;
  length: number;
  text: string;
}

function score(text: string, terms: string[]): Scored {
  const lower = text.toLowerCase();
  let count = 0;
  let at = -1;
  let length = 0;
  for (const term of terms) {
    const i = lower.indexOf(term);
    if (i < 0) continue;
    count++;
    if (at < 0 || i < at) {
      at = i;
      length = term.length;
    }
  }
  return { count, at, length, text };
}

function cut(s: Scored): string {
  const start = Math.max(0, s.at - SNIPPET_CONTEXT);
  const end = Math.min(s.text.length, s.at + s.length + SNIPPET_CONTEXT);
  const body = s.text.slice(start, end).replace(/\s+/g, " ").trim();
  return (start > 0 ? "…" : "") + body + (end < s.text.length ? "…" : "");
}

// One snippet per conversation, in the order of `ids`: the first message with the most terms.
export function pickSnippets(
  candidates: SnippetCandidate[],
  terms: string[],
  ids: string[],
): Array<{ conversationId: string; role: "assistant" | "user"; text: string }> {
  const best = new Map<string, { role: "assistant" | "user"; scored: Scored }>();
  for (const c of candidates) {
    const scored = score(plainText(c.content), terms);
    if (scored.count === 0) continue;
    const held = best.get(c.conversationId);
    if (!held || scored.count > held.scored.count) best.set(c.conversationId, { role: c.role, scored });
  }
  const out: Array<{ conversationId: string; role: "assistant" | "user"; text: string }> = [];
  for (const id of ids) {
    const hit = best.get(id);
    if (hit) out.push({ conversationId: id, role: hit.role, text: cut(hit.scored) });
  }
  return out;
}
