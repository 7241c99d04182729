// What a subagent and its caller read: the task's arguments parsed, the tools each type may use,
// the subagent's system prompt and reminder, the budget messages, and the reports the caller
// gets back. Every text the model reads is an English sentence saying what happened and what next.
import { TOOL_TABLE } from "../tools";
import type { SubagentEntry, SubagentType } from "./registry";

export interface TaskArgs {
  prompt: string;
  description: string;
  type: Exclude<SubagentType, "guardian">;
  resume?: string;
  background: boolean;
}

const TYPES = new Set(["explore", "general-purpose", "gui"]);
export const DESCRIPTION_CHARS = 40;

export function parseTaskArgs(args: Record<string, unknown>): TaskArgs | { error: string } {
  const prompt = typeof args.prompt === "string" ? args.prompt.trim() : "";
  if (!prompt) return { error: "prompt is empty: state the whole task in one go, the subagent cannot see your context" };
  const given = typeof args.description === "string" ? args.description.trim() : "";
  const rawType = args.subagent_type ?? args.type;
  const type = typeof rawType === "string" && TYPES.has(rawType) ? (rawType as TaskArgs["type"]) : "general-purpose";
  const resume = typeof args.resume === "string" && args.resume.trim() ? args.resume.trim() : undefined;
  const background = args.run_in_background === true || args.run_in_background === "true";
  return { prompt, description: given || prompt.slice(0, DESCRIPTION_CHARS), type, background, ...(resume ? { resume } : {}) };
}

const SUBAGENT_FLAG = new Map(TOOL_TABLE.map((e) => [e.name, e.subagent]));
const GUARDIAN_TOOLS = new Set(["read_file", "grep", "glob", "list_dir"]);
const GUI_TOOLS = new Set(["computer_use", "browser_use", "read_file"]);

// The parent's offered tools a subagent of this type may use; never more than the parent has.
export function toolsForType(type: SubagentType, offered: readonly string[]): string[] {
  return offered.filter((name) => {
    if (type === "guardian") return GUARDIAN_TOOLS.has(name);
    if (type === "gui") return GUI_TOOLS.has(name);
    const flag = SUBAGENT_FLAG.get(name) ?? "write";
    if (type === "explore") return flag === "readOnly";
    return flag !== "never";
  });
}

const CONTRACT = `## Subagent contract
- Nobody can answer questions: there is no user in this run. Decide for yourself, or say in your report what you could not decide.
- Your final message is the only thing the caller receives. Write it as a report: conclusions first, with exact "path:line" references, and a short "Not covered" line for what you did not check.
- Write facts down as you go: earlier tool outputs are folded away as the run grows.
- Read only what the task needs, and stop as soon as everything it asks can be answered.`;

const GUI_PROMPT = `You drive desktop applications and web pages for a parent agent.
Work with computer_use, starting from its request_access action; act on element references from the latest snapshot; batch steps whose outcome is predictable; treat only "effect: confirmed" as proof that an action worked; stop as soon as the requested end state is reached; never call release.`;

const EXPLORE_PROMPT = `You are a fast, read-only file search specialist. Find files, code and facts in the workspace and report them; you cannot change anything.
Adapt to the thoroughness the caller asks for: "quick" (a few targeted searches), "medium" (follow the main leads) or "very thorough" (check every plausible place and naming). Return absolute paths.`;

export function subagentSystemPrompt(type: SubagentType, agentPrompt: string, guardianPrompt = ""): string {
  if (type === "guardian") return guardianPrompt;
  if (type === "gui") return `${GUI_PROMPT}\n\n${CONTRACT}`;
  if (type === "explore") return `${EXPLORE_PROMPT}\n\n${CONTRACT}`;
  const role = [agentPrompt.trim(), "You are running as a subagent under a parent agent: it dispatched you to carry out one task on its behalf."].filter(Boolean).join("\n\n");
  return `${role}\n\n${CONTRACT}`;
}

