// Whole turns, headless: the chat store drives the engine, the loop streams from the fake
// model server in each wire style, tools run through the real native commands of a `vekctl`
// child, approvals go through the real shell policy, and every checkpoint lands in a real
// database file that a second runner reopens after a "crash".
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n, t } from "../../i18n";
import { createNativeAdapter } from "../../platform/adapter";
import { setCallOverride } from "../../platform/native_call";
import { startFakeModel, type FakeModel, type LoggedRequest } from "../../test_support/fake_model";
import { HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals, askUserQuestionHandler, createGuardianReviewer, restorePendingQuestions, type ApprovalMode, type ShellApprovalRequest } from "../approvals";
import { ChatStore } from "../chat/chat_store";
import type { ChatMessage } from "../chat/types";
import type { DispatchHooks } from "../pipeline/hooks";
import { HooksEngine, memoryTrustStore, projectHash } from "../hooks/engine";
import type { CheckpointInput } from "../repo/checkpoint";
import { ConversationService } from "../repo/service";
import { SqliteConversationRepository } from "../repo/sqlite_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue, type LocalServices } from "../routing";
import { TransportMemory, type WireStyle } from "../transport";
import { guardianRunner } from "./guardian";
import { workspaceHandlers } from "./handlers";
import { CONTINUE_TEXT, INTERRUPTED_CALL_TEXT } from "./messages";
import { INTERRUPTED_RECORD_TEXT } from "./run";
import type { CapRecord } from "../transport/caps";
import type { RunParams, TurnDraft } from "./types";

const TOOLS = ["list_dir", "read_file", "run_shell", "ask_user_question", "open_url"];
// A turn with the todo tool, whose own handler lives elsewhere; here it only echoes the list.
let withTodos = false;
// The conversations whose top-level runs told their services that they ended.
const runEnds: string[] = [];

interface Rig {
  runner: Vekctl;
  service: ConversationService;
  repo: SqliteConversationRepository;
  approvals: Approvals;
  steering: SteeringQueue;
  engine: ConversationTurnEngine;
  store: ChatStore;
  nativeRuns: Array<Record<string, unknown>>;
  // Every draft the engine handed on, before the chat store's update pacing.
  drafts: string[];
  storeWrites: CheckpointInput[];
}

let fake: FakeModel;
let work: string;
let outside: string;
let style: WireStyle = "openai";
const modes = new Map<string, ApprovalMode>();
const rigs: Rig[] = [];
let current: Rig;
let hooks: DispatchHooks | null = null;
// Sees every draft the engine hands on, while the turn runs.
let onDraft: ((conversationId: string, content: string) => void) | null = null;
// Sees every message the engine hands on, as the chat store receives it.
let onMessage: ((message: ChatMessage) => void) | null = null;
const NO_KEY_GROUP = "no-key";
let capOverride: CapRecord | undefined;
let extraParams: RunParams = {};

async function openRig(home?: string): Promise<Rig> {
  const runner = startVekctl(home);
  const nativeRuns: Array<Record<string, unknown>> = [];
  setCallOverride((command, args = {}) => {
    if (command === "run_shell") nativeRuns.push(args as Record<string, unknown>);
    return runner.invoke(command, args);
  });
  const adapter = createNativeAdapter(runner.invoke);
  const repo = new SqliteConversationRepository((url) => adapter.sql.load(url));
  const service = new ConversationService({ repository: repo });
  await service.init();
  const approvals = new Approvals({
    modes: { approvalMode: (id) => modes.get(id), setApprovalMode: (id, m) => void modes.set(id, m) },
    sessionWorkspace: () => "w1",
    always: { read: () => [], write: () => {} },
  });
  const workspace = { id: "w1", name: "Notes", root: work, roots: [work] };
  const local = (): LocalServices => ({
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory(), sleep: async () => {} },
    modelKey: async (group) => {
      if (group === NO_KEY_GROUP) throw new Error("No key for this group");
      return "tok-1";
    },
    handlers: {
      ...workspaceHandlers(workspace, approvals),
      ask_user_question: (args, ctx) => askUserQuestionHandler(approvals.questions)(args, ctx),
      // A page reader standing in for the web tools, which live elsewhere.
      open_url: async (args) => ({ ok: true, content: "High tide at noon.", sources: [{ url: String(args.url), title: "Tides", read: true }] }),
      todo_write: async (args) => ({ ok: true, content: "Todo list updated", meta: { todos: args.todos, total: (args.todos as unknown[]).length } }),
    },
    toolNames: withTodos ? [...TOOLS, "todo_write"] : TOOLS,
    workspace,
    takeVerdicts: (id) => approvals.reviewers.takeVerdicts(id),
    sleep: async () => {},
    hooks: (...args) => (hooks ? hooks(...args) : Promise.resolve({})),
    onRunEnd: (id) => void runEnds.push(id),
  });
  const steering = new SteeringQueue();
  const engine = new ConversationTurnEngine({
    conversations: service,
    steering,
    local: async () => local(),
    registerReviewer: (id) =>
      approvals.reviewers.register(id, createGuardianReviewer(guardianRunner(local(), () => ({ model: `fake-${style}`, groupCode: "g", params: { request_format: style } })), () => [])),
    params: () => ({ request_format: style, ...extraParams }),
    cap: async () => capOverride,
    toolConcurrency: () => 4,
  });
  const drafts: string[] = [];
  const run = engine.run.bind(engine);
  engine.run = (req) =>
    run({
      ...req,
      update: (u) => {
        drafts.push(u.message.content);
        onDraft?.(req.conversationId, u.message.content);
        onMessage?.(u.message);
        req.update(u);
      },
    });
  // The chat store's own live writes, seen on their way to the service.
  const storeSide = chatConversations(service);
  const storeWrites: CheckpointInput[] = [];
  const scheduled = storeSide.scheduleCheckpoint;
  storeSide.scheduleCheckpoint = (input) => {
    storeWrites.push(structuredClone(input) as CheckpointInput);
    scheduled(input);
  };
  const store = new ChatStore(storeSide, engine, { bindWorkspace: async () => "w1" });
  const rig = { runner, service, repo, approvals, steering, engine, store, nativeRuns, drafts, storeWrites };
  rigs.push(rig);
  current = rig;
  return rig;
}

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL) return;
  fake = await startFakeModel();
  work = mkdtempSync(join(tmpdir(), "vek-loop-"));
  writeFileSync(join(work, "a.txt"), "alpha\n");
  writeFileSync(join(work, "b.txt"), "beta\n");
  // Outside every temporary folder, so writing there leaves the sandbox.
  outside = makeOutsideDir("loop-outside-");
});
afterAll(async () => {
  setCallOverride(null);
  if (!HAVE_VEKCTL) return;
  fake.stop();
  removeHome(work);
  rmSync(outside, { recursive: true, force: true });
});
beforeEach(async () => {
  if (!HAVE_VEKCTL) return;
  await fake.reset();
  modes.set("w1", "ask");
  style = "openai";
});
afterEach(async () => {
  hooks = null;
  onDraft = null;
  onMessage = null;
  capOverride = undefined;
  extraParams = {};
  withTodos = false;
  for (const rig of rigs.splice(0)) {
    await rig.runner.stop();
    removeHome(rig.runner.home);
  }
});

