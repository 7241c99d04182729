// The scheduled-tasks page: tabs over the tasks (all, active, inactive, recently failed) and
// over every run; per task its schedule, state, countdown and last run with "Run now", pause or
// resume, edit, delete and its conversation; a detail view with runs and statistics; and the
// form that creates or edits a task.
import { Clock, ListTodo, MessageSquare, Pause, Pencil, Play, Plus, Sparkles, Trash2, Zap } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import type { SchedulerEngine } from "../../agent/scheduler/engine";
import { scheduler } from "../../agent/scheduler/shared";
import type { ScheduledTask, TaskRun } from "../../agent/scheduler/types";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { navigate } from "../../router/router";
import { toaster } from "../../util/toasts";
import { TaskForm } from "./task_form";
import { allRuns, countdown, scheduleText, successRate, TABS, tasksOfTab, type TaskTab } from "./tasks_model";

const TICK_MS = 15_000;

function useTasks(engine: SchedulerEngine): ScheduledTask[] {
  const [tasks, setTasks] = useState<ScheduledTask[]>(() => engine.list());
  useEffect(() => {
    const stop = engine.subscribe(setTasks);
    void engine.initialise().then(() => setTasks(engine.list()));
    return stop;
  }, [engine]);
  return tasks;
}

// The clock of the countdowns, advanced every 15 s.
let nowListeners = new Set<() => void>();
let nowValue = Date.now();
let nowTimer: ReturnType<typeof setInterval> | null = null;
function subscribeNow(l: () => void): () => void {
  nowListeners.add(l);
  nowValue = Date.now();
  if (!nowTimer) {
    nowTimer = setInterval(() => {
      nowValue = Date.now();
      for (const f of [...nowListeners]) f();
    }, TICK_MS);
  }
  return () => {
    nowListeners.delete(l);
    if (nowListeners.size === 0 && nowTimer) {
      clearInterval(nowTimer);
      nowTimer = null;
      nowListeners = new Set();
    }
  };
}
const useNow = () => useSyncExternalStore(subscribeNow, () => nowValue);

const shortTime = (at: number) => new Date(at).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });

const RUN_TONE: Record<TaskRun["status"], string> = {
  running: "bg-indigo-500/12 text-indigo-700 dark:text-indigo-300",
  ok: "bg-emerald-500/12 text-emerald-700 dark:text-emerald-300",
  error: "bg-rose-500/12 text-rose-700 dark:text-rose-300",
  skipped: "bg-amber-500/12 text-amber-700 dark:text-amber-300",
  interrupted: "bg-zinc-500/12 text-zinc-600 dark:text-zinc-300",
};

function RunBadge({ status }: { status: TaskRun["status"] }) {
  return <span className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${RUN_TONE[status]}`} data-run-status={status}>{t(`tasks:run.${status}`)}</span>;
}

function StatusBadge({ task, running }: { task: ScheduledTask; running: boolean }) {
  const key = running ? "running" : task.status;
  const tone = running || task.status === "active" ? "bg-emerald-500/12 text-emerald-700 dark:text-emerald-300" : "bg-zinc-500/12 text-zinc-600 dark:text-zinc-300";
  return <span className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${tone}`} data-task-status={key}>{t(`tasks:status.${key}`)}</span>;
}

const openConversation = (id: string) => navigate(`/chat/${encodeURIComponent(id)}`);

async function act(work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch (err) {
    toaster.push("danger", err instanceof Error ? err.message : String(err));
  }
}

const iconButton =
  "inline-flex h-7 items-center gap-1 rounded-md px-2 text-[12px] text-zinc-600 hover:bg-zinc-100 disabled:opacity-40 dark:text-zinc-300 dark:hover:bg-zinc-800";

