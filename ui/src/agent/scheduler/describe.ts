// How the agent reads a scheduled task: one line of facts joined by " · " (schedule, state,
// expiry, model, conversation mode …), the prompt, the history line and recent runs. Times are
// local with their UTC offset, so the model can tell the user's clock from UTC.
import { DAY_NAMES, hhmm, parseClock, spansMidnight, type ClockSpec } from "./schedule";
import type { ScheduledTask, TaskRun, TaskStats } from "./types";

const FULL_DAY: Record<string, string> = {
  sun: "Sunday", mon: "Monday", tue: "Tuesday", wed: "Wednesday", thu: "Thursday", fri: "Friday", sat: "Saturday",
};
const UNIT_NAME: Record<string, string> = { s: "second", m: "minute", h: "hour", d: "day" };
const STOP_TEXT: Record<string, string> = {
  expired: "expired, auto-paused",
  user: "stopped by the user",
  completed: "completed",
  low_credits: "insufficient credits",
  error: "error",
};

const pad = (n: number) => String(n).padStart(2, "0");

// "2026-12-18 14:05 +08:00"
export function localTime(at: number): string {
  const d = new Date(at);
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? "+" : "-";
  const abs = Math.abs(off);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())} ${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

export function ordinal(n: number): string {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return `${n}th`;
  return `${n}${({ 1: "st", 2: "nd", 3: "rd" } as Record<number, string>)[n % 10] ?? "th"}`;
}

const isWeekdays = (days: number[]) => days.length === 5 && [1, 2, 3, 4, 5].every((d) => days.includes(d));

export function clockInEnglish(spec: ClockSpec): string {
  const times = spec.times.map(hhmm).join(", ");
  if (spec.kind === "daily") return `every day at ${times}`;
  if (spec.kind === "weekly") {
    if (isWeekdays(spec.days)) return `weekdays at ${times}`;
    return `every ${spec.days.map((d) => FULL_DAY[DAY_NAMES[d]]).join(", ")} at ${times}`;
  }
  return `on the ${spec.dates.map(ordinal).join(", ")} of every month at ${times}`;
}

export function intervalInEnglish(text: string): string {
  const m = /^(\d+)([smhd])$/.exec(text);
  if (!m) return `every ${text}`;
  const n = Number(m[1]);
  return `every ${n} ${UNIT_NAME[m[2]]}${n === 1 ? "" : "s"}`;
}

export function scheduleInEnglish(task: ScheduledTask): string {
  let text: string;
  if (task.clockText) {
    try {
      text = clockInEnglish(parseClock(task.clockText));
    } catch {
      text = `on "${task.clockText}" (unreadable)`;
    }
    if (!task.recurring) text += " (runs once, then ends)";
  } else {
    text = task.recurring ? intervalInEnglish(task.intervalText) : `runs once after ${task.intervalText}`;
  }
  if (task.windowStart && task.windowEnd) {
    const across = spansMidnight({ start: task.windowStart, end: task.windowEnd }) ? " (across midnight)" : "";
    text += ` (only within ${task.windowStart}–${task.windowEnd} daily${across})`;
  }
  return text;
}

export function historyLine(stats: TaskStats): string {
  if (stats.runs === 0) return "history: no finished runs yet";
  const parts = [`history: ${stats.runs} run${stats.runs === 1 ? "" : "s"}`, `${stats.ok} succeeded / ${stats.error} failed / ${stats.skipped} skipped`];
  const judged = stats.ok + stats.error;
  if (judged > 0) parts.push(`${Math.round((stats.ok / judged) * 100)}% success`);
  if (stats.timed > 0) parts.push(`avg ${Math.round(stats.durationMs / stats.timed / 1000)}s`);
  if (stats.credits > 0) parts.push(`${Math.round(stats.credits * 100) / 100} credits`);
  if (stats.consecutiveErrors >= 2) parts.push(`**${stats.consecutiveErrors} failures in a row**`);
  if (stats.lastOkAt) parts.push(`last success ${localTime(stats.lastOkAt)}`);
  return parts.join(" · ");
}

function runLine(run: TaskRun): string {
  const parts = [`${run.id} ${localTime(run.startedAt)}`, run.trigger, run.status];
  if (run.sessionId) parts.push(`session ${run.sessionId}`);
  if (run.toolCount) parts.push(`${run.toolCount} tool calls`);
  if (run.error) parts.push(`error: ${run.error}`);
  else if (run.summary) parts.push(`output: ${run.summary.replace(/\s+/g, " ").slice(0, 160)}`);
  let line = `    - ${parts.join(" · ")}`;
  if (run.files?.length) line += `\n      files: ${run.files.map((f) => f.path).join(", ")}`;
  return line;
}

export interface DescribeOptions {
  running?: boolean;
  // How many recent runs to list; absent: the last run only.
  runs?: number;
}

export function stateInEnglish(task: ScheduledTask, running: boolean): string {
  if (running) return "running now";
  if (task.status === "active") return `next ${localTime(task.nextFireAt)}`;
  const reason = task.stopReason ? ` (${STOP_TEXT[task.stopReason] ?? task.stopReason})` : "";
  return `${task.status === "paused" ? "paused" : "ended"}${reason}`;
}

export function describeTask(task: ScheduledTask, options: DescribeOptions = {}): string {
  const facts = [
    `${task.id} ${task.name ? `"${task.name}"` : "(unnamed)"}`,
    scheduleInEnglish(task),
    stateInEnglish(task, options.running === true),
    `fired ${task.fireCount} time${task.fireCount === 1 ? "" : "s"}`,
    task.expiresAt === null ? "never expires" : `auto-pauses after ${localTime(task.expiresAt)}`,
    task.durable ? "survives client restarts" : "this app run only",
    task.model ? `pinned model ${task.model}${task.groupCode ? ` (group ${task.groupCode})` : ""}` : "model follows the current settings",
    task.sessionPerRun
      ? "new session on every trigger"
      : task.sessionPerDay
        ? "new session each day (that day's runs continue in it)"
        : "all runs share one session",
  ];
  if (task.maxHistoryRounds !== undefined) facts.push(task.maxHistoryRounds === 0 ? "carries no history" : `carries the last ${task.maxHistoryRounds} rounds`);
  if (task.autoArchiveDays) facts.push(`archives its sessions after ${task.autoArchiveDays} idle days`);
  if (task.lastError) facts.push(`last error: ${task.lastError}`);
  const lines = [facts.join(" · "), `  prompt: ${task.prompt}`, `  ${historyLine(task.stats)}`];
  const count = options.runs;
  if (count === undefined) {
    if (task.runs[0]) lines.push("  last run:", runLine(task.runs[0]));
  } else if (task.runs.length === 0) {
    lines.push("  runs: none recorded yet");
  } else {
    lines.push("  runs:", ...task.runs.slice(0, count).map(runLine));
  }
  return lines.join("\n");
}
