// Notices of the agent's background tasks: a batch of a monitor's matching lines, a task's end
// (with its exit code or stop reason) and a terminal waiting for input each become an inbox
// item that leads to the run's terminal in its conversation. An ended run is forgotten a minute
// later, so that late lines still find its description.
import type { MonitorNotice, RunRegistry } from "../../agent/tool_impl";
import { t } from "../../i18n";
import { listen } from "../../platform/bridge";
import type { InboxTarget, PostInput } from "../../stores/inbox";
import { clip, NAME_MAX } from "./notices";

export const EXIT_EVENT = "shell-task-exit";
export const WAITING_EVENT = "pty-waiting-input";
export const REMEMBER_EXITED_MS = 60_000;

// The route of a run's terminal: its conversation's page with the terminal panel open.
export function terminalTarget(runId: string, sessionId?: string): InboxTarget {
  const search = `panel=terminal&terminal=${encodeURIComponent(runId)}`;
  if (!sessionId) return { route: `/chat?${search}` };
  return { sessionId, route: `/chat/${encodeURIComponent(sessionId)}?${search}` };
}

export function monitorItem(notice: MonitorNotice, runs: RunRegistry): PostInput {
  const run = runs.get(notice.runId);
  return {
    kind: "monitor.event",
    title: t("notifications:template.monitorEvent", { name: clip(notice.title, NAME_MAX) }),
    body: clip(notice.text),
    target: terminalTarget(notice.runId, run?.sessionId || undefined),
    dedupeKey: `monitor:${notice.runId}`,
    runId: notice.runId,
  };
}

interface TaskExit {
  runId?: unknown;
  exitCode?: unknown;
  stoppedReason?: unknown;
}

export function exitBody(exit: TaskExit): string {
  if (typeof exit.stoppedReason === "string" && exit.stoppedReason) return exit.stoppedReason;
  if (exit.exitCode === 0) return t("notifications:template.exitedNormally");
  if (typeof exit.exitCode === "number") return t("notifications:template.exitCode", { code: exit.exitCode });
  return t("notifications:template.exitUnknown");
}

export interface TaskNoticeDeps {
  runs: RunRegistry;
  post(input: PostInput): void;
  subscribe?: typeof listen;
  rememberMs?: number;
}

// Listens to the native task events until the returned end.
export function attachTaskNotices(deps: TaskNoticeDeps): () => void {
  const subscribe = deps.subscribe ?? listen;
  const forgets = new Set<ReturnType<typeof setTimeout>>();
  const stops = [
    subscribe(EXIT_EVENT, (raw) => {
      const exit = (raw ?? {}) as TaskExit;
      if (typeof exit.runId !== "string") return;
      const runId = exit.runId;
      const run = deps.runs.get(runId);
      if (!run) return;
      const name = clip(run.description || run.command || runId, NAME_MAX);
      deps.post({
        kind: "background.exit",
        title: t(run.kind === "monitor" ? "notifications:template.monitorEnded" : "notifications:template.backgroundEnded", { name }),
        body: clip(exitBody(exit)),
        target: terminalTarget(runId, run.sessionId || undefined),
        runId,
      });
      const forget = setTimeout(() => {
        forgets.delete(forget);
        if (deps.runs.get(runId) === run) deps.runs.remove(runId);
      }, deps.rememberMs ?? REMEMBER_EXITED_MS);
      forgets.add(forget);
    }),
    subscribe(WAITING_EVENT, (raw) => {
      const p = (raw ?? {}) as { runId?: unknown; sessionId?: unknown; title?: unknown };
      if (typeof p.runId !== "string") return;
      const run = deps.runs.get(p.runId);
      const sessionId = run?.sessionId || (typeof p.sessionId === "string" ? p.sessionId : "") || undefined;
      const what = run?.description || run?.command || (typeof p.title === "string" && p.title) || p.runId;
      deps.post({
        kind: "terminal.input",
        title: t("notifications:template.terminalInput"),
        body: clip(what),
        target: terminalTarget(p.runId, sessionId),
        dedupeKey: `terminal.input:${p.runId}`,
        runId: p.runId,
      });
    }),
  ];
  return () => {
    stops.forEach((stop) => stop());
    forgets.forEach((f) => clearTimeout(f));
    forgets.clear();
  };
}
