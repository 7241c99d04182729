// The agent's `scheduler` tool: create, update, list, pause, resume and delete scheduled
// prompts. A task runs later on its own as unattended, billed turns, so creating one, changing
// one and resuming one first pass the action approval "schedule" of the conversation's
// workspace; listing, pausing and deleting only take away.
import type { ActionRequest } from "../approvals";
import { failure, type ToolHandler, type ToolResult } from "../pipeline";
import type { ToolRunContext } from "../pipeline/run";
import { describeTask, localTime, scheduleInEnglish } from "./describe";
import type { SchedulerEngine } from "./engine";
import { isClockText, parseExpiry, parseInterval, ScheduleError, validateWindow } from "./schedule";
import type { CreateTaskInput, ScheduledTask, TaskChanges } from "./types";

export const SCHEDULE_KIND = "schedule";
const ACTIONS = ["create", "update", "list", "pause", "resume", "delete"];
const CLOCK_EXAMPLES = "Clock forms: daily@08:00, weekly@mon 09:00, monthly@1 08:00 (lists and day ranges such as weekly@mon-fri 09:00,18:00 are allowed).";
const SESSION_MODES =
  'session must be one of: current (runs continue in this conversation), new (the task gets its own dedicated conversation), per_day (a new conversation each day), per_run (a new conversation on every trigger).';
const ALL_DAY = new Set(["always", "none", "全天", "不限"]);
const NO_LIMIT = new Set(["unlimited", "none"]);
const NO_ARCHIVE = new Set(["never", "none", "0"]);
const LIST_RUNS = 5;
const DETAIL_RUNS = 20;
const GROUP_MODELS_SHOWN = 12;

export interface ModelGroup {
  code: string;
  models: string[];
}

export interface SchedulerToolDeps {
  engine: () => SchedulerEngine;
  requestAction(request: ActionRequest, signal?: AbortSignal | null): Promise<boolean>;
  // The user's model groups; null when unknown (the check is then left out).
  groups?: () => Promise<ModelGroup[] | null>;
}

class ArgError extends Error {
  constructor(message: string, readonly code: string) {
    super(message);
  }
}

const text = (v: unknown): string | undefined => (typeof v === "string" && v.trim() ? v.trim() : undefined);
const given = (args: Record<string, unknown>, key: string) => args[key] !== undefined && args[key] !== null;

function parseSchedule(raw: unknown): Pick<CreateTaskInput, "clockText" | "intervalText"> {
  const value = typeof raw === "string" ? raw.trim() : "";
  try {
    if (isClockText(value)) return { clockText: value };
    parseInterval(value);
    return { intervalText: value };
  } catch (err) {
    throw new ArgError(`${(err as Error).message} ${CLOCK_EXAMPLES}`, "bad_interval");
  }
}

function parseWindow(raw: unknown): { windowStart: string; windowEnd: string } | null {
  const value = String(raw ?? "").trim();
  if (ALL_DAY.has(value.toLowerCase())) return null;
  const parts = value.split(/\s*[-–~—]\s*/);
  try {
    if (parts.length !== 2) throw new Error();
    const w = validateWindow(parts[0], parts[1]);
    if (!w) throw new Error();
    return { windowStart: w.start, windowEnd: w.end };
  } catch (err) {
    const why = err instanceof ScheduleError ? ` ${err.message}` : "";
    throw new ArgError(`window must be two times H:mm or HH:mm joined by "-" (e.g. 09:00-18:00; 22:00-06:00 spans midnight), or "always" for all day.${why}`, "bad_window");
  }
}

function parseRounds(raw: unknown): number | null {
  if (typeof raw === "string" && NO_LIMIT.has(raw.trim().toLowerCase())) return null;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && /^\d+$/.test(raw.trim()) ? Number(raw) : NaN;
  if (!Number.isInteger(n) || n < 0) throw new ArgError('history_rounds must be a whole number of 0 or more (0 carries no history), or "unlimited".', "bad_history_rounds");
  return n;
}

