// The scheduled-task engine: keeps the task document ("scheduler.json"), arms one timer for the
// earliest due task (never longer than a minute), starts runs through the installed runner and
// records each run with its result and statistics. Every change is a read-modify-write of the
// whole task list, one after another; an operation resolves only once its document is saved,
// and a failed save undoes that operation's change and rejects, so nothing acknowledged is lost.
import {
  isClockText, moveIntoWindow, nextClockFire, parseClock, parseInterval, ScheduleError, validateWindow, type Window,
} from "./schedule";
import type {
  CreateTaskInput, RunResult, ScheduledTask, SchedulerDocument, StopReason, TaskChanges, TaskRun, TaskRunner, TaskStats,
} from "./types";

export const MAX_ACTIVE_TASKS = 50;
export const MAX_RUNS_KEPT = 20;
export const MAX_TICK_MS = 60_000;
export const OVERDUE_DELAY_MS = 5_000;
export const DEFAULT_EXPIRY_MS = 7 * 86_400_000;
export const DEFAULT_ARCHIVE_DAYS = 7;
export const NAME_MAX = 40;
export const SUMMARY_MAX = 400;
export const FILES_MAX = 8;
export const INTERRUPTED_ERROR = "The client exited before this run finished";

export interface SchedulerDocIO {
  load(): Promise<unknown>;
  // Rejects when the document could not be saved.
  save(doc: SchedulerDocument): Promise<void>;
}

export interface SchedulerClock {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const realClock: SchedulerClock = {
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface SchedulerDeps {
  io: SchedulerDocIO;
  clock?: SchedulerClock;
  random?: () => string;
  // Called after a run finishes and when `autoArchiveDays` changes (the host archives).
  archive?: (task: ScheduledTask, reason: "run" | "changed") => void;
  // The first task ever created.
  onFirstCreate?: () => void;
}

const ID_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
export function randomChars(n = 8): string {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => ID_CHARS[b % ID_CHARS.length]).join("");
}

export function emptyStats(): TaskStats {
  return { runs: 0, ok: 0, error: 0, skipped: 0, interrupted: 0, credits: 0, credited: 0, durationMs: 0, timed: 0, consecutiveErrors: 0 };
}

// Adds one finished run to the statistics.
export function addRun(stats: TaskStats, run: TaskRun): TaskStats {
  const s = { ...stats, runs: stats.runs + 1 };
  if (run.status === "ok" || run.status === "error" || run.status === "skipped" || run.status === "interrupted") s[run.status] += 1;
  if (run.status === "ok" || run.status === "error") {
    if (typeof run.credits === "number" && run.credits > 0) {
      s.credits += run.credits;
      s.credited += 1;
    }
    if (run.finishedAt !== undefined && run.finishedAt >= run.startedAt) {
      s.durationMs += run.finishedAt - run.startedAt;
      s.timed += 1;
    }
  }
  if (run.status === "ok") {
    s.consecutiveErrors = 0;
    s.lastOkAt = run.finishedAt ?? run.startedAt;
  } else if (run.status === "error") {
    s.consecutiveErrors += 1;
  }
  return s;
}

export function rebuildStats(runs: readonly TaskRun[]): TaskStats {
  return [...runs].filter((r) => r.status !== "running").sort((a, b) => a.startedAt - b.startedAt).reduce(addRun, emptyStats());
}

export function normaliseName(name: unknown): string | undefined {
  if (typeof name !== "string") return undefined;
  const flat = name.replace(/\s+/g, " ").trim();
  return flat ? flat.slice(0, NAME_MAX) : undefined;
}

function normaliseArchiveDays(days: unknown): number | undefined {
  if (typeof days !== "number" || !Number.isFinite(days)) return undefined;
  const whole = Math.round(days);
  return whole >= 1 ? Math.min(whole, 365) : undefined;
}

const windowOf = (t: Pick<ScheduledTask, "windowStart" | "windowEnd">): Window | null =>
  t.windowStart && t.windowEnd ? { start: t.windowStart, end: t.windowEnd } : null;

// The task's next fire after a moment: its timetable's, or the moment plus its interval moved
// into its window.
export function nextFireOf(task: ScheduledTask, after: number): number {
  if (task.clockText) return nextClockFire(parseClock(task.clockText), after);
  return moveIntoWindow(after + task.intervalMs, windowOf(task));
}

const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const str = (v: unknown) => (typeof v === "string" && v ? v : undefined);

// A stored task as read back; unusable entries are dropped.
export function readTask(raw: unknown): ScheduledTask | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string" || !r.id || typeof r.prompt !== "string") return null;
  const runs = Array.isArray(r.runs) ? (r.runs.filter((x) => x && typeof x === "object" && typeof (x as TaskRun).id === "string") as TaskRun[]) : [];
  const status = r.status === "paused" || r.status === "done" ? r.status : "active";
  const task: ScheduledTask = {
    ...(r as unknown as ScheduledTask),
    intervalMs: num(r.intervalMs, 0),
    intervalText: typeof r.intervalText === "string" ? r.intervalText : "",
    recurring: r.recurring !== false,
    fireImmediately: r.fireImmediately === true,
    durable: r.durable !== false,
    status,
    expiresAt: typeof r.expiresAt === "number" ? r.expiresAt : null,
    createdAt: num(r.createdAt, 0),
    nextFireAt: num(r.nextFireAt, 0),
    fireCount: num(r.fireCount, 0),
    runs: runs.slice(0, MAX_RUNS_KEPT),
    stats: r.stats && typeof r.stats === "object" ? { ...emptyStats(), ...(r.stats as TaskStats) } : rebuildStats(runs),
  };
  // Never fewer runs with a cost than the finished ones that carry one.
  const withCost = task.runs.filter((x) => x.status !== "running" && typeof x.credits === "number" && x.credits > 0).length;
  if (task.stats.credited < withCost) task.stats = { ...task.stats, credited: withCost };
  return task;
}

