// The scheduler's schedule forms and its engine on a fake clock: timetables and windows, the
// timer and runs, statistics, what a restart settles, and saves that fail.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { describeTask } from "./describe";
import { INTERRUPTED_ERROR, MAX_TICK_MS, SchedulerEngine, type SchedulerDocIO } from "./engine";
import { inWindow, moveIntoWindow, nextClockFire, parseClock, parseExpiry, parseInterval } from "./schedule";
import type { RunResult, ScheduledTask, SchedulerDocument, TaskRunner } from "./types";

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const show = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

describe("interval and expiry texts", () => {
  it.each([
    ["1d", 86_400_000, "1d"],
    ["5M", 300_000, "5m"],
    [" 2 h", 7_200_000, "2h"],
    ["60s", 60_000, "60s"],
  ])("%s is accepted", (text, ms, canonical) => {
    expect(parseInterval(text)).toEqual({ ms, text: canonical });
  });

  it.each([
    ["30s", /at least 60s \(got 30s\)/],
    ["0m", /greater than 0/],
    ["every 5 minutes", /Unrecognized interval "every 5 minutes"/],
    ["5w", /Only <number><s\|m\|h\|d>/],
  ])("%s is refused", (text, message) => {
    expect(() => parseInterval(text)).toThrow(message);
  });

  it.each([
    ["never", null],
    ["none", null],
    ["0", null],
    ["永不", null],
    ["30d", 30 * 86_400_000],
  ])("expiry %s", (text, ms) => {
    expect(parseExpiry(text)).toBe(ms);
  });

  it("an unreadable expiry names the accepted forms", () => {
    expect(() => parseExpiry("soon")).toThrow('Unrecognized expiry "soon". Accepts <number><s|m|h|d> (e.g. 30d), or never for no expiry.');
  });
});

describe("clock schedules", () => {
  it.each([
    ["DAILY@8:00,07:30,8:00", "daily@07:30,08:00"],
    ["weekly@mon-fri 9:00", "weekly@mon,tue,wed,thu,fri 09:00"],
    ["weekly@fri-mon 09:00", "weekly@mon,fri,sat,sun 09:00"],
    ["monthly@15,1 08:00", "monthly@1,15 08:00"],
  ])("%s is stored as %s", (text, canonical) => {
    expect(parseClock(text).text).toBe(canonical);
  });

  it.each([
    ["weekly@09:00", /weekly needs two parts/],
    ["monthly@1", /monthly needs two parts/],
    ["weekly@1 09:00", /no numbers: the 0=Sunday and 1=Monday/],
    ["daily@24:00", /Invalid time "24:00"/],
    ["daily@8:60", /Invalid time/],
    ["monthly@32 08:00", /1-31/],
    ["hourly@5", /Unrecognized clock schedule/],
  ])("%s is refused", (text, message) => {
    expect(() => parseClock(text)).toThrow(message);
  });

  it("a monthly day 31 fires on 30 April and on the last day of February", () => {
    const spec = parseClock("monthly@31 08:00");
    expect(show(nextClockFire(spec, at(2026, 4, 2)))).toBe("2026-4-30 08:00");
    expect(show(nextClockFire(spec, at(2026, 2, 1)))).toBe("2026-2-28 08:00");
    expect(show(nextClockFire(spec, at(2028, 2, 1)))).toBe("2028-2-29 08:00");
  });

  it("a weekly range from Friday to Monday fires on each of those days and skips the rest", () => {
    const spec = parseClock("weekly@fri-mon 09:00");
    // 2026-12-17 is a Thursday.
    let t = at(2026, 12, 17, 10);
    const fires: number[] = [];
    for (let i = 0; i < 5; i++) fires.push((t = nextClockFire(spec, t)));
    expect(fires.map((f) => new Date(f).getDay())).toEqual([5, 6, 0, 1, 5]);
    expect(fires.map(show)[0]).toBe("2026-12-18 09:00");
  });

  it("the next fire is strictly later than the moment, the same day when a time is left", () => {
    const spec = parseClock("daily@08:00,18:00");
    expect(show(nextClockFire(spec, at(2026, 12, 18, 8)))).toBe("2026-12-18 18:00");
    expect(show(nextClockFire(spec, at(2026, 12, 18, 18, 1)))).toBe("2026-12-19 08:00");
  });
});

