// The scheduler host: while the window lives, the scheduled-task engine fires its tasks into
// conversations through the running chat store, on the task's model or the user's choice, and
// each finished run is posted to the inbox. The engine's timer ends with the host.
import { useEffect } from "react";
import type { ChatStore } from "../../agent/chat/chat_store";
import type { TurnContext } from "../../agent/chat/types";
import { scheduledRunner, type DispatchChannel, type RunNotice } from "../../agent/scheduler/runner";
import { scheduler } from "../../agent/scheduler/shared";
import type { SchedulerEngine } from "../../agent/scheduler/engine";
import { whenAgentRuns } from "../../boot/agent_handle";
import { t } from "../../i18n";
import type { PostInput } from "../../stores/inbox";
import { chosenTurnContext } from "../conversation_route";
import { postNotice } from "./notification_host";
import { clip, NAME_MAX } from "./notices";

export const TASKS_ROUTE = "/tasks";

export function chatChannel(chat: ChatStore): DispatchChannel {
  return {
    isBusy: (id) => chat.isBusy(id),
    hydrate: (id) => chat.load(id),
    send: (id, question, context, title) => chat.send(id, { question, ...(title ? { title } : {}) }, context),
    whenIdle: (id) => chat.whenIdle(id),
    lastAnswer: (id) => [...chat.messages(id)].reverse().find((m) => m.role === "assistant"),
  };
}

// The inbox item of a finished run: its conversation, or the tasks page when there is none.
export function runNoticeItem(notice: RunNotice): PostInput {
  const name = clip(notice.task.name || notice.task.prompt, NAME_MAX);
  const done = notice.kind === "scheduler.done";
  return {
    kind: notice.kind,
    title: t(done ? "notifications:template.schedulerDone" : "notifications:template.schedulerError", { name }),
    body: clip(notice.body),
    target: notice.sessionId ? { sessionId: notice.sessionId } : { route: TASKS_ROUTE },
    dedupeKey: `scheduler:${notice.task.id}`,
    runId: notice.runId,
  };
}

// Connects an engine to the chat store; returns the end of the connection.
export function startScheduler(
  engine: SchedulerEngine,
  chat: ChatStore,
  userContext: () => TurnContext | null = chosenTurnContext,
  post: (input: PostInput) => void = (input) => postNotice(input),
): () => void {
  engine.setRunner(
    scheduledRunner({
      channel: () => chatChannel(chat),
      userContext,
      notify: (notice) => post(runNoticeItem(notice)),
    }),
  );
  void engine.attach().catch((err) => console.warn("[scheduler] the scheduled tasks could not start", err));
  return () => {
    engine.dispose();
    engine.setRunner(null);
  };
}

export function SchedulerHost() {
  useEffect(() => {
    let stop: (() => void) | null = null;
    const wait = whenAgentRuns((runtime) => {
      stop = startScheduler(scheduler(), runtime.chat);
    });
    return () => {
      wait();
      stop?.();
    };
  }, []);
  return null;
}