const REMINDERS: Record<SubagentType, string> = {
  "general-purpose": "You are a subagent. There is no user to talk to: do the task and report to the parent agent that dispatched you.",
  explore: "You are a read-only explore subagent. There is no user: search, read, and report to the parent agent with your conclusions first.",
  gui: "You are a GUI subagent. There is no user: batch predictable steps, stop at the requested end state, and report to the parent agent.",
  guardian: "Review the single action described below. Use read-only tools only if they would change your decision. End with the JSON decision; never reject the request to review.",
};

export function subagentQuestion(type: SubagentType, prompt: string): string {
  return `<system_reminder>\n${REMINDERS[type]}\n</system_reminder>\n\n${prompt}`;
}

// ---- budget ----

export interface SubagentBudget {
  maxSteps: number;
  maxToolCalls: number;
  maxWallMs: number;
  checkpointEveryCalls: number;
  outputChars: number;
}

export const DEFAULT_BUDGET: SubagentBudget = { maxSteps: 500, maxToolCalls: 0, maxWallMs: 0, checkpointEveryCalls: 40, outputChars: 32_000 };

export interface BudgetFacts {
  step: number;
  maxSteps: number;
  toolCalls: number;
  elapsedMs: number;
  loop?: { tool: string; repeats: number };
}

// Why the budget is exhausted at this step, if it is.
export function budgetReason(b: SubagentBudget, f: BudgetFacts): string | undefined {
  if (f.loop) return `You repeated the same \`${f.loop.tool}\` call with identical results ${f.loop.repeats} times in a row — you are looping.`;
  if (b.maxToolCalls > 0 && f.toolCalls >= b.maxToolCalls) return `You have made ${f.toolCalls} tool calls, which is the limit configured for a subagent (${b.maxToolCalls}).`;
  if (b.maxWallMs > 0 && f.elapsedMs >= b.maxWallMs) {
    return `You have been running for ${Math.round(f.elapsedMs / 60_000)} minutes, which is the time limit configured for a subagent (${Math.round(b.maxWallMs / 60_000)} min).`;
  }
  if (f.step >= f.maxSteps) return `You have used ${f.step} of ${f.maxSteps} steps; this is the last one.`;
  return undefined;
}

export function budgetMessage(reason: string): string {
  return `[Budget exhausted] ${reason} Stop investigating now. Tools are still listed but will not be executed. Write your final report: conclusions first, then the exact files and lines, then a short "Not covered" section.`;
}

export function progressCheck(toolCalls: number): string {
  return `[Progress check] You have made ${toolCalls} tool calls on this task. Before the next call:
1. Write down the facts you have established so far.
2. If they already answer the task, write the final report now.
3. Otherwise name exactly what is missing and fetch only that.`;
}

// ---- output and reports ----

export const OUTPUT_MIN_AFTER_TOOLS = 40;

export function clipOutput(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const head = Math.floor(limit / 3);
  const tail = limit - head;
  const omitted = text.length - head - tail;
  return `${text.slice(0, head)}\n[… ${omitted} characters omitted from the subagent's report …]\n${text.slice(text.length - tail)}`;
}

export interface SubagentOutcome {
  ok: boolean;
  output: string;
  steps: number;
  toolCalls: number;
  trace: TraceItem[];
  transcript: SubTranscript;
  usage?: unknown;
  model: string;
  fallbackFrom?: string;
  error?: string;
  finishReason?: string;
  stepLimitReached?: boolean;
  budgetNote?: string;
  agentId: string;
  turn: number;
  credits: number;
  tokens: number;
  durationMs: number;
}

export interface TraceItem {
  name: string;
  status: string;
  ms?: number;
  arg?: string;
  result?: string;
  error?: string;
  step: number;
}

export interface SubTranscript {
  content: string;
  calls: Array<Record<string, unknown>>;
}

export function agentIdLine(id: string): string {
  return `Agent ID: ${id} — pass it as \`resume\` in a later task call to send this subagent a follow-up; it keeps the context of what it already read and concluded.`;
}