describe("active hours", () => {
  const w = { start: "22:00", end: "06:00" };
  it.each([
    [at(2026, 12, 18, 23, 30), true],
    [at(2026, 12, 18, 5, 0), true],
    [at(2026, 12, 18, 6, 0), true],
    [at(2026, 12, 18, 12, 0), false],
  ])("across midnight, %s inside: %s", (moment, inside) => {
    expect(inWindow(moment, w)).toBe(inside);
  });

  it("a fire outside the window moves to its next start", () => {
    expect(show(moveIntoWindow(at(2026, 12, 18, 12), w))).toBe("2026-12-18 22:00");
    expect(show(moveIntoWindow(at(2026, 12, 18, 19), { start: "09:00", end: "18:00" }))).toBe("2026-12-19 09:00");
    expect(moveIntoWindow(at(2026, 12, 18, 23, 30), w)).toBe(at(2026, 12, 18, 23, 30));
  });
});

// A document kept in memory; `fail` makes the next saves reject.
function memoryIO(initial: unknown = null): SchedulerDocIO & { doc: unknown; fail: boolean; saves: number } {
  const io = {
    doc: initial,
    fail: false,
    saves: 0,
    load: async () => structuredClone(io.doc),
    save: async (doc: SchedulerDocument) => {
      if (io.fail) throw new Error("disk full");
      io.saves++;
      io.doc = structuredClone(doc);
    },
  };
  return io;
}

let counter = 0;
const ids = () => String(++counter).padStart(8, "0");

function engineWith(io: SchedulerDocIO, runner?: TaskRunner, archive?: (t: ScheduledTask) => void) {
  const engine = new SchedulerEngine({ io, random: ids, archive });
  if (runner) engine.setRunner(runner);
  return engine;
}

const okRunner = (result: RunResult = { sessionId: "s-1", summary: "done", credits: 2 }): TaskRunner & { calls: ScheduledTask[] } => {
  const calls: ScheduledTask[] = [];
  const run = (async (task: ScheduledTask, o: { onSession(id: string): void }) => {
    calls.push(task);
    o.onSession(result.sessionId ?? "s-1");
    return result;
  }) as unknown as TaskRunner & { calls: ScheduledTask[] };
  run.calls = calls;
  return run;
};

const stored = (io: { doc: unknown }) => (io.doc as SchedulerDocument).tasks;