export function readDocument(raw: unknown): ScheduledTask[] {
  const tasks = raw && typeof raw === "object" ? (raw as { tasks?: unknown }).tasks : undefined;
  return Array.isArray(tasks) ? tasks.map(readTask).filter((t): t is ScheduledTask => t !== null) : [];
}

const clone = (tasks: readonly ScheduledTask[]): ScheduledTask[] => structuredClone(tasks) as ScheduledTask[];

export class SchedulerEngine {
  private tasks: ScheduledTask[] = [];
  private listeners = new Set<(tasks: ScheduledTask[]) => void>();
  private chain: Promise<unknown> = Promise.resolve();
  private timer: unknown = null;
  private runner: TaskRunner | null = null;
  private started: Promise<void> | null = null;
  private stopped = false;
  private clock: SchedulerClock;
  private random: () => string;
  private runsInFlight = new Set<Promise<void>>();
  // Task ids whose run is under way: a task never runs twice at once. The application holds
  // one engine, so this is the page's set.
  private runningTasks = new Set<string>();
  loaded = false;

  constructor(private deps: SchedulerDeps) {
    this.clock = deps.clock ?? realClock;
    this.random = deps.random ?? (() => randomChars(8));
  }

  list(): ScheduledTask[] {
    return clone(this.tasks);
  }

