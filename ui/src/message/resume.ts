// Which resume actions an assistant message offers (continue, compact and continue, wrap up,
// retry) and which end-of-run card it carries. Pure rules over the message and its facts.
import type { ChatMessage } from "../agent/chat/types";

export interface ResumeFacts {
  // Only the last message of a ready conversation can resume.
  canResume: boolean;
  hasCheckpoint: boolean;
  checkpointHasContent: boolean;
  checkpointHasToolResults: boolean;
  completedToolCalls: number;
}

export interface ResumeActions {
  retry: boolean;
  continue: boolean;
  // Continue starts the whole turn again (nothing can be carried over).
  continueRestarts: boolean;
  compact: boolean;
  wrapUp: boolean;
}

export type EndCardKind = "stepLimit" | "error" | "stopped" | "interrupted" | null;

const NO_ACTIONS: ResumeActions = { retry: false, continue: false, continueRestarts: false, compact: false, wrapUp: false };

interface CheckpointShape {
  tail?: Array<{ role?: string }>;
  partialReasoning?: string;
}

function checkpointOf(message: ChatMessage): CheckpointShape | null {
  const resume = message.process?.resume;
  return resume && typeof resume === "object" ? (resume as CheckpointShape) : null;
}

function toolRecords(message: ChatMessage): Array<{ name?: string; status?: string }> {
  const tools = message.process?.agentTools;
  return Array.isArray(tools) ? tools : [];
}

// The facts of a message; `isLast` and `ready` come from the screen.
export function resumeFactsOf(message: ChatMessage, isLast: boolean, ready: boolean): ResumeFacts {
  const checkpoint = isLast && ready ? checkpointOf(message) : null;
  const tail = Array.isArray(checkpoint?.tail) ? checkpoint.tail : [];
  return {
    canResume: isLast && ready,
    hasCheckpoint: checkpoint !== null,
    checkpointHasContent: tail.length > 0 || (typeof checkpoint?.partialReasoning === "string" && checkpoint.partialReasoning.trim() !== ""),
    checkpointHasToolResults: tail.some((m) => m?.role === "tool"),
    completedToolCalls: toolRecords(message).filter((t) => t.status === "done").length,
  };
}

// A run interrupted while a question waited for the user is answered through the question.
export function interruptedAtQuestion(message: ChatMessage): boolean {
  return message.interrupted === true && toolRecords(message).some((t) => t.name === "ask_user_question" && t.status === "running");
}

export function nothingToCarryOver(facts: ResumeFacts): boolean {
  // A message without a checkpoint never ran a step: continuing means starting over.
  return facts.hasCheckpoint ? !facts.checkpointHasContent : true;
}

export function resumeActionsOf(message: ChatMessage, facts: ResumeFacts): ResumeActions {
  if (!facts.canResume || interruptedAtQuestion(message)) return NO_ACTIONS;
  const empty = nothingToCarryOver(facts);
  const withTools = !empty && facts.checkpointHasToolResults;
  return { retry: !empty, continue: true, continueRestarts: empty, compact: withTools, wrapUp: withTools };
}

export function endCardOf(message: ChatMessage): EndCardKind {
  if (message.role !== "assistant") return null;
  if (message.status === "streaming" || message.status === "pending") return null;
  if (message.process?.stepLimitReached === true) return "stepLimit";
  if (message.interrupted) return "interrupted";
  if (message.status === "error" && !message.stopped) return "error";
  if (message.stopped) return "stopped";
  return null;
}
