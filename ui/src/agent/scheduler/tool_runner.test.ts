// The scheduler tool over a real engine (its checks, the approval it asks, its answers), the
// runner's choice of conversation and its outcome through a dispatch channel, and the inbox
// notice a finished run leaves.
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { ChatMessage, TurnContext } from "../chat/types";
import type { ActionRequest } from "../approvals";
import type { ToolRunContext } from "../pipeline/run";
import { initI18n } from "../../i18n";
import { DocumentFile } from "../../stores/document_file";
import { DEFAULT_PREFS, Inbox } from "../../stores/inbox";
import { runNoticeItem, startScheduler } from "../../shell/hosts/scheduler_host";
import { traySources } from "../../shell/tray/tray_sources";
import { railBadges } from "../../stores/rail_badges";
import { SchedulerEngine, type SchedulerDocIO } from "./engine";
import { BUSY_SKIP, conversationFor, NO_CHANNEL, NO_MODEL, scheduledRunner, type DispatchChannel, type RunNotice } from "./runner";
import { SCHEDULE_KIND, schedulerTool } from "./tool";
import type { ScheduledTask, SchedulerDocument } from "./types";

function memoryIO(): SchedulerDocIO & { doc: SchedulerDocument | null } {
  const io = {
    doc: null as SchedulerDocument | null,
    load: async () => io.doc,
    save: async (doc: SchedulerDocument) => {
      io.doc = structuredClone(doc);
    },
  };
  return io;
}

const ctx: ToolRunContext = { sessionId: "conv-1", toolCallId: "call-1", offeredTools: [], model: "m-a", group: "default" };

function rig(answer = true) {
  const engine = new SchedulerEngine({ io: memoryIO() });
  const asked: ActionRequest[] = [];
  const tool = schedulerTool({
    engine: () => engine,
    requestAction: async (r) => {
      asked.push(r);
      return answer;
    },
    groups: async () => [{ code: "default", models: ["m-a", "m-b"] }],
  });
  return { engine, asked, tool, run: (args: Record<string, unknown>) => tool(args, ctx) };
}