function TaskActions({ task, engine, running }: { task: ScheduledTask; engine: SchedulerEngine; running: boolean }) {
  const [confirming, setConfirming] = useState(false);
  const conversation = task.lastSessionId ?? task.sessionId;
  if (confirming) {
    return (
      <div className="flex flex-wrap items-center gap-2 text-[12px]" data-confirm-delete>
        <span className="text-zinc-600 dark:text-zinc-300">{t("tasks:delete.body", { prompt: task.name || task.prompt.slice(0, 40) })}</span>
        <button type="button" className={`${iconButton} text-rose-600`} data-action="confirm-delete" onClick={() => void act(() => engine.deleteTask(task.id))}>
          {t("tasks:delete.confirm")}
        </button>
        <button type="button" className={iconButton} onClick={() => setConfirming(false)}>{t("tasks:form.cancel")}</button>
      </div>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-1">
      <button type="button" className={iconButton} data-action="run-now" disabled={running} onClick={() => void act(() => engine.runTaskNow(task.id))}>
        <Zap size={13} aria-hidden /> {t("tasks:action.runNow")}
      </button>
      {task.status === "active" ? (
        <button type="button" className={iconButton} data-action="pause" onClick={() => void act(() => engine.pauseTask(task.id))}>
          <Pause size={13} aria-hidden /> {t("tasks:action.pause")}
        </button>
      ) : (
        <button type="button" className={iconButton} data-action="resume" onClick={() => void act(() => engine.resumeTask(task.id))}>
          <Play size={13} aria-hidden /> {t("tasks:action.resume")}
        </button>
      )}
      <button type="button" className={iconButton} data-action="edit" onClick={() => navigate("/tasks", { search: { edit: task.id } })}>
        <Pencil size={13} aria-hidden /> {t("tasks:action.edit")}
      </button>
      {conversation && (
        <button type="button" className={iconButton} data-action="open" onClick={() => openConversation(conversation)}>
          <MessageSquare size={13} aria-hidden /> {t("tasks:action.open")}
        </button>
      )}
      <button type="button" className={iconButton} data-action="delete" onClick={() => setConfirming(true)}>
        <Trash2 size={13} aria-hidden /> {t("tasks:action.delete")}
      </button>
    </div>
  );
}

function TaskRow({ task, engine, now }: { task: ScheduledTask; engine: SchedulerEngine; now: number }) {
  const running = engine.isRunning(task.id) || task.runs[0]?.status === "running";
  const last = task.runs[0];
  return (
    <li className="flex flex-col gap-2 border-b border-zinc-200 px-4 py-3 last:border-b-0 dark:border-zinc-800" data-task={task.id}>
      <div className="flex items-start justify-between gap-3">
        <button type="button" className="min-w-0 text-left" onClick={() => navigate("/tasks", { search: { task: task.id } })}>
          <div className="truncate text-[14px] font-medium text-zinc-900 dark:text-zinc-100">{task.name || task.prompt}</div>
          <div className="mt-0.5 flex flex-wrap items-center gap-2 text-[12px] text-zinc-500">
            <Clock size={12} aria-hidden />
            <span data-schedule>{scheduleText(task)}</span>
            {task.status === "active" && !running && <span data-countdown>· {t("tasks:next", { when: countdown(task.nextFireAt, now) })}</span>}
          </div>
        </button>
        <StatusBadge task={task} running={running} />
      </div>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex items-center gap-2 text-[12px] text-zinc-500" data-last-run>
          {last ? (
            <>
              {t("tasks:lastRun")} <RunBadge status={last.status} /> <span>{shortTime(last.startedAt)}</span>
            </>
          ) : (
            t("tasks:neverRan")
          )}
        </div>
        <TaskActions task={task} engine={engine} running={running} />
      </div>
    </li>
  );
}

function RunList({ rows }: { rows: Array<{ task: ScheduledTask; run: TaskRun }> }) {
  if (rows.length === 0) return <p className="px-4 py-6 text-center text-[13px] text-zinc-500">{t("tasks:noRuns")}</p>;
  return (
    <ul className="m-0 list-none p-0" data-runs>
      {rows.map(({ task, run }) => (
        <li key={`${task.id}:${run.id}`} className="flex flex-col gap-1 border-b border-zinc-200 px-4 py-2 last:border-b-0 dark:border-zinc-800" data-run={run.id}>
          <div className="flex items-center gap-2 text-[13px]">
            <RunBadge status={run.status} />
            <span className="truncate font-medium">{task.name || task.prompt}</span>
            <span className="ml-auto shrink-0 text-[12px] text-zinc-500">
              {t(`tasks:trigger.${run.trigger}`)} · {shortTime(run.startedAt)}
              {run.finishedAt !== undefined && (run.status === "ok" || run.status === "error") && ` · ${Math.max(0, Math.round((run.finishedAt - run.startedAt) / 1000))}s`}
            </span>
          </div>
          {(run.error || run.summary) && <div className="line-clamp-2 text-[12px] text-zinc-600 dark:text-zinc-400" data-run-text>{run.error || run.summary}</div>}
          {run.sessionId && (
            <button type="button" className="self-start text-[12px] text-indigo-600 hover:underline dark:text-indigo-400" onClick={() => openConversation(run.sessionId!)}>
              {t("tasks:action.open")}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

function TaskDetail({ task, engine, now }: { task: ScheduledTask; engine: SchedulerEngine; now: number }) {
  const rate = successRate(task);
  const conversations = [...new Set(task.runs.map((r) => r.sessionId).filter((s): s is string => !!s))];
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto" data-task-detail={task.id}>
      <button type="button" className="self-start text-[12px] text-indigo-600 hover:underline dark:text-indigo-400" onClick={() => navigate("/tasks")}>
        ← {t("tasks:back")}
      </button>
      <ul className="m-0 list-none overflow-hidden rounded-xl border border-zinc-200 p-0 dark:border-zinc-800">
        <TaskRow task={task} engine={engine} now={now} />
      </ul>
      <div className="rounded-xl border border-zinc-200 px-4 py-3 text-[13px] dark:border-zinc-800">
        <div className="mb-1 text-[12px] font-medium text-zinc-500">{t("tasks:detail.prompt")}</div>
        <p className="m-0 whitespace-pre-wrap">{task.prompt}</p>
      </div>
      <div className="flex flex-wrap gap-4 rounded-xl border border-zinc-200 px-4 py-3 text-[13px] dark:border-zinc-800" data-stats>
        <span>{t("tasks:detail.runs", { count: task.stats.runs })}</span>
        {rate !== null && <span>{t("tasks:detail.rate", { rate })}</span>}
        {task.stats.credits > 0 && <span>{t("tasks:detail.credits", { credits: Math.round(task.stats.credits * 100) / 100 })}</span>}
        {task.lastError && <span className="text-rose-600">{task.lastError}</span>}
      </div>
      {conversations.length > 0 && (
        <div className="flex flex-wrap gap-2 text-[12px]">
          <span className="text-zinc-500">{t("tasks:detail.conversations")}</span>
          {conversations.map((id) => (
            <button key={id} type="button" className="text-indigo-600 hover:underline dark:text-indigo-400" onClick={() => openConversation(id)}>
              {id}
            </button>
          ))}
        </div>
      )}
      <div className="overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-800">
        <RunList rows={task.runs.map((run) => ({ task, run }))} />
      </div>
    </div>
  );
}

export function TasksScreen({ match, engine = scheduler() }: PageProps & { engine?: SchedulerEngine }) {
  const tasks = useTasks(engine);
  const now = useNow();
  const [tab, setTab] = useState<TaskTab>("all");
  const selected = match.search.task ? tasks.find((x) => x.id === match.search.task) : undefined;
  const editing = match.search.edit;
  const editTask = editing && editing !== "new" ? tasks.find((x) => x.id === editing) : undefined;
  const shown = tasksOfTab(tasks, tab);
  let body;
  if (editing && (editing === "new" || editTask)) {
    body = <TaskForm key={editing} engine={engine} task={editTask} onDone={() => navigate("/tasks")} />;
  } else if (selected) {
    body = <TaskDetail task={selected} engine={engine} now={now} />;
  } else {
    body = (
      <>
        <div role="tablist" className="mb-3 flex gap-1 border-b border-zinc-200 dark:border-zinc-800">
          {TABS.map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              data-tab={id}
              onClick={() => setTab(id)}
              className={`-mb-px border-b-2 px-3 py-1.5 text-[13px] ${tab === id ? "border-indigo-600 font-medium text-zinc-900 dark:text-zinc-100" : "border-transparent text-zinc-500 hover:text-zinc-800 dark:hover:text-zinc-200"}`}
            >
              {t(`tasks:tab.${id}`)}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
          {tab === "runs" ? (
            <RunList rows={allRuns(tasks)} />
          ) : shown.length === 0 ? (
            <div className="flex flex-col items-center gap-2 px-6 py-10 text-center text-zinc-500" data-empty>
              <ListTodo size={26} strokeWidth={1.5} aria-hidden />
              <p className="m-0 text-[13px]">{t("tasks:empty")}</p>
            </div>
          ) : (
            <ul className="m-0 list-none p-0" data-task-list>
              {shown.map((task) => (
                <TaskRow key={task.id} task={task} engine={engine} now={now} />
              ))}
            </ul>
          )}
        </div>
      </>
    );
  }
  return (
    <main className="mx-auto flex h-[calc(100vh-36px)] w-full max-w-3xl min-h-0 flex-col px-4 py-4" data-page={match.id}>
      <div className="mb-3 flex items-center justify-between gap-3">
        <h1 className="m-0 text-[18px] font-semibold">{t("tasks:title")}</h1>
        {!editing && (
          <div className="flex gap-2">
            <button type="button" className={iconButton} data-action="ask-ai" onClick={() => navigate("/chat/new")}>
              <Sparkles size={13} aria-hidden /> {t("tasks:action.askAi")}
            </button>
            <button
              type="button"
              data-action="new-task"
              onClick={() => navigate("/tasks", { search: { edit: "new" } })}
              className="inline-flex h-7 items-center gap-1 rounded-md bg-indigo-600 px-3 text-[12px] font-medium text-white hover:bg-indigo-500"
            >
              <Plus size={13} aria-hidden /> {t("tasks:action.new")}
            </button>
          </div>
        )}
      </div>
      {body}
    </main>
  );
}

export default TasksScreen;