describe("the engine", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(at(2026, 12, 18, 12));
  });
  afterEach(() => vi.useRealTimers());

  it("fires an interval task at its time, records the run and its statistics, and arms the next", async () => {
    const io = memoryIO();
    const runner = okRunner();
    const engine = engineWith(io, runner);
    await engine.initialise();
    const task = await engine.createTask({ prompt: "check mail", name: "  Mail   check ", intervalText: "5m" });
    expect(task.name).toBe("Mail check");
    expect(task.nextFireAt).toBe(Date.now() + 300_000);
    expect(task.expiresAt).toBe(Date.now() + 7 * 86_400_000);
    await vi.advanceTimersByTimeAsync(299_000);
    expect(runner.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    await engine.settled();
    expect(runner.calls).toHaveLength(1);
    const [saved] = stored(io);
    expect(saved.runs[0]).toMatchObject({ trigger: "schedule", status: "ok", sessionId: "s-1", summary: "done", credits: 2 });
    expect(saved).toMatchObject({ fireCount: 1, lastSessionId: "s-1", nextFireAt: at(2026, 12, 18, 12, 10) });
    expect(saved.stats).toMatchObject({ runs: 1, ok: 1, credits: 2, credited: 1, consecutiveErrors: 0 });
    await vi.advanceTimersByTimeAsync(300_000);
    await engine.settled();
    expect(runner.calls).toHaveLength(2);
    engine.dispose();
  });

  it("never waits longer than a minute between checks", async () => {
    const io = memoryIO();
    const engine = engineWith(io, okRunner());
    await engine.initialise();
    await engine.createTask({ prompt: "p", intervalText: "1d" });
    expect(vi.getTimerCount()).toBe(1);
    const spy = vi.spyOn(globalThis, "setTimeout");
    await vi.advanceTimersByTimeAsync(MAX_TICK_MS);
    expect(spy.mock.calls.some(([, ms]) => ms === MAX_TICK_MS)).toBe(true);
    engine.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a failed run counts as an error and two in a row are reported", async () => {
    const io = memoryIO();
    const engine = engineWith(io, async () => ({ error: "model down" }));
    await engine.initialise();
    const task = await engine.createTask({ prompt: "p", intervalText: "1m" });
    await vi.advanceTimersByTimeAsync(120_000);
    await engine.settled();
    const [saved] = stored(io);
    expect(saved.stats).toMatchObject({ runs: 2, error: 2, consecutiveErrors: 2 });
    expect(saved.lastError).toBe("model down");
    expect(describeTask(saved)).toContain("**2 failures in a row**");
    expect(task.id).toBe(saved.id);
    engine.dispose();
  });

  it("a one-shot task whose run was skipped fires again later", async () => {
    const io = memoryIO();
    let busy = true;
    const engine = engineWith(io, async () => (busy ? { sessionId: "s", skipped: "The previous run is still going; this one was skipped" } : { sessionId: "s", summary: "ok" }));
    await engine.initialise();
    await engine.createTask({ prompt: "p", intervalText: "1m", recurring: false });
    await vi.advanceTimersByTimeAsync(60_000);
    await engine.settled();
    expect(stored(io)[0]).toMatchObject({ status: "active" });
    expect(stored(io)[0].runs[0].status).toBe("skipped");
    busy = false;
    await vi.advanceTimersByTimeAsync(60_000);
    await engine.settled();
    expect(stored(io)[0]).toMatchObject({ status: "done", stopReason: "completed", fireCount: 2 });
    expect(stored(io)[0].stats).toMatchObject({ skipped: 1, ok: 1 });
    engine.dispose();
  });

  it("a task never has two runs at once, and Run now says so", async () => {
    const io = memoryIO();
    let release: (r: RunResult) => void = () => undefined;
    const runner = vi.fn(() => new Promise<RunResult>((r) => (release = r)));
    const engine = engineWith(io, runner);
    await engine.initialise();
    const task = await engine.createTask({ prompt: "p", intervalText: "1m" });
    await engine.runTaskNow(task.id);
    await expect(engine.runTaskNow(task.id)).rejects.toThrow("This task is running; wait for it to finish and try again");
    // An overdue task whose run is under way does not spin the timer.
    const timers = vi.spyOn(globalThis, "setTimeout");
    await vi.advanceTimersByTimeAsync(180_000);
    expect(runner).toHaveBeenCalledTimes(1);
    expect(timers.mock.calls.length).toBeLessThan(10);
    const seen: boolean[] = [];
    engine.subscribe(() => seen.push(engine.isRunning(task.id)));
    release({ summary: "x" });
    await engine.settled();
    // Listeners hear of the finished run with the task already idle.
    expect(seen.at(-1)).toBe(false);
    expect(stored(io)[0].runs[0]).toMatchObject({ trigger: "manual", status: "ok" });
    await expect(engine.runTaskNow("task-none")).rejects.toThrow("Task task-none not found");
    engine.dispose();
  });

  it("defers a fire outside the window to the window's start", async () => {
    const io = memoryIO();
    const runner = okRunner();
    const engine = engineWith(io, runner);
    await engine.initialise();
    const task = await engine.createTask({ prompt: "p", intervalText: "1h", windowStart: "22:00", windowEnd: "06:00" });
    expect(show(task.nextFireAt)).toBe("2026-12-18 22:00");
    await vi.advanceTimersByTimeAsync(10 * 3_600_000);
    await engine.settled();
    expect(runner.calls).toHaveLength(1);
    expect(show(stored(io)[0].runs[0].startedAt)).toBe("2026-12-18 22:00");
    engine.dispose();
  });

  it("an expired task pauses instead of firing", async () => {
    const io = memoryIO();
    const runner = okRunner();
    const engine = engineWith(io, runner);
    await engine.initialise();
    await engine.createTask({ prompt: "p", intervalText: "2h", expiresInMs: 3_600_000 });
    await vi.advanceTimersByTimeAsync(2 * 3_600_000);
    await engine.settled();
    expect(runner.calls).toHaveLength(0);
    expect(stored(io)[0]).toMatchObject({ status: "paused", stopReason: "expired" });
    const resumed = await engine.resumeTask(stored(io)[0].id);
    expect(resumed.expiresAt).toBe(Date.now() + 7 * 86_400_000);
    engine.dispose();
  });

  it("refuses the 51st active task and a clock schedule with a window", async () => {
    const io = memoryIO();
    const engine = engineWith(io);
    await engine.initialise();
    for (let i = 0; i < 50; i++) await engine.createTask({ prompt: `p${i}`, intervalText: "1d" });
    await expect(engine.createTask({ prompt: "one more", intervalText: "1d" })).rejects.toThrow("Active scheduled tasks have reached the limit (50).");
    expect(stored(io)).toHaveLength(50);
    await engine.pauseTask(stored(io)[0].id);
    await expect(engine.createTask({ prompt: "now fits", intervalText: "1d" })).resolves.toBeTruthy();
    await expect(engine.createTask({ prompt: "p", clockText: "daily@08:00", windowStart: "09:00", windowEnd: "10:00" })).rejects.toThrow(
      "cannot be combined with a window",
    );
    engine.dispose();
  });

  it("a save that fails rejects the operation and leaves the earlier state in memory and on disk", async () => {
    const io = memoryIO();
    const engine = engineWith(io);
    await engine.initialise();
    const task = await engine.createTask({ prompt: "keep", intervalText: "1h" });
    io.fail = true;
    await expect(engine.updateTask(task.id, { prompt: "lost?" })).rejects.toThrow("could not be saved: disk full");
    await expect(engine.createTask({ prompt: "second", intervalText: "1h" })).rejects.toThrow("disk full");
    expect(engine.list().map((t) => t.prompt)).toEqual(["keep"]);
    io.fail = false;
    await engine.updateTask(task.id, { prompt: "changed" });
    expect(stored(io).map((t) => t.prompt)).toEqual(["changed"]);
    engine.dispose();
  });

  it("concurrent edits all land, one after another", async () => {
    const io = memoryIO();
    const engine = engineWith(io);
    await engine.initialise();
    const made = await Promise.all(Array.from({ length: 8 }, (_, i) => engine.createTask({ prompt: `p${i}`, intervalText: "1h" })));
    await Promise.all(made.map((t, i) => engine.updateTask(t.id, { name: `n${i}` })));
    expect(stored(io).map((t) => t.name).sort()).toEqual(["n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"]);
    engine.dispose();
  });

  it.each([
    ["a clock task back to an interval without one", { clockText: null }, "requires an interval"],
    ["an interval given to a clock task", { intervalText: "5m" }, "This task is clock-based"],
    ["a window in the same change as a clock", { clockText: "daily@09:00", windowStart: "10:00", windowEnd: "11:00" }, "cannot have a window"],
  ])("update refuses %s", async (_name, changes, message) => {
    const io = memoryIO();
    const engine = engineWith(io);
    await engine.initialise();
    const task = await engine.createTask({ prompt: "p", clockText: "daily@08:00" });
    await expect(engine.updateTask(task.id, changes)).rejects.toThrow(message);
    engine.dispose();
  });

  it("update switches schedules, clears a model and calls the archiving for a changed archive", async () => {
    const io = memoryIO();
    const archived: string[] = [];
    const engine = engineWith(io, undefined, (t) => archived.push(t.id));
    await engine.initialise();
    const task = await engine.createTask({ prompt: "p", intervalText: "1h", model: "m-a", groupCode: "default", sessionPerRun: true });
    expect(task.autoArchiveDays).toBe(7);
    const clock = await engine.updateTask(task.id, { clockText: "daily@8:00", model: null, sessionPerDay: true, autoArchiveDays: 3 });
    expect(clock).toMatchObject({ clockText: "daily@08:00", intervalMs: 0, sessionPerDay: true, autoArchiveDays: 3 });
    expect(clock.model).toBeUndefined();
    expect(clock.groupCode).toBeUndefined();
    expect(clock.sessionPerRun).toBeUndefined();
    expect(show(clock.nextFireAt)).toBe("2026-12-19 08:00");
    expect(archived).toEqual([task.id]);
    const back = await engine.updateTask(task.id, { clockText: null, intervalText: "2h" });
    expect(back.clockText).toBeUndefined();
    expect(back.nextFireAt).toBe(Date.now() + 7_200_000);
    engine.dispose();
  });
});