describe("the scheduler tool", () => {
  it.each([
    [{ action: "explode" }, "bad_action", 'Unknown action "explode". Use one of: create / update / list / pause / resume / delete.'],
    [{ action: "create", name: "n", interval: "5m" }, "missing_prompt", "prompt must not be empty"],
    [{ action: "create", prompt: "p", interval: "5m" }, "missing_name", "name must not be empty"],
    [{ action: "create", prompt: "p", name: "n", interval: "30s" }, "bad_interval", "Interval must be at least 60s (got 30s)"],
    [{ action: "create", prompt: "p", name: "n", interval: "soon" }, "bad_interval", "daily@08:00, weekly@mon 09:00, monthly@1 08:00"],
    [{ action: "create", prompt: "p", name: "n", interval: "5m", session: "weekly" }, "bad_session_mode", "per_run"],
    [{ action: "create", prompt: "p", name: "n", interval: "5m", window: "9-5" }, "bad_window", "window must be two times"],
    [{ action: "create", prompt: "p", name: "n", interval: "daily@08:00", window: "09:00-10:00" }, "window_with_clock", "windows belong to interval schedules only"],
    [{ action: "create", prompt: "p", name: "n", interval: "5m", history_rounds: -1 }, "bad_history_rounds", "history_rounds"],
    [{ action: "create", prompt: "p", name: "n", interval: "5m", archive_after_days: "often" }, "bad_archive_days", "archive_after_days"],
    [{ action: "create", prompt: "p", name: "n", interval: "5m", group: "vip" }, "unknown_group", 'No available group "vip". Available: default.'],
    [{ action: "create", prompt: "p", name: "n", interval: "5m", model: "m-z" }, "model_not_in_group", 'Group default has no model "m-z". Available in this group: m-a, m-b'],
    [{ action: "pause" }, "missing_id", "Provide the task id (find it with scheduler action=list first)"],
    [{ action: "delete", id: "task-zz" }, "not_found", "No task task-zz"],
  ])("refuses %j with %s", async (args, error, content) => {
    const { run, asked, engine } = rig();
    const result = await run(args);
    expect(result).toMatchObject({ ok: false, error });
    expect(result.content).toContain(content);
    expect(asked).toHaveLength(0);
    expect(engine.list()).toHaveLength(0);
  });

  it("creates a task only after the approval, bound to the calling conversation", async () => {
    const { run, asked, engine } = rig();
    const result = await run({ action: "create", prompt: "summarise the news", name: "News", interval: "2h", window: "09:00–18:00", history_rounds: 0 });
    expect(result.ok).toBe(true);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ kind: SCHEDULE_KIND, sessionId: "conv-1", toolId: "call-1", detail: "summarise the news" });
    const [task] = engine.list();
    expect(task).toMatchObject({ name: "News", sessionId: "conv-1", intervalText: "2h", windowStart: "09:00", windowEnd: "18:00", maxHistoryRounds: 0 });
    expect(result.content).toMatch(/^Created scheduled task task-\w+ "News": every 2 hours/);
    expect(result.content).toContain("fires only within 09:00–18:00");
    expect(result.content).toContain("Runs continue in the current session.");
    expect(result.content).toContain("Each trigger carries no session history");
    expect(result.content).toContain("Model follows the current settings");
  });

  it("a declined approval creates nothing", async () => {
    const { run, engine } = rig(false);
    const result = await run({ action: "create", prompt: "p", name: "n", interval: "1d" });
    expect(result).toMatchObject({ ok: false, error: "rejected" });
    expect(engine.list()).toHaveLength(0);
  });

  it("per-run tasks archive after 7 days and never expire on request", async () => {
    const { run, engine } = rig();
    await run({ action: "create", prompt: "p", name: "n", interval: "weekly@mon-fri 09:00", session: "per_run", expires_in: "never", model: "m-b" });
    expect(engine.list()[0]).toMatchObject({ sessionPerRun: true, autoArchiveDays: 7, expiresAt: null, model: "m-b", groupCode: "default", clockText: "weekly@mon,tue,wed,thu,fri 09:00" });
    expect(engine.list()[0].sessionId).toBeUndefined();
  });

  it("update asks again, changes the fields given and describes the task", async () => {
    const { run, asked, engine } = rig();
    await run({ action: "create", prompt: "p", name: "n", interval: "1h" });
    const id = engine.list()[0].id;
    expect(await run({ action: "update", id })).toMatchObject({ ok: false, error: "empty_patch" });
    const result = await run({ action: "update", id, interval: "daily@07:00", model: "auto", name: "Morning" });
    expect(result.ok).toBe(true);
    expect(asked).toHaveLength(2);
    expect(result.content).toMatch(new RegExp(`^Updated ${id} \\(run history and session unchanged\\). It is now:\\n${id} "Morning" · every day at 07:00`));
  });

  it("lists, pauses, resumes (with approval) and deletes", async () => {
    const { run, asked, engine } = rig();
    expect((await run({ action: "list" })).content).toBe("No scheduled tasks.");
    await run({ action: "create", prompt: "p", name: "n", interval: "1h" });
    const id = engine.list()[0].id;
    expect((await run({ action: "pause", id })).content).toBe(`Paused ${id}; it can be resumed later.`);
    const listed = (await run({ action: "list" })).content;
    expect(listed).toContain("Active (0):");
    expect(listed).toContain(`Inactive (1):\n- ${id} "n"`);
    expect((await run({ action: "list", id })).content).toContain("  runs: none recorded yet");
    expect((await run({ action: "resume", id })).content).toMatch(new RegExp(`^Resumed ${id}; next trigger \\d{4}-`));
    expect(asked.map((a) => a.title)).toEqual(['Schedule "n" (1h)', 'Resume scheduled task "n"']);
    expect((await run({ action: "delete", id })).content).toBe(`Deleted scheduled task ${id}.`);
    expect(engine.list()).toHaveLength(0);
  });
});

const task = (over: Partial<ScheduledTask> = {}): ScheduledTask => ({
  id: "task-abc", prompt: "do it", name: "Daily", intervalMs: 60_000, intervalText: "1m", recurring: true, fireImmediately: false, durable: true,
  status: "active", expiresAt: null, createdAt: 0, nextFireAt: 0, fireCount: 0, runs: [],
  stats: { runs: 0, ok: 0, error: 0, skipped: 0, interrupted: 0, credits: 0, credited: 0, durationMs: 0, timed: 0, consecutiveErrors: 0 },
  ...over,
});

