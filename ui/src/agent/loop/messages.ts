// The message list a run sends: earlier turns converted back to model messages, the user
// message of this turn, and the tail of a resumed run rebuilt by its mode.
import type { ModelMessage } from "../transport";
import { visibleText } from "./markers";
import type { Checkpoint, HistoryEntry, ResumeMode } from "./types";

export const INTERRUPTED_CALL_TEXT =
  "(The previous run was interrupted here. This tool never finished and its result is unknown. Call it again only if you actually need it.)";
export const CONTINUE_TEXT =
  "[SYSTEM] Your previous reply was interrupted. Continue from exactly where it stopped: do not repeat what is already written, and do not redo steps that already succeeded.";
export const WRAP_UP_TEXT =
  "[SYSTEM] WRAP UP NOW. Do not call any tools in this reply: tools are off. Give the result from what you already have, say honestly what is unfinished, and name the next step.";
export const WRAP_UP_CONTINUE_TEXT = " Your last reply was cut off: continue it seamlessly instead of starting over.";
export const NOT_EXECUTED_TEXT = "Not executed: this is the wrap-up reply and tools are off. Answer with text only, from what you already have.";

const isMessage = (m: unknown): m is ModelMessage =>
  !!m && typeof m === "object" && ["system", "user", "assistant", "tool"].includes((m as ModelMessage).role);

export function historyMessages(history: readonly HistoryEntry[]): ModelMessage[] {
  const out: ModelMessage[] = [];
  // Nothing before the latest compaction boundary reaches the model.
  const boundary = history.map((h) => h.compactSummary !== undefined).lastIndexOf(true);
  for (const h of boundary >= 0 ? history.slice(boundary) : history) {
    if (h.compactSummary !== undefined) {
      out.push({ role: "user", content: `<conversation_summary>\n${h.compactSummary}\n</conversation_summary>` });
      continue;
    }
    if (h.role === "assistant" && Array.isArray(h.transcript) && h.transcript.length > 0) {
      // A stored transcript holds the user message of its turn first; the entry before it is
      // that same message, so only what follows it is added.
      const [first, ...rest] = h.transcript;
      out.push(...(isMessage(first) && first.role === "user" ? rest : h.transcript).filter(isMessage));
      continue;
    }
    const content = h.role === "assistant" ? visibleText(h.content) : h.content;
    if (content) out.push({ role: h.role, content });
  }
  return out;
}

// Every call of the tail without a result gets the interrupted text, after the results its
// message did get.
export function closeOpenCalls(tail: readonly ModelMessage[]): ModelMessage[] {
  const out: ModelMessage[] = [];
  let i = 0;
  while (i < tail.length) {
    const m = tail[i++];
    out.push(m);
    if (m.role !== "assistant" || !m.tool_calls?.length) continue;
    const answered = new Set<string | undefined>();
    while (i < tail.length && tail[i].role === "tool") {
      answered.add(tail[i].tool_call_id);
      out.push(tail[i++]);
    }
    for (const c of m.tool_calls) {
      if (!answered.has(c.id)) out.push({ role: "tool", tool_call_id: c.id, name: c.function.name, content: INTERRUPTED_CALL_TEXT });
    }
  }
  return out;
}

function endsWithAnswer(tail: readonly ModelMessage[]): boolean {
  const last = tail[tail.length - 1];
  return !!last && last.role === "assistant" && !last.tool_calls?.length && typeof last.content === "string" && last.content.trim() !== "";
}

// The checkpoint of a run that stopped while a reply streamed, with that reply's text (or, with
// no text yet, its reasoning) read back from the stored content.
export function withStreamedPart(state: Checkpoint, content: string): Checkpoint {
  if (state.partialFrom === undefined) return state;
  const { partialFrom, ...rest } = state;
  const piece = content.slice(partialFrom);
  const think = /<think>([\s\S]*?)(?:<\/think>|$)/.exec(piece);
  const reasoning = think ? think[1] : "";
  const text = (think ? piece.slice(0, think.index) + piece.slice(think.index + think[0].length) : piece).replace(/^\s+/, "");
  if (text) return { ...rest, tail: [...rest.tail, { role: "assistant", content: text }] };
  if (reasoning) return { ...rest, partialReasoning: reasoning };
  return rest;
}

export function resumedTail(state: Checkpoint, mode: ResumeMode): ModelMessage[] {
  const tail = closeOpenCalls(state.tail ?? []);
  if (mode === "wrapUp") {
    const cut = endsWithAnswer(tail);
    return [...tail, { role: "user", content: WRAP_UP_TEXT + (cut ? WRAP_UP_CONTINUE_TEXT : "") }];
  }
  const out = [...tail];
  if (state.partialReasoning) out.push({ role: "assistant", content: state.partialReasoning });
  out.push({ role: "user", content: CONTINUE_TEXT });
  return out;
}

// The search block the user message carries after a search, for the model and the history.
export function searchBlock(query: string, queries: readonly string[], sources: ReadonlyArray<{ url: string; title?: string; snippet?: string }>, today = new Date()): string {
  const date = today.toISOString().slice(0, 10);
  const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const lines = [`<web_search query="${esc(query)}" queries="${esc(queries.join("|"))}" method="agent">`, `Today is ${date}. Cite sources inline with their numbers in square brackets, like [1].`];
  sources.forEach((s, i) => lines.push(`[${i + 1}] ${s.title ?? ""}`, `URL: ${s.url}`, s.snippet ?? ""));
  lines.push("</web_search>");
  return lines.join("\n");
}