// 0 (or "never") stops archiving.
function parseArchive(raw: unknown): number {
  if (typeof raw === "string" && NO_ARCHIVE.has(raw.trim().toLowerCase())) return 0;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && /^\d+$/.test(raw.trim()) ? Number(raw) : NaN;
  if (!Number.isInteger(n) || n < 0 || n > 365) throw new ArgError('archive_after_days must be a whole number of days from 1 to 365, or 0 / "never" to stop archiving.', "bad_archive_days");
  return n;
}

function parseExpiresIn(raw: unknown): number | null {
  try {
    return parseExpiry(String(raw));
  } catch (err) {
    throw new ArgError((err as Error).message, "bad_expiry");
  }
}

type SessionMode = "current" | "new" | "per_day" | "per_run";
function parseSession(args: Record<string, unknown>): SessionMode | undefined {
  if (args.new_session === true) return "new";
  if (!given(args, "session")) return undefined;
  const mode = String(args.session).trim();
  if (mode === "current" || mode === "new" || mode === "per_day" || mode === "per_run") return mode;
  throw new ArgError(SESSION_MODES, "bad_session_mode");
}

async function checkModel(deps: SchedulerToolDeps, model: string, group: string | undefined): Promise<void> {
  const groups = await deps.groups?.().catch(() => null);
  if (!groups || !group) return;
  const found = groups.find((g) => g.code === group);
  if (!found) throw new ArgError(`No available group "${group}". Available: ${groups.map((g) => g.code).join(", ") || "none"}.`, "unknown_group");
  if (!found.models.includes(model)) {
    const shown = found.models.slice(0, GROUP_MODELS_SHOWN).join(", ");
    const more = found.models.length > GROUP_MODELS_SHOWN ? " …" : "";
    throw new ArgError(`Group ${group} has no model "${model}". Available in this group: ${shown}${more}`, "model_not_in_group");
  }
}

function sessionRule(task: ScheduledTask): string {
  if (task.sessionPerRun) return "Every trigger opens a new session (no context is shared between runs).";
  if (task.sessionPerDay) return "A new session each day: that day's runs continue in the same session, the next day starts another.";
  if (!task.sessionId) return "The task has its own dedicated session; runs continue in it.";
  return "Runs continue in the current session.";
}

function createdText(task: ScheduledTask): string {
  const window = task.windowStart && task.windowEnd ? `; fires only within ${task.windowStart}–${task.windowEnd}; runs due outside the window are deferred to the next window start` : "";
  const expiry = task.expiresAt === null ? "never expires" : `auto-pauses after ${localTime(task.expiresAt)} (changeable with scheduler action=update)`;
  const model = task.model ? `Pinned model ${task.model}${task.groupCode ? ` (group ${task.groupCode})` : ""}` : "Model follows the current settings";
  const lines = [
    `Created scheduled task ${task.id} "${task.name ?? ""}": ${scheduleInEnglish(task)}${window}, next trigger ${localTime(task.nextFireAt)}, ${expiry}.`,
    `${model} — the user switching models later does not affect this task; change it with scheduler action=update.`,
    sessionRule(task),
  ];
  if (task.maxHistoryRounds !== undefined) {
    lines.push(task.maxHistoryRounds === 0 ? "Each trigger carries no session history (every run sees only the task prompt)." : `Each trigger carries at most the last ${task.maxHistoryRounds} rounds of history.`);
  }
  if (task.autoArchiveDays) lines.push(`Its own sessions idle for ${task.autoArchiveDays} days are archived automatically.`);
  lines.push(task.durable ? "Survives client restarts." : "Lives only for this app run.");
  lines.push("Tell the user that runs and their results show on the Tasks page and in the notification center, and that each run's conversation is listed there.");
  return lines.join("\n");
}

function listText(engine: SchedulerEngine, id: string | undefined): ToolResult {
  const tasks = engine.list();
  if (id) {
    const task = tasks.find((t) => t.id === id);
    if (!task) return failure(`No task ${id}`, "not_found");
    const body = describeTask(task, { running: engine.isRunning(id), runs: DETAIL_RUNS });
    return { ok: true, content: `${body}\n(The client keeps the last ${DETAIL_RUNS} runs per task; the history line counts every finished run.)` };
  }
  if (tasks.length === 0) return { ok: true, content: "No scheduled tasks." };
  const line = (t: ScheduledTask) => `- ${describeTask(t, { running: engine.isRunning(t.id), runs: LIST_RUNS })}`;
  const active = tasks.filter((t) => t.status === "active");
  const inactive = tasks.filter((t) => t.status !== "active");
  const parts = [`Active (${active.length}):`, ...active.map(line)];
  if (inactive.length) parts.push(`Inactive (${inactive.length}):`, ...inactive.map(line));
  return { ok: true, content: parts.join("\n"), meta: { count: tasks.length } };
}