// A channel whose turns answer at once with `answer`.
function channel(answer: Partial<ChatMessage>, busy = false) {
  const sent: Array<{ id: string; question: string; context: TurnContext }> = [];
  const ch: DispatchChannel = {
    isBusy: () => busy,
    hydrate: async () => undefined,
    send: async (id, question, context) => {
      sent.push({ id, question, context });
      return true;
    },
    whenIdle: async () => undefined,
    lastAnswer: () => ({ key: "a", role: "assistant", content: "", status: "done", timestamp: 0, ...answer }),
  };
  return { ch, sent };
}

describe("the runner", () => {
  it.each([
    [{ sessionPerRun: true }, /^sched-task-abc-xxxxxx$/],
    [{ sessionPerDay: true }, /^sched-task-abc-d20261218$/],
    [{ sessionId: "conv-9", lastSessionId: "conv-8" }, /^conv-9$/],
    [{ lastSessionId: "conv-8" }, /^conv-8$/],
    [{}, /^sched-task-abc-xxxxxx$/],
  ])("%j runs in the right conversation", (over, id) => {
    expect(conversationFor(task(over), new Date(2026, 11, 18, 10).getTime(), () => "xxxxxx")).toMatch(id);
  });

  it("sends the prompt unattended on the task's model and reports the answer without markup", async () => {
    const { ch, sent } = channel({
      content: "<think>hmm</think>Here is the report.\n\n<tool_use id=\"t1\" name=\"write_file\" />",
      usage: { credits: 1.5 },
      model: "m-b",
      process: { agentTools: [{ name: "write_file", status: "done", args: { path: "/w/r.md" } }], artifacts: [{ path: "/w/chart.png" }] },
    });
    const notices: RunNotice[] = [];
    const runner = scheduledRunner({ channel: () => ch, userContext: () => ({ model: "m-a", groupCode: "default" }), notify: (n) => notices.push(n), random: () => "rrrrrr" });
    const sessions: string[] = [];
    const result = await runner(task({ model: "m-b", groupCode: "g2", maxHistoryRounds: 3 }), { runId: "run-1", trigger: "schedule", onSession: (s) => sessions.push(s) });
    expect(sent).toEqual([{ id: "sched-task-abc-rrrrrr", question: "do it", context: { model: "m-b", groupCode: "g2", historyRounds: 3, unattended: true } }]);
    expect(sessions).toEqual(["sched-task-abc-rrrrrr"]);
    expect(result).toMatchObject({ sessionId: "sched-task-abc-rrrrrr", summary: "Here is the report.", credits: 1.5, model: "m-b", toolCount: 1 });
    expect(result.files).toEqual([{ path: "/w/chart.png" }, { path: "/w/r.md" }]);
    expect(notices).toEqual([{ kind: "scheduler.done", task: expect.objectContaining({ id: "task-abc" }), runId: "run-1", body: "Here is the report.", sessionId: "sched-task-abc-rrrrrr" }]);
  });

  it("skips a busy conversation without a notice, and fails without a model or a channel", async () => {
    const notices: RunNotice[] = [];
    const notify = (n: RunNotice) => notices.push(n);
    const opts = { runId: "r", trigger: "schedule" as const, onSession: () => undefined };
    const busy = scheduledRunner({ channel: () => channel({}, true).ch, userContext: () => ({ model: "m-a" }), notify });
    expect(await busy(task({ sessionId: "c" }), opts)).toEqual({ sessionId: "c", skipped: BUSY_SKIP });
    expect(notices).toHaveLength(0);
    const noModel = scheduledRunner({ channel: () => channel({}).ch, userContext: () => null, notify });
    expect(await noModel(task(), opts)).toMatchObject({ error: NO_MODEL });
    const noChannel = scheduledRunner({ channel: () => null, userContext: () => null, notify });
    expect(await noChannel(task(), opts)).toMatchObject({ error: NO_CHANNEL });
    expect(notices.map((n) => n.kind)).toEqual(["scheduler.error", "scheduler.error"]);
  });

  it("a failed turn is a run error with the turn's message", async () => {
    const { ch } = channel({ status: "error", error: { code: 500, message: "upstream broke" } });
    const notices: RunNotice[] = [];
    const runner = scheduledRunner({ channel: () => ch, userContext: () => ({ model: "m-a" }), notify: (n) => notices.push(n) });
    expect(await runner(task({ sessionId: "c" }), { runId: "r", trigger: "manual", onSession: () => undefined })).toMatchObject({ sessionId: "c", error: "upstream broke" });
    expect(notices[0]).toMatchObject({ kind: "scheduler.error", body: "upstream broke", sessionId: "c" });
  });
});