describe("a restart", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(at(2026, 12, 18, 12));
  });
  afterEach(() => vi.useRealTimers());

  const base = (over: Partial<ScheduledTask>): ScheduledTask => ({
    id: "task-x",
    prompt: "p",
    intervalMs: 3_600_000,
    intervalText: "1h",
    recurring: true,
    fireImmediately: false,
    durable: true,
    status: "active",
    expiresAt: null,
    createdAt: 0,
    nextFireAt: at(2026, 12, 18, 13),
    fireCount: 0,
    runs: [],
    stats: { runs: 0, ok: 0, error: 0, skipped: 0, interrupted: 0, credits: 0, credited: 0, durationMs: 0, timed: 0, consecutiveErrors: 0 },
    ...over,
  });

  it("marks a run left running as interrupted and fires the overdue task 5 s later", async () => {
    const io = memoryIO({
      schemaVersion: 1,
      tasks: [base({ nextFireAt: at(2026, 12, 18, 9), runs: [{ id: "run-old", trigger: "schedule", startedAt: at(2026, 12, 18, 8), status: "running" }] })],
    });
    const runner = okRunner();
    const engine = engineWith(io, runner);
    await engine.initialise();
    expect(stored(io)[0].runs[0]).toMatchObject({ status: "interrupted", error: INTERRUPTED_ERROR });
    expect(stored(io)[0].stats).toMatchObject({ runs: 1, interrupted: 1 });
    expect(stored(io)[0].nextFireAt).toBe(Date.now() + 5_000);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(runner.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await engine.settled();
    expect(runner.calls).toHaveLength(1);
    expect(stored(io)[0].runs.map((r) => r.status)).toEqual(["ok", "interrupted"]);
    engine.dispose();
  });

  it.each([
    ["a task for this app run only ends", { durable: false }, { status: "done", stopReason: "completed" }],
    ["an expired task pauses", { expiresAt: at(2026, 12, 18, 11) }, { status: "paused", stopReason: "expired" }],
    ["an unreadable clock pauses with the reason", { clockText: "daily@25:00" }, { status: "paused", stopReason: "error" }],
  ])("%s", async (_name, over, expected) => {
    const io = memoryIO({ schemaVersion: 1, tasks: [base(over as Partial<ScheduledTask>)] });
    const engine = engineWith(io, okRunner());
    await engine.initialise();
    expect(stored(io)[0]).toMatchObject(expected);
    engine.dispose();
  });

  it("rebuilds missing statistics from the runs and drops unreadable entries", async () => {
    const runs = [
      { id: "run-2", trigger: "schedule", startedAt: 2000, finishedAt: 3000, status: "error", credits: 1 },
      { id: "run-1", trigger: "manual", startedAt: 1000, finishedAt: 1500, status: "ok", credits: 2 },
    ];
    const io = memoryIO({ schemaVersion: 1, tasks: [{ ...base({}), stats: undefined, runs }, { nope: true }, "x"] });
    const engine = engineWith(io);
    await engine.initialise();
    const [t] = engine.list();
    expect(engine.list()).toHaveLength(1);
    expect(t.stats).toMatchObject({ runs: 2, ok: 1, error: 1, credits: 3, credited: 2, durationMs: 1500, timed: 2, consecutiveErrors: 1, lastOkAt: 1500 });
    engine.dispose();
  });

  it("an unreadable document starts empty", async () => {
    const io = memoryIO();
    io.load = async () => {
      throw new Error("broken");
    };
    const engine = engineWith(io);
    await engine.initialise();
    expect(engine.list()).toEqual([]);
    engine.dispose();
  });
});