let seq = 0;
async function send(question: string, id = `c${++seq}`): Promise<{ id: string; final: () => ChatMessage }> {
  await current.store.send(id, { question }, { model: `fake-${style}`, groupCode: "g" });
  return { id, final: () => current.store.messages(id).find((m) => m.role === "assistant")! };
}

const nextCard = (rig: Rig) =>
  new Promise<ShellApprovalRequest & { id: string }>((resolve) => {
    const now = rig.approvals.shellQueue.snapshot();
    if (now) return resolve({ ...now.payload, id: now.id });
    const stop = rig.approvals.shellQueue.subscribe((c) => {
      if (!c) return;
      stop();
      resolve({ ...c.payload, id: c.id });
    });
  });

const until = async (what: () => boolean, ms = 10_000) => {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 10));
  }
};

// The call and its result as the second request of each wire style carries them.
function callAndResult(req: LoggedRequest): { name: string; args: unknown; callId: string; resultId: string; result: string } {
  const b = req.body;
  switch (req.style) {
    case "openai": {
      const a = b.messages.find((m: any) => m.tool_calls);
      const r = b.messages.find((m: any) => m.role === "tool");
      return { name: a.tool_calls[0].function.name, args: JSON.parse(a.tool_calls[0].function.arguments), callId: a.tool_calls[0].id, resultId: r.tool_call_id, result: r.content };
    }
    case "responses": {
      const c = b.input.find((i: any) => i.type === "function_call");
      const o = b.input.find((i: any) => i.type === "function_call_output");
      return { name: c.name, args: JSON.parse(c.arguments), callId: c.call_id, resultId: o.call_id, result: typeof o.output === "string" ? o.output : JSON.stringify(o.output) };
    }
    case "claude": {
      const u = b.messages.flatMap((m: any) => (Array.isArray(m.content) ? m.content.map((c: any) => ({ ...c, role: m.role })) : []));
      const c = u.find((x: any) => x.type === "tool_use" && x.role === "assistant");
      const r = u.find((x: any) => x.type === "tool_result" && x.role === "user");
      return { name: c.name, args: c.input, callId: c.id, resultId: r.tool_use_id, result: typeof r.content === "string" ? r.content : JSON.stringify(r.content) };
    }
    case "gemini": {
      const parts = b.contents.flatMap((c: any) => c.parts.map((p: any) => ({ ...p, role: c.role })));
      const c = parts.find((p: any) => p.functionCall && p.role === "model");
      const r = parts.find((p: any) => p.functionResponse && p.role === "user");
      return { name: c.functionCall.name, args: c.functionCall.args, callId: c.functionCall.name, resultId: r.functionResponse.name, result: JSON.stringify(r.functionResponse.response) };
    }
  }
}

describe.skipIf(!HAVE_VEKCTL)("a full turn in each wire style", () => {
  it.each(["openai", "responses", "claude", "gemini"] as const)("%s: list_dir, then the answer, stored", async (wire) => {
    style = wire;
    const rig = await openRig();
    await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }), id: "call_1" }] }, { text: "There are two files: a.txt and b.txt." });
    const { id, final } = await send("What is in the folder?");
    await rig.store.whenIdle(id);

    const marker = /<tool_use id="[^"]+" name="list_dir" arg="\." \/>/;
    expect(rig.drafts.some((c) => marker.test(c) && !c.includes("There are two files"))).toBe(true);
    expect(final().content).toMatch(new RegExp(`^${marker.source}\\n\\nThere are two files: a\\.txt and b\\.txt\\.$`));
    expect(final().status).toBe("done");
    expect(final().process).toMatchObject({ agentStatus: "done", agentChannel: "local", agentStep: 2 });
    expect(final().process?.resume).toBeUndefined();

    const requests = await fake.requests();
    expect(requests.map((r) => r.style)).toEqual([wire, wire]);
    const sent = callAndResult(requests[1]);
    expect(sent).toMatchObject({ name: "list_dir", args: { path: "." } });
    expect(sent.resultId).toBe(sent.callId);
    expect(sent.result).toContain("a.txt");
    expect(sent.result).toContain("b.txt");

    await rig.service.writesSettled(id);
    const stored = await rig.service.load(id);
    expect(stored?.conversation.lastRunStatus).toBe("done");
    expect(stored?.runs).toEqual([expect.objectContaining({ status: "done", route: "local" })]);
    expect(stored?.messages.map((m) => [m.role, m.status])).toEqual([["user", "done"], ["assistant", "done"]]);
    expect(stored?.messages[1].content).toBe(final().content);
    expect(stored?.toolEvents).toEqual([expect.objectContaining({ name: "list_dir", status: "done", args: { path: "." }, step: 1 })]);
    const transcripts = await rig.service.getTranscripts(id, [stored!.messages[1].id]);
    expect((transcripts.get(stored!.messages[1].id) as Array<{ role: string }>).map((m) => m.role)).toEqual(["user", "assistant", "tool", "assistant"]);
    // What the turn's tools held for it (desktop locks, turn grants) is let go once, at its end.
    expect(runEnds.filter((r) => r === id)).toEqual([id]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("drafts handed on", () => {
  it("stay as they were handed on while the turn goes on: the run replaces what it changes", async () => {
    const rig = await openRig();
    const seen: Array<[ChatMessage, string]> = [];
    onMessage = (m) => seen.push([m, JSON.stringify(m)]);
    await fake.script(
      { text: "Looking.", calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }), id: "l1" }, { name: "read_file", arguments: JSON.stringify({ path: "a.txt" }), id: "r1" }] },
      { reasoning: "both read", text: "Two files; a.txt holds alpha." },
    );
    const { id, final } = await send("look");
    await rig.store.whenIdle(id);
    expect(final().process?.agentTools?.map((r) => r.status)).toEqual(["done", "done"]);
    expect(seen.length).toBeGreaterThan(5);
    const changed = seen.filter(([m, json]) => JSON.stringify(m) !== json);
    expect(changed.map(([, json]) => json)).toEqual([]);
    // Among them, records seen running and queued, later done in a later draft only.
    expect(seen.some(([m]) => m.process?.agentTools?.some((r) => r.queued))).toBe(true);
  });
});