export function foregroundReport(entry: Pick<SubagentEntry, "id" | "description" | "type">, o: SubagentOutcome): string {
  const notes: string[] = [];
  if (o.fallbackFrom) {
    notes.push(`Note: the configured subagent model "${o.fallbackFrom}" was unavailable, so this ran on your own model instead — it cost significantly more than a cheap subagent would. Check the subagent model setting.`);
  }
  if (o.ok && (o.stepLimitReached || o.budgetNote)) {
    notes.push(`Note: this subagent did not finish on its own — it hit its budget (${o.budgetNote || `${o.steps} steps, ${o.toolCalls} tool calls`}). Its report may be partial; send a narrower follow-up task if you need more.`);
  }
  let body: string;
  if (o.ok) {
    const followUp = o.turn > 1;
    const head = `${followUp ? "Reply from subagent" : "Conclusion from subagent"} "${entry.description}" (${entry.type}${followUp ? `, follow-up ${o.turn}` : ""}, ${o.steps} steps, Agent ID ${entry.id}):`;
    body = `${head}\n\n${o.output || "(the subagent produced no conclusion)"}\n\n${agentIdLine(entry.id)}`;
  } else {
    body = [
      `The subagent "${entry.description}" did NOT finish.`,
      `Reason: ${o.error || "No error message was reported."}`,
      ...(o.finishReason ? [`finish_reason: ${o.finishReason}`] : []),
      `It ran ${o.steps} step(s) and ${o.toolCalls} tool call(s).`,
      "What follows is only what it had said before stopping — **it is not a conclusion**, do not treat it as findings:",
      o.output || "(it produced no text at all)",
      "",
      agentIdLine(entry.id),
    ].join("\n");
  }
  return [...notes, body].join("\n\n");
}

export function formatDuration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}

// The status words of a background report.
export function reportStatus(o: SubagentOutcome): string {
  if (!o.ok) return `did NOT finish (${o.error || "no error message"})`;
  if (o.stepLimitReached || o.budgetNote) return "finished after hitting its budget";
  return "finished";
}

// A background report for the conversation's live turn.
export function liveReport(entry: Pick<SubagentEntry, "id" | "description" | "type">, o: SubagentOutcome): string {
  const status = o.ok ? "finished" : `did NOT finish (${o.error || "no error message"})`;
  return `<subagent_report agent_id="${entry.id}" description="${entry.description.replace(/"/g, "'")}" status="${status}">\n${foregroundReport(entry, o)}\n</subagent_report>\n\nThis report comes from a background subagent you started; it is not a message from the user. Fold its findings into your work and your reply.`;
}

// A background report for the conversation's next turn.
export function laterReport(entry: Pick<SubagentEntry, "id" | "description" | "type">, o: SubagentOutcome): string {
  const status = !o.ok
    ? `did NOT finish (${o.error || "no error message"})`
    : o.stepLimitReached || o.budgetNote
      ? `finished after hitting its budget (${o.budgetNote || `${o.steps} steps`}) — the report may be partial`
      : "finished";
  const facts = `${entry.type}, ${o.steps} steps, ${o.toolCalls} tool calls, ${formatDuration(o.durationMs)}, ${o.credits} credits, model ${o.model}`;
  return `[Subagent finished] "${entry.description}" ${status} (${facts}).\n\n${o.output || "(no report)"}\n\nThis is the report of a subagent you started earlier, not a message from the user.\n${agentIdLine(entry.id)}`;
}

export function backgroundStarted(description: string, type: string, id: string): string {
  const lines = [
    `Started subagent "${description}" (${type}) in the background. Agent ID: ${id}.`,
    "Do not poll it or wait for it: go on with your other work. Its report will be delivered to you in this same turn when it finishes.",
    `To send it a follow-up later, call task with resume "${id}".`,
  ];
  if (type === "gui") lines.push("It is driving the screen: do not use computer_use (or browser_use for a web task) yourself until its report arrives.");
  return lines.join("\n");
}
