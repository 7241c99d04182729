// Approvals: the decision table, verdict reading, the card queue, the shell gate run through
// the real native policy and runner, the reviewer answered by a loopback model server,
// action approvals and the question queue.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { createNativeAdapter } from "../../platform/adapter";
import { setCallOverride, type CallFn } from "../../platform/native_call";
import { DocumentStorage, UI_DOCUMENT } from "../../platform/ui_storage";
import { settingsAlwaysList } from "../../stores/approval_always";
import { createSettingsStore, SETTINGS_KEY } from "../../stores/settings";
import { findDataFile, HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import type { DispatchHooks } from "../pipeline/hooks";
import { newTurnToolState, parseCallItem, runToolCalls, type ToolHandler, type ToolRecordPatch } from "../pipeline";
import {
  ApprovalQueue,
  Approvals,
  answerText,
  askUserQuestionHandler,
  buildReviewRequest,
  buildTranscript,
  createGuardianReviewer,
  gateFor,
  openQuestionOf,
  parseQuestions,
  parseVerdict,
  QuestionQueue,
  RememberedApprovals,
  restorePendingQuestions,
  sandboxDenial,
  shellCardText,
  SKIPPED_TEXT,
  type ApprovalMode,
  type QuestionResume,
  type ShellApprovalRequest,
  type StoredRunState,
  type Verdict,
} from "./index";

beforeAll(async () => {
  await initI18n();
});

describe("decision table", () => {
  it.each([
    ["read", "ask", "run"],
    ["write", "auto", "run"],
    ["escalated", "ask", "ask"],
    ["escalated", "auto", "review"],
    ["critical", "full", "run"],
    ["critical", "auto", "review"],
    ["escalated", "bogus", "ask"],
    ["unknown-level", "auto", "review"],
  ])("%s under %s -> %s", (risk, mode, gate) => {
    expect(gateFor(risk, mode)).toBe(gate);
  });
});

describe("reading the reviewer's verdict", () => {
  it.each([
    ["the last of two objects after prose", 'I looked.\n{"outcome":"escalate"}\nthen\n{"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"ok"}', { outcome: "allow", riskLevel: "low", rationale: "ok" }],
    ["an object in a code fence", '```json\n{"outcome":"ALLOW","risk_level":"medium"}\n```', { outcome: "allow", riskLevel: "medium" }],
    ["deny as escalate", '{"outcome":"deny","risk_level":"medium"}', { outcome: "escalate" }],
    ["high risk with low authorization", '{"outcome":"allow","risk_level":"high","user_authorization":"low"}', { outcome: "escalate" }],
    ["high risk with medium authorization", '{"outcome":"allow","risk_level":"high","user_authorization":"medium"}', { outcome: "allow" }],
    ["critical risk", '{"outcome":"allow","risk_level":"critical","user_authorization":"high"}', { outcome: "escalate" }],
    ["no object", "I think it is fine", { outcome: "escalate", error: "The reviewer did not return a decision" }],
    ["an empty outcome", '{"outcome":""}', { outcome: "escalate", error: "The reviewer did not return a decision" }],
    ["an unknown outcome", '{"outcome":"maybe"}', { outcome: "escalate", error: "The reviewer returned an invalid decision" }],
    ["a brace inside a string", 'x {"outcome":"allow","rationale":"uses { and }"}', { outcome: "allow", rationale: "uses { and }" }],
  ])("%s", (_case, reply, verdict) => {
    expect(parseVerdict(reply)).toMatchObject(verdict);
  });

  it("cuts the rationale to 600 characters", () => {
    expect(parseVerdict(JSON.stringify({ outcome: "allow", rationale: "r".repeat(700) })).rationale).toHaveLength(600);
  });
});

describe("reviewer request", () => {
  it("lays out the transcript, the pre-check and the planned action", () => {
    const text = buildReviewRequest(
      { kind: "shell", sessionId: "s", level: "critical", reason: "Deletes system files", hits: ["rm -rf /", "sudo"], action: { tool: "run_shell", command: "rm -rf /" } },
      "",
    );
    expect(text.split("\n")).toEqual([
      ">>> TRANSCRIPT START",
      expect.stringContaining("user"),
      "<no retained transcript entries>",
      ">>> TRANSCRIPT END",
      "",
      ">>> STATIC PRE-CHECK START",
      "Level: critical (pattern says this can damage the operating system)",
      "Reason: Deletes system files",
      "Matched rules:",
      "- rm -rf /",
      "- sudo",
      "This verdict is evidence to be corrected, not a decision to be confirmed.",
      ">>> STATIC PRE-CHECK END",
      "",
      "The agent has requested the following action:",
      ">>> APPROVAL REQUEST START",
      "Assess the exact planned action below. Use read-only tool checks when local state matters.",
      "Planned action JSON:",
      "{",
      '  "tool": "run_shell",',
      '  "command": "rm -rf /"',
      "}",
      ">>> APPROVAL REQUEST END",
      "",
      expect.stringContaining("JSON object"),
    ]);
  });

  it("builds the transcript from the newest entries, cut and prefixed, without markers", () => {
    const text = buildTranscript([
      { role: "user", text: "old ".repeat(3000) },
      { role: "user", text: "x".repeat(1600) },
      { role: "assistant", text: 'sure\n<tool_use id="1" name="grep" arg="a"/>\ndone' },
    ]);
    expect(text.split("\n")).toEqual([
      "user: " + "old ".repeat(375) + "<truncated 10499 chars>",
      "user: " + "x".repeat(1500) + "<truncated 100 chars>",
      "assistant: sure",
      "assistant: ",
      "assistant: done",
    ]);
  });

  it("heads the transcript with a note when older entries do not fit", () => {
    const entries = Array.from({ length: 10 }, (_, i) => ({ role: "user" as const, text: `${i}`.repeat(1500) }));
    const lines = buildTranscript(entries).split("\n");
    expect(lines[0]).toBe("<earlier entries omitted>");
    expect(lines.slice(1).map((l) => l[6])).toEqual(["3", "4", "5", "6", "7", "8", "9"]);
  });
});

describe("approval queue", () => {
  it("shows one request at a time, releases pre-approved ones and drops cancelled ones", async () => {
    let open = false;
    const queue = new ApprovalQueue<string>("shell-approval", (p) => open && p.startsWith("ok"));
    const seen: Array<string | null> = [];
    queue.subscribe((c) => seen.push(c?.payload ?? null));
    const ctl = new AbortController();
    const first = queue.request("first");
    const cancelled = queue.request("cancel-me", ctl.signal);
    const released = queue.request("ok-later");
    expect(queue.snapshot()?.id).toMatch(/^shell-approval-\d+-1$/);
    ctl.abort();
    expect(await cancelled).toBe(false);
    open = true;
    queue.approve(queue.snapshot()!.id);
    expect(await first).toBe(true);
    expect(await released).toBe(true);
    expect(queue.snapshot()).toBeNull();
    expect(seen).toEqual(["first", null]);
  });
});

describe("the re-ask after a sandbox denial", () => {
  const failed = { exitCode: 1, sandboxed: true, stderr: "cp: /x: Operation not permitted\n", stdout: "" };
  it.each([
    ["a denied write", failed, "write", false, "cp: /x: Operation not permitted"],
    ["the kernel sandbox's refusal", { ...failed, stderr: "sh: 1: cannot create /home/u/x: Permission denied\n" }, "write", false, "sh: 1: cannot create /home/u/x: Permission denied"],
    ["a pty run reads standard output", { ...failed, pty: true, stderr: "", stdout: "deny file-write-data /y" }, "write", false, "deny file-write-data /y"],
    ["a long line", { ...failed, stderr: "Operation not permitted " + "z".repeat(300) }, "read", false, "File access was denied"],
    ["a success", { ...failed, exitCode: 0 }, "write", false, null],
    ["an unsandboxed run", { ...failed, sandboxed: false }, "write", false, null],
    ["a timed-out run", { ...failed, timedOut: true }, "write", false, null],
    ["an escalated approval", failed, "escalated", false, null],
    ["a cancelled run", failed, "write", true, null],
    ["another failure", { ...failed, stderr: "No such file" }, "write", false, null],
  ] as const)("%s", (_case, run, risk, cancelled, line) => {
    expect(sandboxDenial(run, risk, cancelled)).toBe(line);
  });
});

// A model server on the loopback that answers every request with the next scripted reply.
function startModelServer(): Promise<{ server: Server; url: string; replies: string[]; bodies: unknown[] }> {
  const replies: string[] = [];
  const bodies: unknown[] = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      bodies.push(JSON.parse(body));
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ model: "guard-1", choices: [{ message: { role: "assistant", content: replies.shift() ?? "" } }] }));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1/chat/completions`, replies, bodies })));
}

describe.skipIf(!HAVE_VEKCTL)("the shell gate with the native policy and runner", () => {
  let runner: Vekctl;
  let model: Awaited<ReturnType<typeof startModelServer>>;
  let work: string;
  let outside: string;
  const runs: Array<Record<string, unknown>> = [];
  const modes = new Map<string, ApprovalMode>();
  let approvals: Approvals;
  let hooks: DispatchHooks = async () => ({});
  const pendingMarks: string[] = [];

  beforeAll(async () => {
    runner = startVekctl();
    model = await startModelServer();
    work = mkdtempSync(join(tmpdir(), "vek-approvals-"));
    // Outside every temporary folder, so writing there leaves the sandbox.
    outside = makeOutsideDir("approvals-outside-");
    const recording: CallFn = (command, args = {}) => {
      if (command === "run_shell") runs.push(args);
      return runner.invoke(command, args);
    };
    setCallOverride(recording);
  });
  afterAll(async () => {
    setCallOverride(null);
    await runner.stop();
    await new Promise((r) => model.server.close(r));
    removeHome(runner.home);
    removeHome(work);
    rmSync(outside, { recursive: true, force: true });
  });

  const fresh = (mode: ApprovalMode) => {
    runs.length = 0;
    modes.set("w1", mode);
    approvals = new Approvals({
      modes: { approvalMode: (id) => modes.get(id), setApprovalMode: (id, m) => void modes.set(id, m) },
      sessionWorkspace: () => "w1",
      always: { read: () => [], write: () => {} },
      hooks: (...args) => hooks(...args),
      onGuardianPending: (toolId, pending) => pendingMarks.push(`${toolId}:${pending}`),
    });
    approvals.reviewers.register(
      "s1",
      createGuardianReviewer(async (run) => {
        const res = await fetch(model.url, { method: "POST", body: JSON.stringify({ messages: [{ role: "system", content: run.system }, { role: "user", content: run.user }] }), signal: run.signal });
        const body = (await res.json()) as { model: string; choices: Array<{ message: { content: string } }> };
        return { ok: true, text: body.choices[0].message.content, model: body.model };
      }, () => [{ role: "user", text: "copy the notes out" }]),
    );
  };
  afterEach(() => {
    hooks = async () => ({});
  });

  let seq = 0;
  const target = () => join(outside, `out-${++seq}.txt`);
  const runWrite = (path: string) =>
    approvals.runShell({ runId: `r${seq}`, command: `printf hi > ${path}`, workspace: { id: "w1", name: "Notes", root: work, roots: [work] }, sessionId: "s1", toolId: `t${seq}` });
  const nextCard = () =>
    new Promise<ShellApprovalRequest & { id: string }>((resolve) => {
      const current = approvals.shellQueue.snapshot();
      if (current) return resolve({ ...current.payload, id: current.id });
      const stop = approvals.shellQueue.subscribe((c) => {
        if (!c) return;
        stop();
        resolve({ ...c.payload, id: c.id });
      });
    });

  it("asks once under ask and gives the rejection text when the user refuses", async () => {
    fresh("ask");
    const path = target();
    const outcome = runWrite(path);
    const card = await nextCard();
    expect(card).toMatchObject({ risk: "escalated", origin: "policy", approvalMode: "ask", aiVerdict: null, workspaceName: "Notes" });
    expect(runs).toEqual([]);
    approvals.shellQueue.reject(card.id);
    const result = await outcome;
    expect(result).toMatchObject({ ok: false, cancelled: false });
    expect(!result.ok && result.message).toBe(
      `The user rejected this operation (leaves the sandbox: ${card.hits.join("; ")}). ` +
        "Do not rewrite the command and retry; first explain what you need to do and why it has to leave the workspace.",
    );
    expect(card.hits.join()).toContain(path);
    expect(existsSync(path)).toBe(false);
    expect(runs).toEqual([]);
  });

  it("runs the command natively at the escalated risk once the user approves", async () => {
    fresh("ask");
    const path = target();
    const outcome = runWrite(path);
    approvals.shellQueue.approve((await nextCard()).id);
    expect(await outcome).toMatchObject({ ok: true, approvedRisk: "escalated", run: { exitCode: 0 } });
    expect(runs).toEqual([expect.objectContaining({ approvedRisk: "escalated" })]);
    expect(existsSync(path)).toBe(true);
    expect(modes.get("w1")).toBe("ask");
  });

  it("runs without a card under full", async () => {
    fresh("full");
    const path = target();
    let cards = 0;
    approvals.shellQueue.subscribe((c) => c && cards++);
    expect(await runWrite(path)).toMatchObject({ ok: true, approvedRisk: "escalated" });
    expect(cards).toBe(0);
    expect(existsSync(path)).toBe(true);
  });

  it.each([
    ["an allowed low risk runs without a card", '{"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"asked for"}', null],
    ["high risk with low authorization goes to the user", 'Checked.\n{"risk_level":"high","user_authorization":"low","outcome":"allow","rationale":"broad"}', { outcome: "escalate", riskLevel: "high", userAuthorization: "low", model: "guard-1" }],
    ["a deny goes to the user with the verdict", '{"risk_level":"medium","user_authorization":"unknown","outcome":"deny","rationale":"odd"}', { outcome: "escalate", rationale: "odd" }],
  ])("under auto: %s", async (_case, reply, verdict) => {
    fresh("auto");
    model.replies.push(reply);
    model.bodies.length = 0;
    const path = target();
    const outcome = runWrite(path);
    if (verdict !== null) {
      const card = await nextCard();
      expect(card.aiVerdict).toMatchObject(verdict);
      expect(shellCardText(card).rememberWarning).toBeUndefined();
      approvals.shellQueue.approve(card.id, { remember: true });
    }
    expect(await outcome).toMatchObject({ ok: true, approvedRisk: "escalated" });
    expect(existsSync(path)).toBe(true);
    expect(modes.get("w1")).toBe("auto");
    const sent = model.bodies[0] as { messages: Array<{ content: string }> };
    expect(sent.messages[1].content).toContain(`"command": "printf hi > ${path}"`);
    expect(sent.messages[1].content).toContain("user: copy the notes out");
  });

  it("keeps the reviewer's verdict on the tool record of a call run through the pipeline", async () => {
    fresh("auto");
    pendingMarks.length = 0;
    model.replies.push('{"risk_level":"medium","user_authorization":"high","outcome":"allow","rationale":"asked for"}');
    const path = target();
    const workspace = { id: "w1", name: "Notes", root: work, roots: [work] };
    const handlers: Record<string, ToolHandler> = {
      run_shell: async (args, ctx) => {
        const out = await approvals.runShell({ runId: ctx.toolCallId, command: String(args.command), workspace, sessionId: ctx.sessionId, toolId: ctx.toolCallId, signal: ctx.signal });
        if (!out.ok) return { ok: false, content: out.message, error: out.cancelled ? "aborted" : "USER_REJECTED" };
        return { ok: out.run.exitCode === 0, content: `exit ${out.run.exitCode}`, meta: { exitCode: out.run.exitCode } };
      },
    };
    const records: ToolRecordPatch[] = [];
    const { messages } = await runToolCalls([parseCallItem({ id: "call-9", function: { name: "run_shell", arguments: JSON.stringify({ command: `printf hi > ${path}` }) } })], {
      handlers,
      context: { sessionId: "s1", offeredTools: ["run_shell"], workspace },
      state: newTurnToolState(),
      takeVerdicts: (id) => approvals.reviewers.takeVerdicts(id),
      onRecord: (_id, patch) => records.push(patch),
    });
    expect(messages).toEqual([{ role: "tool", tool_call_id: "call-9", content: "exit 0" }]);
    expect(records.at(-1)?.meta?.guardian).toMatchObject({ outcome: "allow", riskLevel: "medium", rationale: "asked for", model: "guard-1" });
    expect(pendingMarks).toEqual(["call-9:true", "call-9:false"]);
    expect(existsSync(path)).toBe(true);
  });

  it("widens the workspace to auto when remembered under ask, and says so on the card first", async () => {
    fresh("ask");
    const outcome = runWrite(target());
    const card = await nextCard();
    const warning = shellCardText(card).rememberWarning;
    expect(warning).toContain('the whole workspace "Notes"');
    expect(warning).toContain("automatic reviewer");
    approvals.shellQueue.approve(card.id, { remember: true });
    expect(await outcome).toMatchObject({ ok: true });
    expect(modes.get("w1")).toBe("auto");
  });

  it("releases a waiting card without asking once the mode lets it run", async () => {
    fresh("ask");
    const first = runWrite(target());
    const second = runWrite(target());
    const card = await nextCard();
    modes.set("w1", "full");
    approvals.shellQueue.approve(card.id);
    expect(await first).toMatchObject({ ok: true });
    expect(await second).toMatchObject({ ok: true, approvedRisk: "escalated" });
    expect(approvals.shellQueue.snapshot()).toBeNull();
    expect(runs).toHaveLength(2);
  });

  it.each([
    ["a hook asking shows the card even under full", "full", { decision: "ask", reason: "policy 7" }, "card"],
    ["a hook allowing runs under ask", "ask", { decision: "allow" }, "run"],
  ] as const)("%s", async (_case, mode, decision, expected) => {
    fresh(mode);
    const path = target();
    const outcome = approvals.runShell({
      runId: `h${seq}`,
      command: `printf hi > ${path}`,
      workspace: { id: "w1", name: "Notes", root: work, roots: [work] },
      sessionId: "s1",
      hookDecision: decision,
    });
    if (expected === "card") {
      const card = await nextCard();
      expect(card).toMatchObject({ hookForced: true, reason: "A hook requires confirmation: policy 7" });
      approvals.shellQueue.approve(card.id);
    }
    expect(await outcome).toMatchObject({ ok: true });
    expect(existsSync(path)).toBe(true);
  });

  it("refuses with the hook's message when a permission hook denies", async () => {
    fresh("ask");
    hooks = async (event, match) => (event === "PermissionRequest" && match === "run_shell" ? { decision: "deny", agentMessages: ["not on Fridays"] } : {});
    const result = await runWrite(target());
    expect(result).toMatchObject({ ok: false, message: "not on Fridays" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("the always list in the settings store on disk", () => {
  it("keeps kinds approved always in ui.json across a restart and ignores entries outside the allowed set", async () => {
    const open = async (home?: string) => {
      const r = startVekctl(home);
      const doc = await createNativeAdapter(r.invoke).kv.load(UI_DOCUMENT, { autoSave: false });
      const initial: Record<string, string> = {};
      for (const [k, v] of await doc.entries()) if (typeof v === "string") initial[k] = v;
      const storage = new DocumentStorage(doc, initial);
      return { r, storage, remembered: new RememberedApprovals(settingsAlwaysList(createSettingsStore(() => storage))) };
    };
    const first = await open();
    await first.remembered.remember("mcp", "s1", "always");
    await first.remembered.remember("gui_screen", "s1", "always");
    await first.storage.flush();
    await first.r.stop();
    const file = JSON.parse(readFileSync(findDataFile(first.r.home, UI_DOCUMENT)!, "utf8"));
    const stored = JSON.parse(file[SETTINGS_KEY]);
    expect(stored.state.approvalAlways).toEqual(["mcp"]);

    file[SETTINGS_KEY] = JSON.stringify({ ...stored, state: { ...stored.state, approvalAlways: ["mcp", "hooks", 7] } });
    writeFileSync(findDataFile(first.r.home, UI_DOCUMENT)!, JSON.stringify(file));
    const next = await open(first.r.home);
    expect(next.remembered.alwaysKinds()).toEqual(["mcp"]);
    expect(next.remembered.isRemembered("mcp", "another-session")).toBe(true);
    expect(next.remembered.isRemembered("hooks", "s1")).toBe(false);
    await next.r.stop();
    removeHome(first.r.home);
  });
});

describe("action approvals", () => {
  const setup = (mode: ApprovalMode, always: unknown[] = []) => {
    let stored: unknown = always;
    const approvals = new Approvals({
      modes: { approvalMode: () => mode, setApprovalMode: () => {} },
      sessionWorkspace: () => "w1",
      always: { read: () => stored, write: (k) => void (stored = k) },
    });
    return { approvals, stored: () => stored };
  };
  const request = (kind: string, sessionId = "s1") => ({ kind, sessionId, title: "Open app", consequence: "launches it" });

  it.each([
    ["an escalated kind under full runs", "full", "launch_app", [], "run"],
    ["a workflow kind always asks", "full", "plan_review", [], "card"],
    ["an escalated kind under ask asks", "ask", "launch_app", [], "card"],
    ["a kind on the always list runs", "ask", "mcp", ["mcp"], "run"],
    ["an always entry outside the allowed set is ignored", "ask", "file_write", ["file_write"], "card"],
    ["a critical kind without a reviewer under auto asks", "auto", "api_key", [], "card"],
  ] as const)("%s", async (_case, mode, kind, always, expected) => {
    const { approvals } = setup(mode, [...always]);
    let cards = 0;
    approvals.actionQueue.subscribe((c) => {
      if (!c) return;
      cards++;
      approvals.actionQueue.approve(c.id);
    });
    expect(await approvals.requestAction(request(kind))).toBe(true);
    expect(cards).toBe(expected === "card" ? 1 : 0);
  });

  it("remembers a scope for the session or always, and forgets it everywhere", async () => {
    const { approvals, stored } = setup("ask");
    approvals.actionQueue.subscribe((c) => c && approvals.actionQueue.approve(c.id, { scope: c.payload.kind === "mcp" ? "always" : "session" }));
    const scopes: string[] = [];
    await approvals.requestAction({ ...request("gui_screen"), onScope: (s) => scopes.push(s) });
    await approvals.requestAction(request("mcp"));
    expect(scopes).toEqual(["session"]);
    expect(stored()).toEqual(["mcp"]);
    expect(approvals.remembered.isRemembered("gui_screen", "s1")).toBe(true);
    expect(approvals.remembered.isRemembered("gui_screen", "s2")).toBe(false);
    expect(approvals.remembered.isRemembered("mcp", "s2")).toBe(true);
    await approvals.remembered.forget("gui_screen");
    await approvals.remembered.forget("mcp");
    expect(approvals.remembered.isRemembered("gui_screen", "s1")).toBe(false);
    expect(stored()).toEqual([]);
  });

  it("escalates without a reviewer and answers false when cancelled", async () => {
    const { approvals } = setup("auto");
    const verdict: Verdict = await approvals.review({ kind: "action", sessionId: "nobody", level: "escalated", reason: "", hits: [], action: {} });
    expect(verdict).toEqual({ outcome: "escalate", error: "No automatic reviewer is available for this session" });
    const ctl = new AbortController();
    const pending = approvals.requestAction(request("launch_app"), ctl.signal);
    ctl.abort();
    expect(await pending).toBe(false);
  });

  it("refuses a shell command with Cancelled when the run is cancelled during its review", async () => {
    const approvals = new Approvals({ modes: { approvalMode: () => "auto", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
    approvals.reviewers.register("s1", () => new Promise(() => {}));
    const ctl = new AbortController();
    const pending = approvals.approveShell({ policy: { risk: "escalated", reason: "leaves" }, workspace: { id: "w1", name: "W", root: "/w", roots: ["/w"] }, command: "cp a /etc/b", sessionId: "s1", signal: ctl.signal });
    ctl.abort();
    expect(await pending).toEqual({ approved: false, message: "Cancelled", cancelled: true });
    expect(approvals.shellQueue.snapshot()).toBeNull();
  });

  it("lets a subagent session use its parent's reviewer and times a slow review out", async () => {
    const approvals = new Approvals({ modes: { approvalMode: () => "auto", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} }, reviewTimeoutMs: 50 });
    approvals.reviewers.register("p", () => new Promise(() => {}));
    const verdict = await approvals.review({ kind: "action", sessionId: "p#sub-1", toolId: "t1", level: "escalated", reason: "", hits: [], action: {} });
    expect(verdict).toEqual({ outcome: "escalate", error: "Automatic review timed out after 0s" });
    expect(approvals.reviewers.takeVerdicts("t1")).toEqual([verdict]);
  });
});

describe("questions", () => {
  it.each([
    ["not JSON", "{", "questions is not valid JSON"],
    ["empty", "[]", "questions needs at least one question"],
    ["not an object", "[1]", "every question must be an object"],
    ["no text", [{ options: ["a", "b"] }], "every question needs a question text"],
    ["one option", [{ question: "Pick?", options: ["a"] }], '"Pick?" needs at least two options'],
  ])("refuses %s", (_case, raw, error) => {
    expect(parseQuestions(raw)).toEqual({ ok: false, error });
  });

  it("reads one object, plain options and multi_select", () => {
    expect(parseQuestions('{"question":"Which?","options":["a",{"label":"b","description":"B"}],"multi_select":true}')).toEqual({
      ok: true,
      questions: [{ question: "Which?", options: [{ label: "a" }, { label: "b", description: "B" }], multiSelect: true }],
    });
  });

  it("writes the answers, one block per question", () => {
    const qs = [
      { question: "A?", options: [], multiSelect: true },
      { question: "B?", options: [], multiSelect: false },
    ];
    expect(answerText(qs, [["x", "y"], []])).toBe("A?\n→ x, y\n\nB?\n→ (no selection)");
  });

  it("queues questions, answers them by id and cancels on abort", async () => {
    const queue = new QuestionQueue();
    const q = [{ question: "A?", options: [{ label: "x" }, { label: "y" }], multiSelect: false }];
    const first = queue.ask(q, null, "s1", "t1");
    const ctl = new AbortController();
    const second = queue.ask(q, ctl.signal, "s1", "t2");
    expect(queue.snapshot()?.id).toMatch(/^ask-\d+-1$/);
    ctl.abort();
    expect(await second).toBeNull();
    queue.answer([["y"]], queue.snapshot()!.id);
    expect(await first).toEqual([["y"]]);
    expect(queue.pending()).toEqual([]);
  });

  it.each([
    ["answered", [["Rust", "Go"]], "Languages?\n→ Rust, Go", true],
    ["skipped", null, SKIPPED_TEXT, false],
  ])("the question tool waits for the user: %s", async (_case, answers, content, answered) => {
    const queue = new QuestionQueue();
    const questions = JSON.stringify([{ question: "Languages?", options: ["Rust", "Go", "C"], multiSelect: true }]);
    queue.subscribe((first) => first && queue.answer(answers, first.id));
    const { outcomes } = await runToolCalls([parseCallItem({ id: "q1", function: { name: "ask_user_question", arguments: JSON.stringify({ questions }) } })], {
      handlers: { ask_user_question: askUserQuestionHandler(queue) },
      context: { sessionId: "s1", offeredTools: [] },
      state: newTurnToolState(),
    });
    expect(outcomes[0].result).toMatchObject({ ok: true, content, meta: { answered } });
  });

  const state = (over: Partial<StoredRunState> = {}): StoredRunState => ({
    sessionId: "c1",
    agentTools: [{ id: "q1", name: "ask_user_question", status: "running", args: { questions: [{ question: "Go?", options: ["yes", "no"] }] } }],
    resumeTail: [{ role: "assistant", tool_calls: [{ id: "q1" }] }],
    ...over,
  });

  it.each([
    ["a running question the checkpoint can answer", state(), true],
    ["one already answered", state({ resumeTail: [{ role: "assistant", tool_calls: [{ id: "q1" }] }, { role: "tool", tool_call_id: "q1" }] }), false],
    ["one the checkpoint does not hold", state({ resumeTail: [] }), false],
    ["a finished question", state({ agentTools: [{ id: "q1", name: "ask_user_question", status: "done" }] }), false],
  ])("restores %s: %s", (_case, s, open) => {
    expect(openQuestionOf(s) !== null).toBe(open);
  });

  it("puts restored questions back, continues the run with the answer, and restores again when it cannot start", async () => {
    const queue = new QuestionQueue();
    const continued: string[] = [];
    let starts = [false, true];
    const resume: QuestionResume = {
      interruptedRuns: async () => [state(), state({ sessionId: "c2", resumeTail: [] })],
      continueWith: async (open, result) => {
        continued.push(`${open.sessionId}/${open.toolId}: ${result.content}`);
        return starts.shift() ?? false;
      },
      stillOpen: async () => true,
    };
    expect(await restorePendingQuestions(queue, resume)).toBe(1);
    expect(queue.snapshot()).toMatchObject({ sessionId: "c1", toolId: "q1", restored: true });
    queue.answer(null, queue.snapshot()!.id);
    await new Promise((r) => setTimeout(r, 10));
    expect(queue.snapshot()).toMatchObject({ restored: true, toolId: "q1" });
    queue.answer([["yes"]], queue.snapshot()!.id);
    await new Promise((r) => setTimeout(r, 10));
    expect(continued).toEqual([`c1/q1: ${SKIPPED_TEXT}`, "c1/q1: Go?\n→ yes"]);
    expect(queue.snapshot()).toBeNull();
    starts = [];
    queue.dropRestored("c1");
  });
});