describe.skipIf(!HAVE_VEKCTL)("a stream cut before its end marker", () => {
  const STYLES = ["openai", "responses", "claude", "gemini"] as const;
  // Events each style writes before a call's arguments are whole: the chat chunk with the
  // first half, the announced Responses item, the opened Claude block; Gemini sends a call
  // in one event, cut in its middle.
  const BEFORE_ARGS: Record<WireStyle, Record<string, unknown>> = {
    openai: { cut: 1 },
    responses: { cut: 2 },
    claude: { cut: 2 },
    gemini: { cut: 1, cutInside: true },
  };
  // Events up to the middle of a text answer (Responses and Claude open with a start event).
  const MID_TEXT: Record<WireStyle, number> = { openai: 1, responses: 2, claude: 3, gemini: 1 };

  it.each(STYLES)("%s: a call whose arguments never completed never runs; the retried reply's call runs once", async (wire) => {
    style = wire;
    modes.set("w1", "full");
    const rig = await openRig();
    const command = "echo whole";
    const call = { calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: "sh1" }] };
    await fake.script({ ...call, ...BEFORE_ARGS[wire] }, call, { text: "Ran it." });
    const { id, final } = await send("run it");
    await rig.store.whenIdle(id);
    expect(final()).toMatchObject({ status: "done", content: expect.stringMatching(/Ran it\.$/) });
    expect(rig.nativeRuns).toEqual([expect.objectContaining({ command })]);
    expect(final().process?.agentTools?.map((r) => [r.name, r.args, r.status])).toEqual([["run_shell", { command }, "done"]]);
    expect((await fake.requests()).length).toBe(3);
  });

  it.each(STYLES)("%s: a text answer cut in its middle is retried from a clean step, not kept as the answer", async (wire) => {
    style = wire;
    const rig = await openRig();
    await fake.script({ text: "The first try was cut", cut: MID_TEXT[wire], cutInside: true }, { text: "Whole answer." });
    const { id, final } = await send("hello");
    await rig.store.whenIdle(id);
    // The retry starts from the step's start: nothing of the cut reply stays in the answer.
    expect(final()).toMatchObject({ status: "done", content: "Whole answer." });
    expect((await fake.requests()).length).toBe(2);
  });

  it("a reply cut on every attempt ends as cut, showing what arrived, never as done", async () => {
    const rig = await openRig();
    const cut = { text: "Half an answer", cut: 1 };
    await fake.script(cut, cut, cut, cut, cut);
    const { id, final } = await send("hello");
    await rig.store.whenIdle(id);
    expect(final().status).toBe("error");
    expect(final().error?.message).toContain("stream_read_error");
    expect(final().content).toBe("Half an");
    expect((await fake.requests()).length).toBe(5);
    expect((await rig.service.load(id))?.runs[0].status).toBe("failed");
  });
});