async function approve(deps: SchedulerToolDeps, ctx: ToolRunContext, title: string, consequence: string, detail: string): Promise<boolean> {
  return deps.requestAction({ kind: SCHEDULE_KIND, sessionId: ctx.sessionId, toolId: ctx.toolCallId, title, consequence, detail }, ctx.signal);
}

async function create(deps: SchedulerToolDeps, args: Record<string, unknown>, ctx: ToolRunContext): Promise<ToolResult> {
  const prompt = text(args.prompt);
  if (!prompt) throw new ArgError("prompt must not be empty: it is the instruction executed on every trigger and must make sense on its own.", "missing_prompt");
  const name = text(args.name);
  if (!name) throw new ArgError("name must not be empty: give the task a short title in the user's language.", "missing_name");
  const input: CreateTaskInput = { prompt, name, ...parseSchedule(args.interval) };
  if (given(args, "expires_in")) input.expiresInMs = parseExpiresIn(args.expires_in);
  const mode = parseSession(args) ?? "current";
  if (given(args, "window")) {
    const w = parseWindow(args.window);
    if (w && input.clockText) {
      throw new ArgError(
        "A clock-based schedule (daily@… etc.) already names an exact time and cannot be combined with a window; windows belong to interval schedules only. Pick one.",
        "window_with_clock",
      );
    }
    if (w) Object.assign(input, w);
  }
  if (given(args, "history_rounds")) {
    const rounds = parseRounds(args.history_rounds);
    if (rounds !== null) input.maxHistoryRounds = rounds;
  }
  if (given(args, "archive_after_days")) input.autoArchiveDays = parseArchive(args.archive_after_days);
  const model = text(args.model);
  const group = text(args.group);
  if (model || group) {
    const m = model ?? ctx.model ?? "";
    const g = group ?? ctx.group;
    await checkModel(deps, m, g);
    if (m) input.model = m;
    if (g) input.groupCode = g;
  }
  if (typeof args.recurring === "boolean") input.recurring = args.recurring;
  if (typeof args.fire_immediately === "boolean") input.fireImmediately = args.fire_immediately;
  if (typeof args.durable === "boolean") input.durable = args.durable;
  const tag = text(args.tag);
  if (tag) input.tag = tag;
  if (mode === "current") input.sessionId = ctx.sessionId;
  if (mode === "per_day") input.sessionPerDay = true;
  if (mode === "per_run") input.sessionPerRun = true;
  const schedule = input.clockText ?? input.intervalText ?? "";
  const ok = await approve(
    deps,
    ctx,
    `Schedule "${name}" (${schedule})`,
    "The prompt will run on its own at these times as unattended, billed agent turns, with this conversation's tools, until it is paused, deleted or expires.",
    prompt,
  );
  if (!ok) return failure("The user declined to create the scheduled task.", "rejected");
  const task = await deps.engine().createTask(input);
  return { ok: true, content: createdText(task), meta: { id: task.id, name: task.name, nextFireAt: task.nextFireAt } };
}

const EDITABLE = ["name", "prompt", "interval", "recurring", "expires_in", "tag", "model", "group", "session", "new_session", "window", "history_rounds", "archive_after_days"];

