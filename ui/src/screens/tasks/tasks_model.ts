// What the tasks page shows of the scheduler: the tabs' filters, a task's schedule in the
// user's language, countdowns, success rates, and the form's draft turned into the engine's
// create input or changes (and back).
import type { CreateTaskInput, ScheduledTask, TaskChanges, TaskRun } from "../../agent/scheduler/types";
import { DAY_NAMES, hhmm, parseClock, spansMidnight } from "../../agent/scheduler/schedule";
import { t } from "../../i18n";

export type TaskTab = "all" | "active" | "inactive" | "failed" | "runs";
export const TABS: readonly TaskTab[] = ["all", "active", "inactive", "failed", "runs"];

export function tasksOfTab(tasks: readonly ScheduledTask[], tab: TaskTab): ScheduledTask[] {
  if (tab === "active") return tasks.filter((x) => x.status === "active");
  if (tab === "inactive") return tasks.filter((x) => x.status !== "active");
  if (tab === "failed") return tasks.filter((x) => x.runs[0]?.status === "error");
  return [...tasks];
}

export interface RunRow {
  task: ScheduledTask;
  run: TaskRun;
}

export function allRuns(tasks: readonly ScheduledTask[]): RunRow[] {
  return tasks.flatMap((task) => task.runs.map((run) => ({ task, run }))).sort((a, b) => b.run.startedAt - a.run.startedAt);
}

const UNITS: Record<string, string> = { s: "tasks:unit.seconds", m: "tasks:unit.minutes", h: "tasks:unit.hours", d: "tasks:unit.days" };

export function durationText(intervalText: string): string {
  const m = /^(\d+)([smhd])$/.exec(intervalText);
  return m ? t(UNITS[m[2]], { count: Number(m[1]) }) : intervalText;
}

export function scheduleText(task: ScheduledTask): string {
  let text: string;
  if (task.clockText) {
    try {
      const spec = parseClock(task.clockText);
      const times = spec.times.map(hhmm).join(", ");
      if (spec.kind === "daily") text = t("tasks:schedule.daily", { times });
      else if (spec.kind === "weekly") {
        const weekdays = spec.days.length === 5 && [1, 2, 3, 4, 5].every((d) => spec.days.includes(d));
        text = weekdays
          ? t("tasks:schedule.weekdays", { times })
          : t("tasks:schedule.weekly", { days: spec.days.map((d) => t(`tasks:day.${DAY_NAMES[d]}`)).join(", "), times });
      } else text = t("tasks:schedule.monthly", { dates: spec.dates.join(", "), times });
    } catch {
      text = task.clockText;
    }
  } else {
    text = t("tasks:schedule.every", { duration: durationText(task.intervalText) });
  }
  if (task.windowStart && task.windowEnd) {
    const next = spansMidnight({ start: task.windowStart, end: task.windowEnd }) ? ` ${t("tasks:schedule.nextDay")}` : "";
    text += ` · ${t("tasks:schedule.window", { start: task.windowStart, end: task.windowEnd })}${next}`;
  }
  return text;
}

