// The scheduler host: while the window lives, the scheduled-task engine fires its tasks into
// conversations through the running chat store, on the task's model or the user's choice, and
// each finished run is posted to the inbox; background tasks' ends and waiting terminals are
// posted too. The engine's timer and the event listeners end with the host.
import { useEffect } from "react";
import type { ChatStore } from "../../agent/chat/chat_store";
import type { TurnContext } from "../../agent/chat/types";
import { scheduledRunner, type DispatchChannel, type RunNotice } from "../../agent/scheduler/runner";
import { scheduler } from "../../agent/scheduler/shared";
import type { SchedulerEngine } from "../../agent/scheduler/engine";
import { FIRST_PASS_DELAY_MS, TaskArchiver, type ArchiveDeps } from "../../agent/scheduler/archive";
import { conversationService } from "../../agent/repo/shared";
import { appRuns } from "../../agent/loop/handlers";
import { whenAgentRuns } from "../../boot/agent_handle";
import { platform } from "../../platform/adapter";
import { t } from "../../i18n";
import type { PostInput } from "../../stores/inbox";
import { railBadges } from "../../stores/rail_badges";
import type { ScheduledTask } from "../../agent/scheduler/types";
import { setTraySource } from "../tray/tray_sources";
import { chosenTurnContext } from "../conversation_route";
import { postNotice } from "./notification_host";
import { clip, NAME_MAX } from "./notices";
import { attachTaskNotices } from "./task_notices";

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

const appArchive: ArchiveDeps = {
  rows: () => conversationService().snapshot(),
  archive: (ids) => conversationService().updateMany(ids, { archived: true }),
};

// The tray's tasks entry and the rail's count of firing tasks follow the task list.
export function showTaskState(tasks: readonly ScheduledTask[]): void {
  setTraySource({ tasks: { loaded: true, controllingDevice: null, items: tasks.map((x) => ({ status: x.status, nextFireAt: x.status === "active" ? x.nextFireAt : null })) } });
  const firing = tasks.filter((x) => x.runs[0]?.status === "running").length;
  if (railBadges.get().scheduledRunning !== firing) railBadges.set({ scheduledRunning: firing });
}

// Connects an engine to the chat store and the archiving; returns the end of the connection.
export function startScheduler(
  engine: SchedulerEngine,
  chat: ChatStore,
  userContext: () => TurnContext | null = chosenTurnContext,
  post: (input: PostInput) => void = (input) => postNotice(input),
  archive: ArchiveDeps = appArchive,
): () => void {
  const archiver = new TaskArchiver(archive);
  engine.setArchive((task, reason) => archiver.trigger(task, reason));
  const firstPass = setTimeout(() => engine.list().forEach((task) => archiver.trigger(task, "start")), FIRST_PASS_DELAY_MS);
  engine.setRunner(
    scheduledRunner({
      channel: () => chatChannel(chat),
      userContext,
      notify: (notice) => post(runNoticeItem(notice)),
    }),
  );
  const stopShowing = engine.subscribe(showTaskState);
  void engine
    .attach()
    .then(() => showTaskState(engine.list()))
    .catch((err) => console.warn("[scheduler] the scheduled tasks could not start", err));
  return () => {
    stopShowing();
    clearTimeout(firstPass);
    engine.dispose();
    engine.setRunner(null);
    engine.setArchive(null);
  };
}

export function SchedulerHost() {
  // Background tasks report through native events, which only the desktop host sends.
  useEffect(() => (platform().kind === "native" ? attachTaskNotices({ runs: appRuns, post: (input) => postNotice(input) }) : undefined), []);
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