async function update(deps: SchedulerToolDeps, args: Record<string, unknown>, ctx: ToolRunContext, task: ScheduledTask): Promise<ToolResult> {
  if (!EDITABLE.some((k) => given(args, k))) {
    throw new ArgError(
      "No fields to change. Editable: name / prompt / interval / recurring / expires_in / tag / model / group / session / window / history_rounds / archive_after_days.",
      "empty_patch",
    );
  }
  const c: TaskChanges = {};
  if (given(args, "name")) c.name = String(args.name);
  if (given(args, "prompt")) c.prompt = String(args.prompt);
  if (given(args, "interval")) {
    const s = parseSchedule(args.interval);
    if (s.clockText) c.clockText = s.clockText;
    else {
      if (task.clockText) c.clockText = null;
      c.intervalText = s.intervalText;
    }
  }
  if (typeof args.recurring === "boolean") c.recurring = args.recurring;
  if (given(args, "tag")) c.tag = text(args.tag) ?? null;
  if (given(args, "expires_in")) c.expiresInMs = parseExpiresIn(args.expires_in);
  if (given(args, "window")) {
    const w = parseWindow(args.window);
    c.windowStart = w?.windowStart ?? null;
    c.windowEnd = w?.windowEnd ?? null;
  }
  if (given(args, "history_rounds")) c.maxHistoryRounds = parseRounds(args.history_rounds);
  if (given(args, "archive_after_days")) c.autoArchiveDays = parseArchive(args.archive_after_days) || null;
  const mode = parseSession(args);
  if (mode === "per_run") c.sessionPerRun = true;
  if (mode === "per_day") c.sessionPerDay = true;
  if (mode === "new") Object.assign(c, { sessionId: null, sessionPerRun: false, sessionPerDay: false });
  if (mode === "current") {
    if (!ctx.sessionId) throw new ArgError("There is no current conversation to bind this task to.", "no_current_session");
    Object.assign(c, { sessionId: ctx.sessionId, sessionPerRun: false, sessionPerDay: false });
  }
  const model = text(args.model);
  const group = text(args.group);
  if (model === "auto") {
    c.model = null;
  } else if (model || group) {
    const m = model ?? task.model ?? ctx.model;
    if (!m) throw new ArgError("This task has no pinned model yet; pass model along with group.", "missing_model");
    const g = group ?? task.groupCode ?? (task.model ? undefined : ctx.group);
    await checkModel(deps, m, g);
    c.model = m;
    if (g) c.groupCode = g;
  }
  const ok = await approve(
    deps,
    ctx,
    `Change scheduled task "${task.name ?? task.id}"`,
    "The changed task keeps running on its own as unattended, billed agent turns.",
    JSON.stringify(Object.fromEntries(EDITABLE.filter((k) => given(args, k)).map((k) => [k, args[k]])), null, 2),
  );
  if (!ok) return failure("The user declined to change the scheduled task.", "rejected");
  const engine = deps.engine();
  const updated = await engine.updateTask(task.id, c);
  return { ok: true, content: `Updated ${task.id} (run history and session unchanged). It is now:\n${describeTask(updated, { running: engine.isRunning(task.id) })}`, meta: { id: task.id } };
}

export function schedulerTool(deps: SchedulerToolDeps): ToolHandler {
  return async (args, ctx) => {
    const action = typeof args.action === "string" ? args.action : "";
    if (!ACTIONS.includes(action)) return failure(`Unknown action "${action}". Use one of: create / update / list / pause / resume / delete.`, "bad_action");
    try {
      const engine = deps.engine();
      await engine.initialise();
      if (action === "create") return await create(deps, args, ctx);
      const id = text(args.id);
      if (action === "list") return listText(engine, id);
      if (!id) return failure("Provide the task id (find it with scheduler action=list first)", "missing_id");
      const task = engine.list().find((t) => t.id === id);
      if (!task) return failure(`No task ${id}`, "not_found");
      if (action === "update") return await update(deps, args, ctx, task);
      if (action === "pause") {
        await engine.pauseTask(id);
        return { ok: true, content: `Paused ${id}; it can be resumed later.`, meta: { id } };
      }
      if (action === "delete") {
        await engine.deleteTask(id);
        return { ok: true, content: `Deleted scheduled task ${id}.`, meta: { id } };
      }
      const ok = await approve(deps, ctx, `Resume scheduled task "${task.name ?? id}"`, "The task starts running on its own again as unattended, billed agent turns.", task.prompt);
      if (!ok) return failure("The user declined to resume the scheduled task.", "rejected");
      const resumed = await engine.resumeTask(id);
      return { ok: true, content: `Resumed ${id}; next trigger ${localTime(resumed.nextFireAt)}.`, meta: { id } };
    } catch (err) {
      if (err instanceof ArgError) return failure(err.message, err.code);
      const message = err instanceof Error ? err.message : String(err);
      return failure(message, message);
    }
  };
}