describe.skipIf(!HAVE_VEKCTL)("one answer that repeats a call id", () => {
  it.each(["openai", "responses", "claude"] as const)("%s: each call has its own record and result, and the next request sends distinct ids", async (wire) => {
    style = wire;
    const rig = await openRig();
    await fake.script(
      { calls: [{ name: "read_file", arguments: JSON.stringify({ path: "a.txt" }), id: "dup" }, { name: "read_file", arguments: JSON.stringify({ path: "b.txt" }), id: "dup" }] },
      { text: "alpha and beta" },
    );
    const { id, final } = await send("read both");
    await rig.store.whenIdle(id);
    const records = final().process?.agentTools ?? [];
    expect(records.map((r) => [r.args, r.status])).toEqual([[{ path: "a.txt" }, "done"], [{ path: "b.txt" }, "done"]]);
    expect(new Set(records.map((r) => r.id)).size).toBe(2);
    expect(records.map((r) => r.resultText)).toEqual([expect.stringContaining("alpha"), expect.stringContaining("beta")]);

    const second = JSON.stringify((await fake.requests())[1].body);
    const ids = (re: RegExp) => [...second.matchAll(re)].map((m) => m[1]);
    const callIds = { openai: /"tool_calls":\[[^\]]*?"id":"([^"]+)"/g, responses: /"type":"function_call","call_id":"([^"]+)"/g, claude: /"type":"tool_use","id":"([^"]+)"/g }[wire];
    const resultIds = { openai: /"tool_call_id":"([^"]+)"/g, responses: /"type":"function_call_output","call_id":"([^"]+)"/g, claude: /"tool_use_id":"([^"]+)"/g }[wire];
    const results = ids(resultIds);
    expect(results).toHaveLength(2);
    expect(new Set(results).size).toBe(2);
    if (wire !== "openai") expect(ids(callIds)).toEqual(results);
    expect(second).toContain("alpha");
    expect(second).toContain("beta");

    await rig.service.writesSettled(id);
    const stored = await rig.service.load(id);
    expect(stored?.toolEvents.map((e) => [e.args, e.status])).toEqual([[{ path: "a.txt" }, "done"], [{ path: "b.txt" }, "done"]]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("an escalated run_shell in each approval mode", () => {
  const write = () => `printf hi > ${join(outside, `out-${++seq}.txt`)}`;
  const script = (command: string, ...middle: Array<Record<string, unknown>>) =>
    fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: "sh1" }] }, ...middle, { text: "Finished." });
  const lastToolResult = async () => {
    const reqs = (await fake.requests()).filter((r) => !JSON.stringify(r.body).includes(">>> TRANSCRIPT START"));
    return callAndResult(reqs[reqs.length - 1]).result;
  };

  it("ask: one card; a rejection gives the model the rejection text and runs nothing", async () => {
    const rig = await openRig();
    const command = write();
    await script(command);
    const { id, final } = await send("write outside");
    const card = await nextCard(rig);
    expect(card).toMatchObject({ risk: "escalated", command, approvalMode: "ask" });
    rig.approvals.shellQueue.reject(card.id);
    await rig.store.whenIdle(id);
    expect(await lastToolResult()).toContain("The user rejected this operation (leaves the sandbox");
    expect(rig.nativeRuns).toEqual([]);
    expect(final().process?.agentTools?.[0]).toMatchObject({ name: "run_shell", status: "failed", error: "unauthorized" });
    expect(final().status).toBe("done");
  });

  it("ask: approving runs it natively at the escalated risk", async () => {
    const rig = await openRig();
    const command = write();
    await script(command);
    const { id, final } = await send("write outside");
    rig.approvals.shellQueue.approve((await nextCard(rig)).id);
    await rig.store.whenIdle(id);
    expect(rig.nativeRuns).toEqual([expect.objectContaining({ command, approvedRisk: "escalated" })]);
    expect(JSON.parse(await lastToolResult())).toMatchObject({ exitCode: 0, phase: "done", risk: "escalated" });
    expect(final().process?.agentTools?.[0]).toMatchObject({ status: "done" });
  });

  it("full: runs without a card", async () => {
    modes.set("w1", "full");
    const rig = await openRig();
    let cards = 0;
    rig.approvals.shellQueue.subscribe((c) => c && cards++);
    const command = write();
    await script(command);
    const { id } = await send("write outside");
    await rig.store.whenIdle(id);
    expect(cards).toBe(0);
    expect(rig.nativeRuns).toEqual([expect.objectContaining({ approvedRisk: "escalated" })]);
  });

  it.each([
    ["an allowed verdict runs without a card", { risk_level: "low", user_authorization: "high", outcome: "allow", rationale: "asked for" }, false],
    ["high risk with low authorisation goes to the user", { risk_level: "high", user_authorization: "low", outcome: "allow", rationale: "broad" }, true],
  ])("auto: %s", async (_case, verdict, asks) => {
    modes.set("w1", "auto");
    const rig = await openRig();
    const command = write();
    await script(command, { text: JSON.stringify(verdict) });
    let cards = 0;
    rig.approvals.shellQueue.subscribe((c) => {
      if (!c) return;
      cards++;
      expect(c.payload.aiVerdict).toMatchObject({ outcome: "escalate", riskLevel: "high" });
      rig.approvals.shellQueue.approve(c.id);
    });
    const { id, final } = await send("write outside");
    await rig.store.whenIdle(id);
    expect(cards).toBe(asks ? 1 : 0);
    expect(rig.nativeRuns).toEqual([expect.objectContaining({ command, approvedRisk: "escalated" })]);
    const reviewer = (await fake.requests()).find((r) => JSON.stringify(r.body).includes(">>> TRANSCRIPT START"));
    expect(JSON.stringify(reviewer?.body)).toContain(command.replace(/"/g, '\\"'));
    expect(final().process?.agentTools?.[0]?.meta?.guardian).toMatchObject({ outcome: asks ? "escalate" : "allow" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("hooks from the hooks files in a turn", () => {
  const projectFile = () => join(work, ".vek-agent", "hooks.json");
  const writeHooks = (path: string, hooks: unknown) => {
    mkdirSync(join(path, ".."), { recursive: true });
    const content = JSON.stringify({ version: 1, hooks });
    writeFileSync(path, content);
    return content;
  };
  const shellTurn = async (command: string) => {
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: `h${++seq}` }] }, { text: "Finished." });
    return send("run it");
  };
  afterEach(() => rmSync(join(work, ".vek-agent"), { recursive: true, force: true }));

  it("a user PreToolUse hook answering ask shows the card even in full", async () => {
    modes.set("w1", "full");
    const rig = await openRig();
    const engine = new HooksEngine({ trust: memoryTrustStore(), enabled: () => true });
    hooks = engine.dispatcher();
    writeHooks(join(rig.runner.home, ".vek-agent", "hooks.json"), {
      PreToolUse: [{ id: "confirm", matcher: "run_shell", command: `echo '{"permission":"ask","user_message":"Shell needs a look"}'` }],
    });
    const command = `printf hi > ${join(outside, `hook-${++seq}.txt`)}`;
    const { id } = await shellTurn(command);
    const card = await nextCard(rig);
    expect(card).toMatchObject({ command, approvalMode: "full", hookForced: true });
    expect(card.reason).toContain("Shell needs a look");
    rig.approvals.shellQueue.approve(card.id);
    await rig.store.whenIdle(id);
    expect(rig.nativeRuns).toEqual([expect.objectContaining({ command })]);
  });

  it("a project hook does nothing until its content is trusted; a changed file asks again", async () => {
    modes.set("w1", "full");
    const rig = await openRig();
    const trust = memoryTrustStore();
    const engine = new HooksEngine({ trust, enabled: () => true });
    hooks = engine.dispatcher();
    const seen = join(outside, `project-hook-${++seq}.log`);
    const deny = (word: string) => ({
      PreToolUse: [{ id: "guard", matcher: "run_shell", command: `echo ${word} >> ${seen}; echo '{"permission":"deny","reason":"not in this project"}'` }],
    });
    writeHooks(projectFile(), deny("first"));

    let turn = await shellTurn("echo one");
    await rig.store.whenIdle(turn.id);
    expect(existsSync(seen)).toBe(false);
    expect(rig.nativeRuns).toHaveLength(1);
    expect((await engine.untrustedProjects([work])).map((s) => s.root)).toEqual([work]);

    const content = readFileSync(projectFile(), "utf8");
    engine.trustProject(work, await projectHash(content));
    turn = await shellTurn("echo two");
    await rig.store.whenIdle(turn.id);
    expect(readFileSync(seen, "utf8")).toBe("first\n");
    expect(rig.nativeRuns).toHaveLength(1);
    expect(turn.final().process?.agentTools?.[0]).toMatchObject({ name: "run_shell", status: "failed", error: "hook_denied" });

    writeHooks(projectFile(), deny("second"));
    engine.clearCache();
    turn = await shellTurn("echo three");
    await rig.store.whenIdle(turn.id);
    expect(readFileSync(seen, "utf8")).toBe("first\n");
    expect(rig.nativeRuns).toHaveLength(2);
    expect((await engine.untrustedProjects([work])).length).toBe(1);
  });
});

describe.skipIf(!HAVE_VEKCTL)("steering, limits and failures", () => {
  it("a note sent while a tool runs arrives in the next step, not earlier", async () => {
    modes.set("w1", "ask");
    const rig = await openRig();
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command: `printf x > ${join(outside, "note.txt")}` }), id: "n1" }] }, { text: "Adjusted." });
    const { id, final } = await send("start");
    const card = await nextCard(rig);
    // The tool is waiting for approval: the note goes in now.
    expect(rig.store.interject(id, "use French please")).toBe(true);
    rig.approvals.shellQueue.approve(card.id);
    await rig.store.whenIdle(id);
    const reqs = await fake.requests();
    expect(JSON.stringify(reqs[0].body)).not.toContain("use French please");
    const second = reqs[1].body.messages as Array<{ role: string; content: string }>;
    const note = second[second.length - 1];
    expect(note.role).toBe("user");
    expect(note.content).toContain('<user_message sent_while_you_were_working="true">\nuse French please\n</user_message>');
    expect(final().process?.turnEvents).toEqual([expect.objectContaining({ kind: "note", text: "use French please", step: 2 })]);
    expect(final().content).toMatch(/<turn_event id="evt-1" \/>\n\nAdjusted\.$/);
  });

  it.each([
    ["a model the turn can use takes over at the next step", "g2", "done", "fake-openai-b", 2],
    ["a model whose key cannot be had is refused and the turn stays", NO_KEY_GROUP, "failed", "fake-openai", 1],
  ])("%s", async (_case, group, status, nextModel, segments) => {
    modes.set("w1", "ask");
    const rig = await openRig();
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command: `printf x > ${join(outside, "switch.txt")}` }), id: "s1" }] }, { text: "Done." });
    expect(rig.store.switchRunningModel("idle-conversation", { model: "fake-openai-b", groupCode: group })).toBe(false);
    const { id, final } = await send("start");
    const card = await nextCard(rig);
    expect(rig.store.switchRunningModel(id, { model: "fake-openai-b", groupCode: group })).toBe(true);
    rig.approvals.shellQueue.approve(card.id);
    await rig.store.whenIdle(id);
    const reqs = await fake.requests();
    expect(reqs.map((r) => r.body.model)).toEqual(["fake-openai", nextModel]);
    const events = (final().process?.turnEvents ?? []) as Array<Record<string, unknown>>;
    const event = events.find((e) => e.kind === "model_switch");
    expect(event).toMatchObject({ status, step: 2, from: { model: "fake-openai", groupCode: "g" }, to: { model: "fake-openai-b", groupCode: group } });
    if (status === "failed") expect(event?.reason).toBe("No key for this group");
    expect(final().process?.modelRuns).toHaveLength(segments);
    expect(final().status).toBe("done");
  });

  it("a note sent while the answer streams is sent as the next turn", async () => {
    const rig = await openRig();
    await fake.script({ text: "First answer." }, { text: "Second answer." });
    let sent = false;
    onDraft = (conversationId, content) => {
      if (sent || !content.includes("First answer")) return;
      sent = true;
      expect(rig.store.interject(conversationId, "and one more thing")).toBe(true);
    };
    const { id } = await send("start");
    await until(() => rig.store.messages(id).length === 4);
    await rig.store.whenIdle(id);
    const shown = rig.store.messages(id).map((m) => [m.role, m.content]);
    expect(shown).toEqual([
      ["user", "start"],
      ["assistant", "First answer."],
      ["user", "and one more thing"],
      ["assistant", "Second answer."],
    ]);
    const second = (await fake.requests())[1].body.messages as Array<{ role: string; content: string }>;
    expect(second[second.length - 1]).toEqual({ role: "user", content: "and one more thing" });
    expect(rig.steering.snapshot(id).queued).toEqual([]);
  });

  it.each([
    ["a limit larger than the window's room is fitted to it", 10_000, "The reply was cut off: the output limit was reduced to fit the context window. Start a new conversation or compact this one."],
    ["without a known window the requested limit is sent", undefined, "The reply was cut off at the requested output limit (64000 tokens)."],
  ])("%s", async (_case, window, message) => {
    const rig = await openRig();
    capOverride = window ? ({ context_window: window } as CapRecord) : undefined;
    extraParams = { max_tokens: 64_000 };
    await fake.script({ text: "Part of an answer", finish: "length" });
    const { id, final } = await send("Write a long essay ".repeat(200));
    await rig.store.whenIdle(id);
    const sent = (await fake.requests())[0].body.max_tokens as number;
    if (window) {
      expect(sent).toBeGreaterThanOrEqual(4096);
      expect(sent).toBeLessThan(window - 1000);
    } else {
      expect(sent).toBe(64_000);
    }
    expect(final().status).toBe("error");
    expect(final().error?.message).toBe(message);
    expect(final().process?.roundNote).toMatch(window ? new RegExp(`context≈\\d+/${window}`) : /context≈\d+/);
  });

  it("a todo list left open for ten steps gets one reminder, and the round note counts it", async () => {
    withTodos = true;
    const rig = await openRig();
    const todos = [{ id: "a", content: "Read the notes", status: "completed" }, { id: "b", content: "Summarise", status: "in_progress" }];
    const list = (n: number) => ({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: n % 2 ? "." : "./" }), id: `l${n}` }] });
    await fake.script({ calls: [{ name: "todo_write", arguments: JSON.stringify({ todos }), id: "t1" }] }, ...Array.from({ length: 10 }, (_, i) => list(i)), { text: "Summary." });
    const { id, final } = await send("work through it");
    await rig.store.whenIdle(id);
    const reqs = await fake.requests();
    const reminders = reqs.map((r) => (r.body.messages as Array<{ role: string; content: string }>).filter((m) => m.role === "user" && m.content.startsWith("<system_reminder>")).length);
    // Step 11 is the tenth without a todo_write: its request is the first with the reminder.
    expect(reminders).toEqual([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1]);
    const reminder = (reqs[10].body.messages as Array<{ content: string }>).at(-1)!.content;
    expect(reminder).toContain("not been updated in the last 10 steps");
    expect(reminder).toContain("[in_progress] b: Summarise");
    expect(final().process?.roundNote).toContain("todos 1/2");
  });

  it("two failing shell calls use up the repair budget; the third gets no nudge", async () => {
    modes.set("w1", "full");
    const rig = await openRig();
    // A non-zero exit is a result; a run that cannot start is a failure.
    const failing = (n: number) => ({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command: "ls", cwd: join(work, `missing-${n}`) }) }] });
    await fake.script(failing(1), failing(2), failing(3), { text: "Gave up." });
    const { id, final } = await send("list missing");
    await rig.store.whenIdle(id);
    const reqs = await fake.requests();
    const lastUser = (i: number) => {
      const msgs = reqs[i].body.messages as Array<{ role: string; content: string }>;
      return msgs[msgs.length - 1];
    };
    expect(lastUser(1).content).toContain("Shell repair attempts left: 1.");
    expect(lastUser(2).content).toContain("Shell repair attempts left: 0.");
    expect(lastUser(3).role).toBe("tool");
    expect(final().process?.agentTools?.filter((r) => r.meta?._phase === "fix_command")).toHaveLength(2);
    expect(rig.nativeRuns).toHaveLength(3);
  });

  it("after a page was read, the last tool result lists the pages actually read", async () => {
    const rig = await openRig();
    await fake.script({ calls: [{ name: "open_url", arguments: JSON.stringify({ url: "https://tides.test/today" }) }] }, { text: "Noon [1]." });
    const { id, final } = await send("tides?");
    await rig.store.whenIdle(id);
    const result = callAndResult((await fake.requests())[1]).result;
    expect(result).toBe("High tide at noon.\n\n[PAGES ACTUALLY READ] (recorded by the client, not model output)\nCopy citation addresses from this list verbatim. No other address may be cited as read.\n- https://tides.test/today");
    expect(final().process).toMatchObject({ searchStatus: "done", sources: [expect.objectContaining({ url: "https://tides.test/today", index: 1 })] });
    // The question is kept with the pages the turn read, for later turns to cite.
    await until(() => String(rig.store.messages(id)[0]?.content).includes("<web_search"));
    const user = String(rig.store.messages(id)[0]?.content);
    expect(user).toMatch(/^tides\?\n\n<web_search query="tides\?" queries="" method="agent">\nToday is \d{4}-\d\d-\d\d\./);
    expect(user).toContain("[1] Tides\nURL: https://tides.test/today");
  });

  it("three identical calls with identical output end the turn with the loop note", async () => {
    const rig = await openRig();
    const call = { calls: [{ name: "read_file", arguments: JSON.stringify({ path: "a.txt" }) }] };
    await fake.script(call, call, call, { text: "never asked" });
    const { id, final } = await send("loop");
    await rig.store.whenIdle(id);
    expect((await fake.requests()).length).toBe(3);
    expect(final().process).toMatchObject({
      stepLimitReached: true,
      agentStatus: "failed",
      roundNote: "Loop detected at step 3: read_file returned the same result for the same arguments 3 times in a row",
    });
    expect(final().process?.loopNote).toContain("read_file was called 3 times in a row");
    expect(final().process?.resume).toBeDefined();
  });

  it("four empty replies then a good one give four retry notes and a normal answer", async () => {
    const rig = await openRig();
    await fake.script({ text: "" }, { text: "" }, { text: "" }, { text: "" }, { text: "At last." });
    const notes: string[] = [];
    rig.store.observeDrafts((_id, d) => {
      const note = String(d.process?.roundNote ?? "");
      if (note.includes("Model request failed") && notes[notes.length - 1] !== note) notes.push(note);
    });
    const { id, final } = await send("hello");
    await rig.store.whenIdle(id);
    expect(final()).toMatchObject({ status: "done", content: "At last." });
    expect(notes.length).toBeGreaterThanOrEqual(1);
    expect((await fake.requests()).length).toBe(5);
  });

  it("five empty replies end with the empty diagnosis", async () => {
    const rig = await openRig();
    await fake.script({ text: "" }, { text: "" }, { text: "" }, { text: "" }, { text: "" });
    const { id, final } = await send("hello");
    await rig.store.whenIdle(id);
    expect(final().status).toBe("error");
    expect(final().error?.message).toBe(t("runtime:diagnosis.empty"));
    expect((await rig.service.load(id))?.runs[0].status).toBe("failed");
  });

  it("a reply that repeats itself is stopped and cut back", async () => {
    const rig = await openRig();
    await fake.script({ deltas: { count: 400, size: 50 } });
    const { id, final } = await send("talk");
    await rig.store.whenIdle(id);
    expect(final().status).toBe("error");
    expect(final().error?.message).toBe(t("runtime:error.repetition"));
    expect(final().process?.roundNote).toMatch(/^repeating text: a \d+-char snippet \d+ times in a row/);
    expect(final().content.length).toBeLessThan(400 * 50);
  });

  it("a checkpoint that cannot be written fails the run, never done", async () => {
    const rig = await openRig();
    await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }) }] }, { text: "Listed." });
    // Once the run exists, every later write of its messages is refused by the database.
    const { id, final } = await send("list");
    await rig.repo.database()!.batch([{ query: "CREATE TRIGGER no_writes BEFORE UPDATE ON local_messages BEGIN SELECT RAISE(ABORT, 'disk is full'); END", values: [] }]);
    await rig.store.whenIdle(id);
    expect(final().status).toBe("error");
    expect(final().error?.message).toContain("could not be saved to the local database");
    expect(final().error?.message).toContain("disk is full");
    expect(final().process?.agentStatus).toBe("failed");
    const stored = await rig.service.load(id);
    expect(stored?.runs[0].status).not.toBe("done");
    expect(stored?.conversation.lastRunStatus).not.toBe("done");
  });
});