describe("the notice of a finished run", () => {
  beforeAll(() => initI18n());

  it("names the task, leads to the run's conversation and lands in the inbox unread", async () => {
    vi.useFakeTimers();
    try {
      const file = new DocumentFile<unknown[]>("n.json", "vek-agent.test.sched", () => [], "items", () => ({ kind: "web" }) as never);
      const box = new Inbox({ file, prefs: () => DEFAULT_PREFS, setTimer: () => 0, clearTimer: () => undefined });
      const engine = new SchedulerEngine({ io: memoryIO() });
      const { ch } = channel({ content: "All green." });
      const chat = {
        isBusy: ch.isBusy, load: ch.hydrate, whenIdle: ch.whenIdle,
        send: async (id: string, r: { question?: string }, c: TurnContext) => ch.send(id, r.question ?? "", c),
        messages: () => [ch.lastAnswer("x")!],
      };
      const ctxOf = { visible: false, focused: false, path: "/chat", runningTurns: 0, now: new Date() };
      const stop = startScheduler(engine, chat as never, () => ({ model: "m-a", groupCode: "default" }), (input) => box.post(input, ctxOf));
      await engine.attach();
      const made = await engine.createTask({ prompt: "check CI", name: "CI watch", intervalText: "1h", fireImmediately: true });
      await vi.advanceTimersByTimeAsync(10);
      await engine.settled();
      const [item] = box.store.get().items;
      expect(item).toMatchObject({ kind: "scheduler.done", category: "task", title: 'Scheduled task "CI watch" ran', body: "All green.", dedupeKey: `scheduler:${made.id}`, read: false });
      expect(item.target?.sessionId).toMatch(new RegExp(`^sched-${made.id}-`));
      expect(engine.list()[0].runs[0]).toMatchObject({ status: "ok", summary: "All green." });
      // The tray lists the task with its next fire; no run is firing any more.
      expect(traySources.get().tasks).toEqual({ loaded: true, controllingDevice: null, items: [{ status: "active", nextFireAt: engine.list()[0].nextFireAt }] });
      expect(railBadges.get().scheduledRunning).toBe(0);
      stop();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a run that failed before it had a conversation leads to the tasks page", () => {
    const item = runNoticeItem({ kind: "scheduler.error", task: task({ name: undefined, prompt: "a very long prompt ".repeat(10) }), runId: "r", body: "No model" });
    expect(item.target).toEqual({ route: "/tasks" });
    expect(item.title.length).toBeLessThan(80);
  });
});

describe("archiving a task's conversations", () => {
  const DAY = 86_400_000;
  const now = 100 * DAY;
  const row = (id: string, over: Record<string, unknown> = {}) =>
    ({ id, status: "active", favorite: false, updatedAt: now - 30 * DAY, lastSentAt: now - 10 * DAY, tagIds: [], ...over }) as never;
  const rows = [
    row("sched-task-abc-old"),
    row("sched-task-abc-recent", { lastSentAt: now - 2 * DAY }),
    row("sched-task-abc-fav", { favorite: true }),
    row("sched-task-abc-pinned", { pinnedAt: 1 }),
    row("sched-task-abc-gone", { status: "archived" }),
    row("sched-task-abc-last"),
    row("sched-task-other-old"),
    row("conv-1"),
    row("sched-task-abc-nosend", { lastSentAt: undefined, updatedAt: now - 9 * DAY }),
  ];

  it("archives only the task's idle conversations it may", async () => {
    const { conversationsToArchive } = await import("./archive");
    expect(conversationsToArchive(task({ autoArchiveDays: 7, lastSessionId: "sched-task-abc-last" }), rows, now)).toEqual([
      "sched-task-abc-old",
      "sched-task-abc-nosend",
    ]);
    expect(conversationsToArchive(task({ autoArchiveDays: undefined }), rows, now)).toEqual([]);
  });

  it("after runs at most once an hour per task, after changes always", async () => {
    const { TaskArchiver } = await import("./archive");
    let at = now;
    const archived: string[][] = [];
    const archiver = new TaskArchiver({ rows: () => rows, archive: async (ids) => archived.push(ids), now: () => at });
    const t = task({ autoArchiveDays: 7 });
    archiver.trigger(t, "run");
    at += 30 * 60_000;
    archiver.trigger(t, "run");
    archiver.trigger(t, "changed");
    at += 60 * 60_000;
    archiver.trigger(t, "run");
    expect(archived).toHaveLength(3);
  });
});
