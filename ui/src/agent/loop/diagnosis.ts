// The verdict on a turn's final reply: a normal end, or the reason it ended badly.

export type Verdict = "ok" | "text_emulated_tools" | "truncated" | "tool_calls_lost" | "empty" | "no_answer";

export interface ReplyFacts {
  answer: string;
  reasoning: string;
  finishReason: string;
  toolsRan: number;
  offeredTools: readonly string[];
}

function mentionsToolTag(answer: string, tools: readonly string[]): boolean {
  return tools.some((name) => new RegExp(`</?${name.replace(/[^A-Za-z0-9_]/g, "")}\\b[^>]*>`).test(answer));
}

export function diagnose(f: ReplyFacts): Verdict {
  const answer = f.answer.trim();
  if (f.toolsRan === 0 && mentionsToolTag(answer, f.offeredTools)) return "text_emulated_tools";
  if (f.finishReason === "length") return "truncated";
  if (f.finishReason === "tool_calls" && f.toolsRan === 0) return "tool_calls_lost";
  if (!answer && !f.reasoning.trim() && f.toolsRan === 0) return "empty";
  if (!answer) return "no_answer";
  return "ok";
}