  subscribe(listener: (tasks: ScheduledTask[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setRunner(runner: TaskRunner | null): void {
    this.runner = runner;
  }

  isRunning(id: string): boolean {
    return this.runningTasks.has(id);
  }

  // Resolves when every run started so far has been recorded (tests, shutdown).
  async settled(): Promise<void> {
    while (this.runsInFlight.size) await Promise.all([...this.runsInFlight]);
    await this.chain.catch(() => undefined);
  }

  private emit(): void {
    const copy = this.list();
    for (const l of [...this.listeners]) l(copy);
  }

  // One read-modify-write of the whole list, after those before it. `acknowledged` changes
  // are undone when their save fails and the failure is thrown to the caller; the engine's
  // own bookkeeping stays in memory and goes out with the next save.
  private mutate<T>(change: (tasks: ScheduledTask[]) => T, acknowledged: boolean): Promise<T> {
    const step = this.chain.then(async () => {
      const before = this.tasks;
      const next = clone(before);
      const result = change(next);
      this.tasks = next;
      try {
        await this.deps.io.save({ schemaVersion: 1, tasks: next });
      } catch (err) {
        if (acknowledged) {
          this.tasks = before;
          throw new Error(`The scheduled tasks could not be saved: ${err instanceof Error ? err.message : String(err)}`);
        }
      }
      this.emit();
      return result;
    });
    this.chain = step.catch(() => undefined);
    return step;
  }

  // Loads the document once, settles what a previous run of the application left behind and
  // arms the timer.
  initialise(): Promise<void> {
    if (!this.started) this.started = this.start();
    return this.started;
  }

  private async start(): Promise<void> {
    let raw: unknown = null;
    try {
      raw = await this.deps.io.load();
    } catch {
      raw = null;
    }
    this.tasks = readDocument(raw);
    this.loaded = true;
    const now = this.clock.now();
    await this.mutate((tasks) => {
      for (const task of tasks) this.settleAtStart(task, now);
    }, false);
    this.arm();
  }

  private settleAtStart(task: ScheduledTask, now: number): void {
    let interrupted = false;
    task.runs = task.runs.map((run) => {
      if (run.status !== "running") return run;
      interrupted = true;
      const done: TaskRun = { ...run, status: "interrupted", finishedAt: now, error: INTERRUPTED_ERROR };
      task.stats = addRun(task.stats, done);
      return done;
    });
    if (interrupted) task.lastError = INTERRUPTED_ERROR;
    if (task.status !== "active") return;
    if (!task.durable) return this.stop(task, "done", "completed");
    if (task.expiresAt !== null && now >= task.expiresAt) return this.stop(task, "paused", "expired");
    if (task.clockText) {
      try {
        parseClock(task.clockText);
      } catch {
        task.lastError = `Clock schedule "${task.clockText}" could not be parsed, so the task was paused. Change it to a canonical form such as daily@08:00, then resume it.`;
        return this.stop(task, "paused", "error");
      }
    }
    if (task.nextFireAt <= now) task.nextFireAt = moveIntoWindow(now + OVERDUE_DELAY_MS, windowOf(task));
  }

  private stop(task: ScheduledTask, status: "paused" | "done", reason: StopReason): void {
    task.status = status;
    task.stopReason = reason;
  }

  // After the machine resumes: every overdue task fires 5 s from now.
  wake(): Promise<void> {
    const now = this.clock.now();
    return this.mutate((tasks) => {
      for (const t of tasks) {
        if (t.status === "active" && t.nextFireAt <= now) t.nextFireAt = moveIntoWindow(now + OVERDUE_DELAY_MS, windowOf(t));
      }
    }, false).then(() => this.arm());
  }

  // The archiving hook of the host, called after runs and archive changes.
  setArchive(archive: SchedulerDeps["archive"] | null): void {
    this.deps.archive = archive ?? undefined;
  }

  // Starts (or starts again after `dispose`) firing tasks.
  async attach(): Promise<void> {
    this.stopped = false;
    await this.initialise();
    this.arm();
  }

  // Clears the timer: the owner is going away. Runs under way still record their end.
  dispose(): void {
    this.stopped = true;
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
  }

  private arm(): void {
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
    if (this.stopped) return;
    // A task whose run is under way is armed again when that run ends; counting it here
    // would spin the timer while it is overdue.
    const active = this.tasks.filter((t) => t.status === "active" && !this.runningTasks.has(t.id));
    if (active.length === 0) return;
    const now = this.clock.now();
    const earliest = Math.min(...active.map((t) => t.nextFireAt));
    const delay = Math.max(0, Math.min(earliest - now, MAX_TICK_MS));
    this.timer = this.clock.setTimer(() => {
      this.timer = null;
      void this.tick();
    }, delay);
  }

  private async tick(): Promise<void> {
    const now = this.clock.now();
    const due = await this.mutate((tasks) => {
      const start: string[] = [];
      for (const t of tasks) {
        if (t.status !== "active" || t.nextFireAt > now || this.runningTasks.has(t.id)) continue;
        if (t.expiresAt !== null && now >= t.expiresAt) {
          this.stop(t, "paused", "expired");
          continue;
        }
        const w = windowOf(t);
        const moved = moveIntoWindow(now, w);
        if (moved !== now) {
          t.nextFireAt = moved;
          continue;
        }
        start.push(t.id);
      }
      return start;
    }, false);
    for (const id of due) this.track(this.run(id, "schedule"));
    this.arm();
  }

  private track(p: Promise<void>): void {
    this.runsInFlight.add(p);
    void p.finally(() => this.runsInFlight.delete(p));
  }

  // Starts a run; resolves once the run has been recorded as started.
  private async begin(id: string, trigger: TaskRun["trigger"]): Promise<{ task: ScheduledTask; run: TaskRun } | null> {
    const now = this.clock.now();
    return this.mutate((tasks) => {
      const task = tasks.find((t) => t.id === id);
      if (!task || this.runningTasks.has(id)) return null;
      this.runningTasks.add(id);
      const run: TaskRun = { id: `run-${this.random()}`, trigger, startedAt: now, status: "running", ...(task.lastSessionId ? { sessionId: task.lastSessionId } : {}) };
      task.runs = [run, ...task.runs].slice(0, MAX_RUNS_KEPT);
      if (trigger === "schedule") {
        task.nextFireAt = nextFireOf(task, now);
        if (!task.recurring) this.stop(task, "done", "completed");
      }
      task.lastFiredAt = now;
      task.fireCount += 1;
      delete task.lastError;
      return { task: structuredClone(task) as ScheduledTask, run };
    }, false);
  }

  private async run(id: string, trigger: TaskRun["trigger"], begun?: { task: ScheduledTask; run: TaskRun } | null): Promise<void> {
    const started = begun ?? (await this.begin(id, trigger));
    if (!started) return;
    const { task, run } = started;
    let result: RunResult;
    try {
      if (!this.runner) throw new Error("The chat channel isn't connected yet");
      result = await this.runner(task, {
        runId: run.id,
        trigger,
        onSession: (sessionId) => void this.noteSession(id, run.id, sessionId).catch(() => undefined),
      });
    } catch (err) {
      result = { error: err instanceof Error ? err.message : String(err) || "Run failed" };
    }
    await this.finish(id, run.id, trigger, result).finally(() => this.runningTasks.delete(id));
    this.arm();
  }

  private noteSession(id: string, runId: string, sessionId: string): Promise<void> {
    return this.mutate((tasks) => {
      const task = tasks.find((t) => t.id === id);
      const run = task?.runs.find((r) => r.id === runId);
      if (!task || !run) return;
      run.sessionId = sessionId;
      task.lastSessionId = sessionId;
    }, false);
  }

  private async finish(id: string, runId: string, trigger: TaskRun["trigger"], result: RunResult): Promise<void> {
    const now = this.clock.now();
    const finished = await this.mutate((tasks) => {
      // Ended before the change is announced, so listeners see the task idle.
      this.runningTasks.delete(id);
      const task = tasks.find((t) => t.id === id);
      if (!task) return null;
      const index = task.runs.findIndex((r) => r.id === runId);
      const before = index >= 0 ? task.runs[index] : undefined;
      const status = result.error ? "error" : result.skipped !== undefined ? "skipped" : "ok";
      const sessionId = result.sessionId ?? before?.sessionId;
      const run: TaskRun = {
        id: runId,
        trigger,
        startedAt: before?.startedAt ?? now,
        status,
        finishedAt: now,
        ...(sessionId ? { sessionId } : {}),
        ...(result.summary ? { summary: result.summary.slice(0, SUMMARY_MAX) } : {}),
        ...(result.files?.length ? { files: result.files.slice(0, FILES_MAX).map((f) => ({ path: f.path })) } : {}),
        ...(typeof result.toolCount === "number" ? { toolCount: result.toolCount } : {}),
        ...(typeof result.credits === "number" ? { credits: result.credits } : {}),
        ...(result.model ? { model: result.model } : {}),
        ...(result.error ? { error: result.error } : status === "skipped" && result.skipped ? { error: result.skipped } : {}),
      };
      if (index >= 0) task.runs[index] = run;
      else task.runs = [run, ...task.runs].slice(0, MAX_RUNS_KEPT);
      task.stats = addRun(task.stats, run);
      if (result.error) task.lastError = result.error;
      else delete task.lastError;
      if (sessionId) task.lastSessionId = sessionId;
      // A skipped one-shot fires again later.
      if (status === "skipped" && trigger === "schedule" && !task.recurring && task.status === "done") {
        task.status = "active";
        delete task.stopReason;
      }
      return structuredClone(task) as ScheduledTask;
    }, false);
    if (finished && finished.autoArchiveDays) this.deps.archive?.(finished, "run");
  }

  private find(tasks: ScheduledTask[], id: string): ScheduledTask {
    const task = tasks.find((t) => t.id === id);
    if (!task) throw new ScheduleError(`Task ${id} not found`);
    return task;
  }

  async createTask(input: CreateTaskInput): Promise<ScheduledTask> {
    await this.initialise();
    const now = this.clock.now();
    const prompt = typeof input.prompt === "string" ? input.prompt.trim() : "";
    if (!prompt) throw new ScheduleError("prompt must not be empty: it is the instruction executed on every trigger and must make sense on its own.");
    const window = validateWindow(input.windowStart, input.windowEnd);
    let clockText: string | undefined;
    let intervalMs = 0;
    let intervalText = "";
    if (input.clockText) {
      if (window) throw new ScheduleError("A clock-based schedule already names an exact time and cannot be combined with a window; pick one.");
      clockText = parseClock(input.clockText).text;
    } else {
      const parsed = input.intervalText ? parseInterval(input.intervalText) : null;
      intervalMs = parsed?.ms ?? num(input.intervalMs, 0);
      intervalText = parsed?.text ?? input.intervalText ?? "";
      if (!(intervalMs > 0)) throw new ScheduleError("Interval must be greater than 0.");
    }
    const perRun = input.sessionPerRun === true;
    const perDay = !perRun && input.sessionPerDay === true;
    const task: ScheduledTask = {
      id: `task-${this.random()}`,
      prompt,
      intervalMs,
      intervalText,
      recurring: input.recurring !== false,
      fireImmediately: input.fireImmediately === true,
      durable: input.durable !== false,
      status: "active",
      expiresAt: input.expiresInMs === null ? null : now + (input.expiresInMs ?? DEFAULT_EXPIRY_MS),
      createdAt: now,
      nextFireAt: now,
      fireCount: 0,
      runs: [],
      stats: emptyStats(),
    };
    const name = normaliseName(input.name);
    if (name) task.name = name;
    if (clockText) task.clockText = clockText;
    if (window) {
      task.windowStart = window.start;
      task.windowEnd = window.end;
    }
    if (input.sessionId && !perRun && !perDay) task.sessionId = input.sessionId;
    if (perRun) task.sessionPerRun = true;
    if (perDay) task.sessionPerDay = true;
    if (input.model) task.model = input.model;
    if (input.groupCode) task.groupCode = input.groupCode;
    if (input.tag) task.tag = input.tag;
    if (typeof input.maxHistoryRounds === "number" && input.maxHistoryRounds >= 0) task.maxHistoryRounds = Math.floor(input.maxHistoryRounds);
    const archive = input.autoArchiveDays !== undefined ? normaliseArchiveDays(input.autoArchiveDays) : perRun || perDay ? DEFAULT_ARCHIVE_DAYS : undefined;
    if (archive) task.autoArchiveDays = archive;
    task.nextFireAt = task.fireImmediately ? moveIntoWindow(now, window) : nextFireOf(task, now);
    let first = false;
    await this.mutate((tasks) => {
      if (tasks.filter((t) => t.status === "active").length >= MAX_ACTIVE_TASKS) {
        throw new ScheduleError(
          `Active scheduled tasks have reached the limit (${MAX_ACTIVE_TASKS}). Delete ones you no longer need with scheduler action=delete before creating more.`,
        );
      }
      first = tasks.length === 0;
      tasks.push(task);
    }, true);
    this.arm();
    if (first) this.deps.onFirstCreate?.();
    return structuredClone(task) as ScheduledTask;
  }

  async deleteTask(id: string): Promise<void> {
    await this.initialise();
    await this.mutate((tasks) => {
      this.find(tasks, id);
      tasks.splice(tasks.findIndex((t) => t.id === id), 1);
    }, true);
    this.arm();
  }

  async pauseTask(id: string, reason: StopReason = "user"): Promise<ScheduledTask> {
    await this.initialise();
    const task = await this.mutate((tasks) => {
      const t = this.find(tasks, id);
      this.stop(t, "paused", reason);
      return structuredClone(t) as ScheduledTask;
    }, true);
    this.arm();
    return task;
  }

  async resumeTask(id: string): Promise<ScheduledTask> {
    await this.initialise();
    const now = this.clock.now();
    const task = await this.mutate((tasks) => {
      const t = this.find(tasks, id);
      if (t.clockText) parseClock(t.clockText);
      t.status = "active";
      delete t.stopReason;
      if (t.expiresAt !== null && t.expiresAt <= now) t.expiresAt = now + DEFAULT_EXPIRY_MS;
      t.nextFireAt = nextFireOf(t, now);
      return structuredClone(t) as ScheduledTask;
    }, true);
    this.arm();
    return task;
  }

  async updateTask(id: string, changes: TaskChanges): Promise<ScheduledTask> {
    await this.initialise();
    const now = this.clock.now();
    let archiveChanged = false;
    const task = await this.mutate((tasks) => {
      const t = this.find(tasks, id);
      archiveChanged = applyChanges(t, changes, now);
      return structuredClone(t) as ScheduledTask;
    }, true);
    this.arm();
    if (archiveChanged) this.deps.archive?.(task, "changed");
    return task;
  }

  // "Run now": resolves once the run has started.
  async runTaskNow(id: string): Promise<void> {
    await this.initialise();
    if (!this.tasks.some((t) => t.id === id)) throw new ScheduleError(`Task ${id} not found`);
    if (this.runningTasks.has(id)) throw new ScheduleError("This task is running; wait for it to finish and try again");
    const begun = await this.begin(id, "manual");
    if (!begun) throw new ScheduleError("This task is running; wait for it to finish and try again");
    this.track(this.run(id, "manual", begun));
  }
}

// Lays the changes over a task; returns whether `autoArchiveDays` changed.
function applyChanges(t: ScheduledTask, c: TaskChanges, now: number): boolean {
  const has = (k: keyof TaskChanges) => Object.prototype.hasOwnProperty.call(c, k) && c[k] !== undefined;
  let rescheduled = false;
  if (has("name")) {
    const name = normaliseName(c.name);
    if (name) t.name = name;
    else delete t.name;
  }
  if (has("prompt")) {
    const prompt = String(c.prompt).trim();
    if (!prompt) throw new ScheduleError("prompt must not be empty: it is the instruction executed on every trigger and must make sense on its own.");
    t.prompt = prompt;
  }
  const setsWindow = has("windowStart") || has("windowEnd");
  if (c.clockText === null) {
    if (!has("intervalMs") && !has("intervalText")) {
      throw new ScheduleError("Switching back to an interval schedule requires an interval (this task was clock-based, so there is none to reuse).");
    }
    delete t.clockText;
    rescheduled = true;
  } else if (has("clockText")) {
    if (setsWindow && (c.windowStart || c.windowEnd)) throw new ScheduleError("A clock-based task cannot have a window (its times are already exact); pick one.");
    t.clockText = parseClock(String(c.clockText)).text;
    t.intervalMs = 0;
    t.intervalText = "";
    delete t.windowStart;
    delete t.windowEnd;
    rescheduled = true;
  }
  if (has("intervalMs") || has("intervalText")) {
    if (t.clockText && c.clockText !== null) {
      throw new ScheduleError("This task is clock-based (fires on a timetable). To fire on an interval instead, replace the whole schedule with an interval form.");
    }
    const parsed = c.intervalText ? parseInterval(c.intervalText) : null;
    const ms = parsed?.ms ?? num(c.intervalMs, 0);
    if (!(ms > 0)) throw new ScheduleError("Interval must be greater than 0.");
    t.intervalMs = ms;
    t.intervalText = parsed?.text ?? c.intervalText ?? "";
    rescheduled = true;
  }
  if (setsWindow && !has("clockText")) {
    const start = c.windowStart === null ? undefined : (c.windowStart ?? t.windowStart);
    const end = c.windowEnd === null ? undefined : (c.windowEnd ?? t.windowEnd);
    const w = validateWindow(start, end);
    if (w && t.clockText) throw new ScheduleError("A clock-based task cannot have a window (its times are already exact); pick one.");
    if (w) {
      t.windowStart = w.start;
      t.windowEnd = w.end;
    } else {
      delete t.windowStart;
      delete t.windowEnd;
    }
    rescheduled = true;
  } else if (c.windowStart === null && c.windowEnd === null) {
    delete t.windowStart;
    delete t.windowEnd;
    rescheduled = true;
  }
  if (has("recurring")) t.recurring = c.recurring === true;
  if (has("durable")) t.durable = c.durable === true;
  if (c.model === null) {
    delete t.model;
    if (!has("groupCode")) delete t.groupCode;
  } else if (has("model")) {
    t.model = String(c.model);
  }
  if (c.groupCode === null) delete t.groupCode;
  else if (has("groupCode")) t.groupCode = String(c.groupCode);
  if (c.tag === null) delete t.tag;
  else if (has("tag")) t.tag = String(c.tag);
  if (c.sessionPerDay === true) {
    t.sessionPerDay = true;
    delete t.sessionPerRun;
  } else if (c.sessionPerDay === false) delete t.sessionPerDay;
  if (c.sessionPerRun === true) {
    t.sessionPerRun = true;
    delete t.sessionPerDay;
  } else if (c.sessionPerRun === false) delete t.sessionPerRun;
  if (c.sessionId === null) delete t.sessionId;
  else if (has("sessionId") && c.sessionId !== t.sessionId) {
    t.sessionId = String(c.sessionId);
    delete t.lastSessionId;
  }
  if (c.maxHistoryRounds === null) delete t.maxHistoryRounds;
  else if (has("maxHistoryRounds") && Number(c.maxHistoryRounds) >= 0) t.maxHistoryRounds = Math.floor(Number(c.maxHistoryRounds));
  let archiveChanged = false;
  if (has("autoArchiveDays") || c.autoArchiveDays === null) {
    const next = c.autoArchiveDays === null ? undefined : normaliseArchiveDays(c.autoArchiveDays);
    archiveChanged = next !== t.autoArchiveDays;
    if (next) t.autoArchiveDays = next;
    else delete t.autoArchiveDays;
  }
  if (c.expiresInMs === null) t.expiresAt = null;
  else if (has("expiresInMs")) t.expiresAt = now + Number(c.expiresInMs);
  if (rescheduled && t.status === "active") t.nextFireAt = nextFireOf(t, now);
  return archiveChanged;
}

export { isClockText };