describe("the agent's description", () => {
  it("reads the schedule, state and modes in English", () => {
    const task: ScheduledTask = {
      id: "task-a", name: "Report", prompt: "write the report", intervalMs: 0, intervalText: "", clockText: "weekly@mon,tue,wed,thu,fri 09:00",
      recurring: true, fireImmediately: false, durable: true, status: "paused", stopReason: "user", expiresAt: null, createdAt: 0, nextFireAt: 0,
      fireCount: 3, runs: [], sessionPerDay: true, model: "m-a", groupCode: "default",
      stats: { runs: 3, ok: 2, error: 1, skipped: 0, interrupted: 0, credits: 0, credited: 0, durationMs: 0, timed: 0, consecutiveErrors: 0 },
    };
    const text = describeTask(task, { runs: 20 });
    expect(text.split("\n")[0]).toBe(
      'task-a "Report" · weekdays at 09:00 · paused (stopped by the user) · fired 3 times · never expires · survives client restarts · pinned model m-a (group default) · new session each day (that day\'s runs continue in it)',
    );
    expect(text).toContain("  prompt: write the report");
    expect(text).toContain("2 succeeded / 1 failed / 0 skipped");
    expect(text).toContain("  runs: none recorded yet");
    expect(describeTask({ ...task, clockText: "monthly@1,2,3,11,22 08:00", recurring: false })).toContain(
      "on the 1st, 2nd, 3rd, 11th, 22nd of every month at 08:00 (runs once, then ends)",
    );
    expect(describeTask({ ...task, clockText: undefined, intervalText: "2h", windowStart: "22:00", windowEnd: "06:00" })).toContain(
      "every 2 hours (only within 22:00–06:00 daily (across midnight))",
    );
  });
});
