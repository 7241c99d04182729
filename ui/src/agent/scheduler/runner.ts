// The runner the scheduler calls for each trigger: it picks the task's conversation, sends the
// prompt there as an unattended turn on the task's model (else the user's), waits for the turn
// and reports its outcome; a busy conversation skips the trigger. Each finished run is told to
// the inbox through `notify`. The chat store is reached through a small dispatch channel, so the
// runner is tested without one.
import { visibleText } from "../loop/markers";
import type { ChatMessage, TurnContext } from "../chat/types";
import { randomChars } from "./engine";
import type { RunResult, RunnerOptions, ScheduledTask, TaskRunner } from "./types";

export const SCHEDULED_PREFIX = "sched-";
export const NO_CHANNEL = "The chat channel isn't connected yet";
export const BUSY_SKIP = "The previous run is still going; this one was skipped";
export const NO_MODEL = "No model is available; skipping this trigger";
export const RUN_FAILED = "Run failed";
const FILE_TOOLS = new Set(["edit", "write_file"]);

export interface DispatchChannel {
  isBusy(sessionId: string): boolean;
  hydrate(sessionId: string): Promise<void>;
  // Starts the turn; false when the conversation refused it.
  send(sessionId: string, question: string, context: TurnContext, title?: string): Promise<boolean>;
  whenIdle(sessionId: string): Promise<void>;
  // The conversation's last assistant message.
  lastAnswer(sessionId: string): ChatMessage | undefined;
}

export interface TurnOutcome {
  text: string;
  error?: string;
  stopped: boolean;
  files: string[];
  toolCount: number;
  credits?: number;
  model?: string;
}

export function outcomeOf(message: ChatMessage | undefined): TurnOutcome {
  if (!message) return { text: "", error: RUN_FAILED, stopped: false, files: [], toolCount: 0 };
  const tools = message.process?.agentTools ?? [];
  const files = new Set<string>();
  for (const a of message.process?.artifacts ?? []) if (a?.path) files.add(a.path);
  for (const t of tools) {
    const path = (t.args as { path?: unknown } | undefined)?.path ?? t.meta?.path;
    if (FILE_TOOLS.has(t.name) && t.status === "done" && typeof path === "string") files.add(path);
  }
  const usage = message.usage as { credits?: unknown } | undefined;
  const failed = message.status === "error" || !!message.error;
  return {
    text: visibleText(typeof message.content === "string" ? message.content : ""),
    ...(failed ? { error: message.error?.message || RUN_FAILED } : {}),
    stopped: message.stopped === true,
    files: [...files],
    toolCount: tools.length,
    ...(typeof usage?.credits === "number" ? { credits: usage.credits } : {}),
    ...(message.model ? { model: message.model } : {}),
  };
}

const ymd = (at: number) => {
  const d = new Date(at);
  return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, "0")}${String(d.getDate()).padStart(2, "0")}`;
};

// Per run a new conversation; per day one a day; else the fixed one, else the last, else new.
export function conversationFor(task: ScheduledTask, now: number, random: () => string = () => randomChars(6)): string {
  const prefix = `${SCHEDULED_PREFIX}${task.id}-`;
  if (task.sessionPerRun) return prefix + random();
  if (task.sessionPerDay) return `${prefix}d${ymd(now)}`;
  return task.sessionId || task.lastSessionId || prefix + random();
}

export interface RunNotice {
  kind: "scheduler.done" | "scheduler.error";
  task: ScheduledTask;
  runId: string;
  body: string;
  sessionId?: string;
}

export interface RunnerDeps {
  channel(): DispatchChannel | null;
  // The user's current model choice; null when none is made.
  userContext(): TurnContext | null;
  notify(notice: RunNotice): void;
  now?: () => number;
  random?: () => string;
}

export function scheduledRunner(deps: RunnerDeps): TaskRunner {
  const now = deps.now ?? Date.now;
  return async (task: ScheduledTask, options: RunnerOptions): Promise<RunResult> => {
    const fail = (error: string, sessionId?: string): RunResult => {
      deps.notify({ kind: "scheduler.error", task, runId: options.runId, body: error, ...(sessionId ? { sessionId } : {}) });
      return { ...(sessionId ? { sessionId } : {}), error };
    };
    const channel = deps.channel();
    if (!channel) return fail(NO_CHANNEL);
    const sessionId = conversationFor(task, now(), deps.random);
    if (channel.isBusy(sessionId)) return { sessionId, skipped: BUSY_SKIP };
    const user = deps.userContext();
    const model = task.model || user?.model;
    if (!model) return fail(NO_MODEL);
    const context: TurnContext = {
      model,
      ...(task.model ? (task.groupCode ? { groupCode: task.groupCode } : {}) : user?.groupCode ? { groupCode: user.groupCode } : {}),
      ...(!task.model && user?.effort ? { effort: user.effort } : {}),
      ...(task.maxHistoryRounds !== undefined ? { historyRounds: task.maxHistoryRounds } : {}),
      unattended: true,
    };
    options.onSession(sessionId);
    try {
      await channel.hydrate(sessionId);
      if (channel.isBusy(sessionId)) return { sessionId, skipped: BUSY_SKIP };
      if (!(await channel.send(sessionId, task.prompt, context, task.name || task.prompt))) return fail(RUN_FAILED, sessionId);
      await channel.whenIdle(sessionId);
    } catch (err) {
      return fail(err instanceof Error && err.message ? err.message : RUN_FAILED, sessionId);
    }
    const outcome = outcomeOf(channel.lastAnswer(sessionId));
    const facts = {
      sessionId,
      files: outcome.files.map((path) => ({ path })),
      toolCount: outcome.toolCount,
      ...(outcome.credits !== undefined ? { credits: outcome.credits } : {}),
      ...(outcome.model ? { model: outcome.model } : { model }),
    };
    if (outcome.error) return { ...fail(outcome.error, sessionId), ...facts, error: outcome.error };
    deps.notify({ kind: "scheduler.done", task, runId: options.runId, body: outcome.text || task.prompt, sessionId });
    return { ...facts, summary: outcome.text };
  };
}