// "in 4 min", "in 2 h 5 min", "now".
export function countdown(until: number, now: number): string {
  const ms = until - now;
  if (ms <= 0) return t("tasks:countdown.now");
  const minutes = Math.ceil(ms / 60_000);
  if (minutes < 60) return t("tasks:countdown.minutes", { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return t("tasks:countdown.hours", { hours, minutes: minutes % 60 });
  return t("tasks:countdown.days", { count: Math.round(hours / 24) });
}

export function successRate(task: ScheduledTask): number | null {
  const judged = task.stats.ok + task.stats.error;
  return judged > 0 ? Math.round((task.stats.ok / judged) * 100) : null;
}

export type ScheduleKind = "interval" | "daily" | "weekly" | "monthly";
export type ConversationMode = "same" | "perDay" | "perRun";
export type ExpiryChoice = "7d" | "30d" | "never";

export interface TaskDraft {
  name: string;
  prompt: string;
  kind: ScheduleKind;
  every: number;
  unit: "m" | "h" | "d";
  days: string[];
  dates: string;
  times: string;
  windowStart: string;
  windowEnd: string;
  model: string;
  groupCode: string;
  mode: ConversationMode;
  archiveDays: string;
  historyRounds: string;
  recurring: boolean;
  fireImmediately: boolean;
  expiry: ExpiryChoice;
}

export function emptyDraft(): TaskDraft {
  return {
    name: "", prompt: "", kind: "interval", every: 1, unit: "h", days: ["mon"], dates: "1", times: "09:00",
    windowStart: "", windowEnd: "", model: "", groupCode: "", mode: "same", archiveDays: "", historyRounds: "",
    recurring: true, fireImmediately: false, expiry: "7d",
  };
}

export function draftOf(task: ScheduledTask): TaskDraft {
  const d = emptyDraft();
  d.name = task.name ?? "";
  d.prompt = task.prompt;
  if (task.clockText) {
    try {
      const spec = parseClock(task.clockText);
      d.kind = spec.kind;
      d.times = spec.times.map(hhmm).join(",");
      d.days = spec.days.map((x) => DAY_NAMES[x]);
      d.dates = spec.dates.join(",");
    } catch {
      /* an unreadable timetable is edited as a new one */
    }
  } else {
    const m = /^(\d+)([smhd])$/.exec(task.intervalText);
    if (m && m[2] !== "s") {
      d.every = Number(m[1]);
      d.unit = m[2] as TaskDraft["unit"];
    } else {
      d.every = Math.max(1, Math.round(task.intervalMs / 60_000));
      d.unit = "m";
    }
  }
  d.windowStart = task.windowStart ?? "";
  d.windowEnd = task.windowEnd ?? "";
  d.model = task.model ?? "";
  d.groupCode = task.groupCode ?? "";
  d.mode = task.sessionPerRun ? "perRun" : task.sessionPerDay ? "perDay" : "same";
  d.archiveDays = task.autoArchiveDays ? String(task.autoArchiveDays) : "";
  d.historyRounds = task.maxHistoryRounds !== undefined ? String(task.maxHistoryRounds) : "";
  d.recurring = task.recurring;
  d.fireImmediately = task.fireImmediately;
  d.expiry = task.expiresAt === null ? "never" : "7d";
  return d;
}

function clockOf(d: TaskDraft): string | undefined {
  if (d.kind === "daily") return `daily@${d.times}`;
  if (d.kind === "weekly") return `weekly@${d.days.join(",")} ${d.times.replace(/\s+/g, "")}`;
  if (d.kind === "monthly") return `monthly@${d.dates.replace(/\s+/g, "")} ${d.times.replace(/\s+/g, "")}`;
  return undefined;
}

const EXPIRY_MS: Record<ExpiryChoice, number | null> = { "7d": 7 * 86_400_000, "30d": 30 * 86_400_000, never: null };
const wholeOrUndefined = (text: string) => (text.trim() === "" ? undefined : Math.max(0, Math.floor(Number(text))));

export function createInputOf(d: TaskDraft): CreateTaskInput {
  const clockText = clockOf(d);
  const input: CreateTaskInput = {
    prompt: d.prompt,
    name: d.name,
    recurring: d.recurring,
    fireImmediately: d.fireImmediately,
    expiresInMs: EXPIRY_MS[d.expiry],
    sessionPerRun: d.mode === "perRun",
    sessionPerDay: d.mode === "perDay",
  };
  if (clockText) input.clockText = clockText;
  else input.intervalText = `${Math.max(1, Math.floor(d.every))}${d.unit}`;
  if (!clockText && (d.windowStart || d.windowEnd)) {
    input.windowStart = d.windowStart;
    input.windowEnd = d.windowEnd;
  }
  if (d.model.trim()) {
    input.model = d.model.trim();
    if (d.groupCode.trim()) input.groupCode = d.groupCode.trim();
  }
  const archive = wholeOrUndefined(d.archiveDays);
  if (archive !== undefined && archive > 0) input.autoArchiveDays = archive;
  const rounds = wholeOrUndefined(d.historyRounds);
  if (rounds !== undefined && Number.isFinite(rounds)) input.maxHistoryRounds = rounds;
  return input;
}

export function changesOf(d: TaskDraft, task: ScheduledTask): TaskChanges {
  const input = createInputOf(d);
  const changes: TaskChanges = {
    name: input.name ?? "",
    prompt: input.prompt,
    recurring: input.recurring,
    sessionPerRun: input.sessionPerRun,
    sessionPerDay: input.sessionPerDay,
    model: input.model ?? null,
    groupCode: input.groupCode ?? null,
    maxHistoryRounds: input.maxHistoryRounds ?? null,
    autoArchiveDays: input.autoArchiveDays ?? null,
  };
  if (input.clockText) {
    if (input.clockText !== task.clockText) changes.clockText = input.clockText;
  } else {
    if (task.clockText) changes.clockText = null;
    if (input.intervalText !== task.intervalText) changes.intervalText = input.intervalText;
    if (task.clockText && !changes.intervalText) changes.intervalText = input.intervalText;
    const start = input.windowStart || null;
    const end = input.windowEnd || null;
    if (start !== (task.windowStart ?? null) || end !== (task.windowEnd ?? null)) {
      changes.windowStart = start;
      changes.windowEnd = end;
    }
  }
  const wasNever = task.expiresAt === null;
  if (d.expiry === "never" && !wasNever) changes.expiresInMs = null;
  else if (d.expiry !== "never" && (wasNever || d.expiry === "30d")) changes.expiresInMs = EXPIRY_MS[d.expiry];
  return changes;
}