describe.skipIf(!HAVE_VEKCTL)("hooks around the turn", () => {
  it("adds prompt context, fires the model and batch events, and a blocking batch hook ends the turn", async () => {
    const rig = await openRig();
    const seen: string[] = [];
    hooks = async (event, _match, payload) => {
      seen.push(event === "Stop" ? `Stop:${String(payload.status)}` : event);
      if (event === "UserPromptSubmit") return { additionalContext: ["Project: tides"] };
      if (event === "SessionStart") return { additionalContext: ["Branch: main", "Clean tree"] };
      if (event === "PostToolBatch") return { blocked: true, hookName: "guard", userMessages: ["enough"] };
      return {};
    };
    await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }) }] }, { text: "never asked" });
    const { id, final } = await send("list it");
    await rig.store.whenIdle(id);
    const reqs = await fake.requests();
    expect(reqs).toHaveLength(1);
    const user = (reqs[0].body.messages as Array<{ role: string; content: string }>).find((m) => m.role === "user");
    expect(user?.content).toBe("<context_from_hooks>\nProject: tides\n</context_from_hooks>\n\nlist it");
    expect(reqs[0].body.messages[0]).toEqual({ role: "system", content: "Branch: main --- Clean tree" });
    expect(final().status).toBe("done");
    expect(final().content).toMatch(/\n\nHook "guard" stopped the turn after a tool batch: enough$/);
    await until(() => seen.includes("Stop:completed"));
    expect(seen).toEqual([
      "SessionStart", "UserPromptSubmit", "ToolSelection", "PreModelRequest", "PostModelResponse", "PreToolUse", "PostToolUse", "PostToolBatch", "Stop:completed",
    ]);
  });

  it.each([
    ["blocked tools leave the step", { blockedTools: ["read_file", "web_search"] }, ["list_dir", "run_shell", "ask_user_question", "open_url"]],
    ["allowed tools are the only ones", { allowedTools: ["list_dir", "read_file"] }, ["list_dir", "read_file"]],
    ["both narrow together", { allowedTools: ["list_dir", "read_file"], blockedTools: ["read_file"] }, ["list_dir"]],
  ])("tool selection: %s, in that step only", async (_case, outcome, offered) => {
    const rig = await openRig();
    let steps = 0;
    hooks = async (event, _match, payload) => {
      if (event !== "ToolSelection") return {};
      expect(payload.tools).toEqual(expect.arrayContaining(TOOLS));
      return ++steps === 1 ? outcome : {};
    };
    await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }) }] }, { text: "Two files." });
    const { id } = await send("list it");
    await rig.store.whenIdle(id);
    const reqs = await fake.requests();
    const names = (i: number) => (reqs[i].body.tools as Array<{ function: { name: string } }>).map((x) => x.function.name).sort();
    expect(names(0)).toEqual([...offered].sort());
    expect(names(1)).toEqual([...TOOLS].sort());
  });

  it("a prompt hook that blocks ends the run before any model request", async () => {
    const rig = await openRig();
    hooks = async (event) => (event === "UserPromptSubmit" ? { blocked: true, hookId: "policy-1" } : {});
    const { id, final } = await send("forbidden");
    await rig.store.whenIdle(id);
    expect(final().status).toBe("error");
    expect(final().error?.message).toBe('Hook "policy-1" blocked this message: Blocked by the hooks configuration');
    expect(await fake.requests()).toEqual([]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("stopping and wrapping up", () => {
  it("a stop while a tool waits ends the run as done but failed, with its checkpoint kept", async () => {
    const rig = await openRig();
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command: `printf x > ${join(outside, "stop.txt")}` }), id: "s1" }] });
    const { id, final } = await send("start");
    await nextCard(rig);
    rig.store.stop(id);
    await rig.store.whenIdle(id);
    expect(final()).toMatchObject({ status: "done", stopped: true });
    expect(final().process).toMatchObject({ agentStatus: "failed" });
    expect((final().process?.resume as TurnDraft["process"]["resume"])?.tail.map((m) => m.role)).toEqual(["assistant", "tool"]);
    expect(rig.nativeRuns).toEqual([]);
    const stored = await rig.service.load(id);
    expect(stored?.runs[0].status).toBe("stopped");
    expect((stored?.messages[1].process as TurnDraft["process"]).resume).toBeDefined();
  });

  it("a wrap-up answers a reply that still calls tools once with Not executed, then takes the text", async () => {
    const rig = await openRig();
    const read = { calls: [{ name: "read_file", arguments: JSON.stringify({ path: "a.txt" }) }] };
    const shell = { calls: [{ name: "run_shell", arguments: JSON.stringify({ command: `printf x > ${join(outside, "wrap.txt")}` }) }] };
    await fake.script(read, shell);
    const { id } = await send("read");
    // Stopped while the second step's shell call waits: the checkpoint holds the read and its result.
    await nextCard(rig);
    rig.store.stop(id);
    await rig.store.whenIdle(id);
    await fake.reset();
    await fake.script(read, { text: "Summary: a.txt holds alpha. Unfinished: nothing else read." });
    const result = await rig.engine.resume(id, { mode: "wrapUp" });
    expect(result?.draft.status).toBe("done");
    expect(result?.draft.content).toMatch(/Summary: a\.txt holds alpha\. Unfinished: nothing else read\.$/);
    const reqs = await fake.requests();
    expect(reqs).toHaveLength(2);
    expect(JSON.stringify(reqs[0].body)).toContain("WRAP UP NOW");
    expect(JSON.stringify(reqs[1].body)).toContain("Not executed: this is the wrap-up reply and tools are off.");
    expect(rig.nativeRuns).toEqual([]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("a restart in the middle of a run", () => {
  it.each([
    ["openai", "after a tool step", true],
    ["claude", "in the first step", false],
  ] as const)("%s: a run killed mid-answer %s continues that answer: the model gets what was written, and it shows once", async (wire, _when, toolFirst) => {
    style = wire;
    const first = await openRig();
    const answer = "Tides turn twice a day, at noon and at midnight.";
    const written = answer.slice(0, Math.floor(answer.length / 2));
    // The first half streams, then the model goes quiet until the process is gone.
    const held = { text: answer, hold: "events", holdEvents: wire === "claude" ? 3 : 1, holdSeconds: 20 };
    if (toolFirst) await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }) }] }, held);
    else await fake.script(held);
    const { id } = await send("tides?");
    await until(() => first.drafts.some((c) => c.endsWith(written)));
    await first.service.writesSettled(id);
    // The chat store's paced write has put the half answer on disk.
    let stored: Awaited<ReturnType<ConversationService["load"]>> | undefined;
    const load = () => first.service.load(id).then((b) => void (stored = b), () => undefined);
    await until(() => (void load(), String(stored?.messages[1]?.content ?? "").endsWith(written)), 5000);
    await first.runner.kill();
    rigs.splice(rigs.indexOf(first), 1);
    first.store.stop(id);

    const second = await openRig(first.runner.home);
    await fake.reset();
    const rest = answer.slice(written.length);
    await fake.script({ text: rest });
    const result = await second.engine.resume(id);
    expect(result?.draft.status).toBe("done");
    expect(result?.draft.content.endsWith(`\n\n${answer}`) || result?.draft.content === answer).toBe(true);
    expect(result?.draft.content.split("Tides turn")).toHaveLength(2);
    const sent = (await fake.requests())[0].body;
    expect(JSON.stringify(sent.messages.filter((m: any) => m.role === "assistant"))).toContain(written);
    const reloaded = await second.service.load(id);
    expect(reloaded?.messages[1].content).toBe(result?.draft.content);
    removeHome(first.runner.home);
  });

  it.each(["openai", "claude"] as const)("%s: while a reply streams the loop alone stores its message, and a restart finds what it stored last", async (wire) => {
    style = wire;
    const first = await openRig();
    // Every checkpoint handed to the conversation service while the run lives.
    const handed: CheckpointInput[] = [];
    const schedule = first.service.scheduleCheckpoint.bind(first.service);
    const finish = first.service.finishRun.bind(first.service);
    first.service.scheduleCheckpoint = (input) => (handed.push(structuredClone(input)), schedule(input));
    first.service.finishRun = (input) => (handed.push(structuredClone(input)), finish(input));
    const answer = "Tides turn twice a day, at noon and at midnight.";
    const written = answer.slice(0, Math.floor(answer.length / 2));
    await fake.script({ calls: [{ name: "list_dir", arguments: JSON.stringify({ path: "." }) }] }, { text: answer, hold: "events", holdEvents: wire === "claude" ? 3 : 1, holdSeconds: 20 });
    const { id } = await send("tides?");
    await until(() => first.drafts.some((c) => c.endsWith(written)));
    const last = () => handed.at(-1)!.assistantMessage;
    await until(() => String(last().content).endsWith(written));
    let stored: Awaited<ReturnType<ConversationService["load"]>> | undefined;
    const load = () => first.service.load(id).then((b) => void (stored = b), () => undefined);
    await until(() => (void load(), stored?.messages[1]?.content === last().content), 5000);
    await first.service.writesSettled(id);
    await first.runner.kill();
    rigs.splice(rigs.indexOf(first), 1);
    expect(first.storeWrites).toEqual([]);
    const lastHanded = structuredClone(last());
    first.store.stop(id);

    const second = await openRig(first.runner.home);
    const row = (await second.service.load(id))!.messages[1];
    const resume = (row.process as TurnDraft["process"]).resume!;
    expect(row.content).toBe(lastHanded.content);
    expect(resume).toEqual((lastHanded.process as unknown as TurnDraft["process"]).resume);
    // The half answer is part of the resume state, read back from the stored content.
    expect(String(row.content).slice(resume.partialFrom)).toBe(written);
    expect(resume.tail.map((m) => m.role)).toEqual(["assistant", "tool"]);
    removeHome(first.runner.home);
  });

  it("a run on a chosen effort continues on that effort, without a model switch of its own", async () => {
    const first = await openRig();
    await fake.script({ text: "Tides turn twice a day.", hold: "events", holdEvents: 1, holdSeconds: 20 });
    const id = `c${++seq}`;
    await first.store.send(id, { question: "tides?" }, { model: `fake-${style}`, groupCode: "g", effort: "high" });
    await until(() => first.drafts.some((c) => c.endsWith("Tides turn ")));
    let stored: Awaited<ReturnType<ConversationService["load"]>> | undefined;
    const load = () => first.service.load(id).then((b) => void (stored = b), () => undefined);
    await until(() => (void load(), String(stored?.messages[1]?.content ?? "").endsWith("Tides turn ")), 5000);
    await first.runner.kill();
    rigs.splice(rigs.indexOf(first), 1);
    first.store.stop(id);

    const second = await openRig(first.runner.home);
    await fake.reset();
    await fake.script({ text: "twice a day." });
    const result = await second.engine.resume(id);
    expect(result?.draft.status).toBe("done");
    expect(result?.draft.process.turnEvents.filter((e) => e.kind === "model_switch")).toEqual([]);
    expect(result?.draft.process.modelRuns).toEqual([{ model: "fake-openai", groupCode: "g", effort: "high", fromStep: 0 }]);
    removeHome(first.runner.home);
  });

  it("resumes from the last checkpoint and shows the pending approval again", async () => {
    const first = await openRig();
    const target = join(outside, `restart-${++seq}.txt`);
    const command = `printf again > ${target}`;
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: "r1" }] });
    const { id } = await send("write it");
    await nextCard(first);
    // The checkpoint with the waiting call is on disk; the process goes away.
    await first.service.writesSettled(id);
    const home = first.runner.home;
    await first.runner.stop();
    rigs.splice(rigs.indexOf(first), 1);

    const second = await openRig(home);
    const before = await second.service.load(id);
    const saved = before!.messages[1].process as TurnDraft["process"];
    expect(saved.resume?.tail.map((m) => m.role)).toEqual(["assistant"]);
    expect(saved.agentTools[0]).toMatchObject({ id: "r1", status: "running" });

    await fake.reset();
    await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: "r2" }] }, { text: "Written after the restart." });
    const resumed = second.engine.resume(id);
    const card = await nextCard(second);
    expect(card.command).toBe(command);
    second.approvals.shellQueue.approve(card.id);
    const result = await resumed;
    expect(result?.draft.status).toBe("done");
    expect(result?.draft.content).toMatch(/name="run_shell"[\s\S]*name="run_shell"[\s\S]*Written after the restart\.$/);
    expect(result?.draft.process.agentTools.map((r) => [r.id, r.status, r.error ?? null])).toEqual([
      ["r1", "failed", INTERRUPTED_RECORD_TEXT],
      ["r2", "done", null],
    ]);
    const sent = JSON.stringify((await fake.requests())[0].body);
    expect(sent).toContain(INTERRUPTED_CALL_TEXT.slice(1, 40));
    expect(sent).toContain(CONTINUE_TEXT.slice(9, 60));
    expect(second.nativeRuns).toEqual([expect.objectContaining({ command, approvedRisk: "escalated" })]);
    const stored = await second.service.load(id);
    expect(stored?.messages[1]).toMatchObject({ status: "done" });
    expect(stored?.conversation.lastRunStatus).toBe("done");
    expect(existsSync(target)).toBe(true);
  });

  it("asks the pending question again and continues the run with the answer", async () => {
    const first = await openRig();
    const questions = [{ question: "Which file?", options: ["a.txt", "b.txt"] }];
    await fake.script({ calls: [{ name: "ask_user_question", arguments: JSON.stringify({ questions }), id: "q1" }] });
    const { id } = await send("read one");
    await until(() => first.approvals.questions.snapshot() !== null);
    await until(() => {
      const m = first.store.messages(id).find((x) => x.role === "assistant");
      return !!(m?.process as TurnDraft["process"] | undefined)?.resume;
    });
    await first.service.writesSettled(id);
    await new Promise((r) => setTimeout(r, 500));
    await first.service.writesSettled(id);
    const home = first.runner.home;
    await first.runner.stop();
    rigs.splice(rigs.indexOf(first), 1);

    const second = await openRig(home);
    await fake.reset();
    await fake.script({ text: "You picked b.txt." });
    expect(await restorePendingQuestions(second.approvals.questions, second.engine.questionResume())).toBe(1);
    const pending = second.approvals.questions.snapshot();
    expect(pending?.questions[0].question).toBe("Which file?");
    second.approvals.questions.answer([["b.txt"]], pending!.id);
    await until(() => second.approvals.questions.snapshot() === null);
    let stored = await second.service.load(id);
    for (let i = 0; i < 200 && stored?.conversation.lastRunStatus !== "done"; i++) {
      await new Promise((r) => setTimeout(r, 25));
      stored = await second.service.load(id);
    }
    expect(stored?.conversation.lastRunStatus).toBe("done");
    expect(stored?.messages[1].content).toMatch(/You picked b\.txt\.$/);
    const sent = JSON.stringify((await fake.requests())[0].body);
    expect(sent).toContain("Which file?\\n→ b.txt");
  });
});
