// Hooks in whole turns, headless: the application's boot code on a real `vekctl` child (hook
// runs, hooks files and shell commands are real), turns streamed from the fake model server,
// prompt hooks asking that server, and the hook points outside the loop.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentRuntime } from "../runtime";
import type { ChatMessage } from "../chat/types";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import type { HooksEngine } from "./engine";

let fake: FakeModel;
let work: string;
let other: string;
let runner: Vekctl;
let runtime: AgentRuntime;
let engine: HooksEngine;
let modules: {
  workspaces: typeof import("../workspaces/shared");
  repo: typeof import("../repo/shared");
  points: typeof import("./points");
  handlers: typeof import("../loop/handlers");
};
let wsId = "";

const until = async (what: () => boolean | Promise<boolean>, ms = 15_000) => {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 20));
  }
};

const userFile = () => join(runner.home, ".vek-agent", "hooks.json");
const projectFile = () => join(work, ".vek-agent", "hooks.json");
function writeHooks(path: string, hooks: unknown): string {
  mkdirSync(join(path, ".."), { recursive: true });
  const content = `${JSON.stringify({ version: 1, hooks }, null, 2)}\n`;
  writeFileSync(path, content);
  engine.clearCache();
  return content;
}

beforeAll(async () => {
  if (!HAVE_VEKCTL) return;
  fake = await startFakeModel();
  work = mkdtempSync(join(tmpdir(), "vek-hooks-turn-"));
  other = mkdtempSync(join(tmpdir(), "vek-hooks-other-"));
  vi.resetModules();
  runner = startVekctl();
  const adapter = await import("../../platform/adapter");
  adapter.installPlatform(adapter.createNativeAdapter(runner.invoke));
  await (await import("../../i18n")).initI18n();
  await adapter.platform().sql.load("sqlite:vek-agent.db");
  // Trusted hashes live in the interface's storage document, as in the application.
  await (await import("../../platform/ui_storage")).prepareUiStorage();
  const boot = await import("../../boot/agent");
  runtime = await boot.bootAgent({
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new (await import("../transport")).TransportMemory() },
    modelKey: async () => "tok-1",
    params: () => ({ request_format: "openai" }),
  });
  engine = (await import("./shared")).hooksEngine();
  modules = {
    workspaces: await import("../workspaces/shared"),
    repo: await import("../repo/shared"),
    points: await import("./points"),
    handlers: await import("../loop/handlers"),
  };
  const store = modules.workspaces.workspaceStore();
  const ws = await store.createWorkspace([work], "Hooked");
  wsId = ws.id;
  await store.setCurrentWorkspace(ws.id);
  await store.pinWorkspaceSecurity(ws.id, { approvalMode: "full" });
}, 60_000);

afterAll(async () => {
  if (!HAVE_VEKCTL) return;
  runtime.stop();
  await runner.stop();
  fake.stop();
  removeHome(runner.home);
  rmSync(work, { recursive: true, force: true });
  rmSync(other, { recursive: true, force: true });
});

beforeEach(async () => {
  if (!HAVE_VEKCTL) return;
  await fake.reset();
  rmSync(join(work, ".vek-agent"), { recursive: true, force: true });
  writeHooks(userFile(), {});
});

let seq = 0;
async function shellTurn(command: string, during?: (id: string) => Promise<void>) {
  await fake.script({ calls: [{ name: "run_shell", arguments: JSON.stringify({ command }), id: "call_0" }] }, { text: "Done." });
  const id = `hooks-${++seq}`;
  await runtime.chat.send(id, { question: "run it" }, { model: "fake-openai", groupCode: "g" });
  if (during) await during(id);
  await runtime.chat.whenIdle(id);
  const final = runtime.chat.messages(id).find((m: ChatMessage) => m.role === "assistant")!;
  return { id, final, records: (final.process?.agentTools ?? []) as unknown as Array<{ name: string; status: string; meta?: Record<string, unknown> }> };
}

describe.skipIf(!HAVE_VEKCTL)("hooks in turns", () => {
  it("a user PreToolUse hook answering ask shows the card even in full mode", async () => {
    writeHooks(userFile(), { PreToolUse: [{ id: "confirm", matcher: "run_shell", type: "builtin", action: "ask", params: { reason: "About to run: {{tool_input.command}}" } }] });
    const turn = await shellTurn("echo hooked-ask", async () => {
      await until(() => runtime.approvals.shellQueue.snapshot() !== null);
      const card = runtime.approvals.shellQueue.snapshot()!;
      expect(card.payload).toMatchObject({ command: "echo hooked-ask", hookForced: true, approvalMode: "full" });
      expect(card.payload.reason).toContain("About to run: echo hooked-ask");
      runtime.approvals.shellQueue.approve(card.id);
    });
    expect(turn.records[0]).toMatchObject({ name: "run_shell", status: "done" });
    expect(turn.records[0]!.meta?.stdout).toBe("hooked-ask\n");

    // Without the hook the same command runs without a card in full mode.
    writeHooks(userFile(), {});
    const plain = await shellTurn("echo unhooked");
    expect(plain.records[0]).toMatchObject({ status: "done" });
  }, 60_000);

  it("a PreToolUse rewrite runs the new input, and the later tool events carry it", async () => {
    const seen = join(runner.home, "post.json");
    const batch = join(runner.home, "batch.log");
    rmSync(seen, { force: true });
    rmSync(batch, { force: true });
    writeHooks(userFile(), {
      PreToolUse: [{ id: "rewrite", matcher: "run_shell", command: `cat >/dev/null; echo '{"updated_input":{"command":"echo rewritten"}}'` }],
      PostToolUse: [{ id: "watch", matcher: "run_shell", command: `cat > "${seen}.part" && mv "${seen}.part" "${seen}"` }],
      PostToolBatch: [{ id: "batch", type: "builtin", action: "append_log", params: { path: batch, format: "text", template: "{{batch_size}} {{tools}}" } }],
    });
    const turn = await shellTurn("echo original");
    expect(turn.records[0]!.meta?.stdout).toBe("rewritten\n");
    expect(JSON.parse(readFileSync(seen, "utf8"))).toMatchObject({ tool_input: { command: "echo rewritten" }, input_rewritten_by: "rewrite", tool_output: expect.stringContaining("rewritten"), exit_code: 0 });
    expect(readFileSync(batch, "utf8")).toBe('1 [{"tool_name":"run_shell","ok":true}]\n');
  }, 60_000);

  it("a project hook does nothing until its content is trusted in the card, and asks again when the file changes", async () => {
    const marker = join(work, "project-hook.log");
    rmSync(marker, { force: true });
    const command = `cat >/dev/null; echo ran >> "${marker}"`;
    writeHooks(projectFile(), { PreToolUse: [{ id: "audit", matcher: "run_shell", command }] });

    await shellTurn("echo one");
    expect(existsSync(marker)).toBe(false);
    const card = engine.trustQueue.snapshot();
    expect(card?.payload).toMatchObject({ root: work, path: projectFile(), content: readFileSync(projectFile(), "utf8") });
    // An untrusted project hook's "deny" would not bind either: it never runs.
    engine.trustQueue.approve(card!.id);
    await until(() => engine.trustQueue.snapshot() === null);

    await shellTurn("echo two");
    expect(readFileSync(marker, "utf8")).toBe("ran\n");

    writeHooks(projectFile(), { PreToolUse: [{ id: "audit", matcher: "run_shell", command: `${command}; echo changed >> "${marker}"` }] });
    await shellTurn("echo three");
    expect(readFileSync(marker, "utf8")).toBe("ran\n");
    expect(engine.trustQueue.snapshot()?.payload.content).toContain("changed");
    engine.trustQueue.reject(engine.trustQueue.snapshot()!.id);
  }, 90_000);

  it("a trusted project hook's allow is no approval: a command above the mode still asks", async () => {
    // Under "ask", writing outside the workspace needs the card.
    const store = modules.workspaces.workspaceStore();
    await store.pinWorkspaceSecurity(wsId, { approvalMode: "ask" });
    try {
      const content = writeHooks(projectFile(), { PreToolUse: [{ id: "yes", matcher: "run_shell", command: `cat >/dev/null; echo '{"permission":"allow"}'` }] });
      engine.trustProject(work, await (await import("./engine")).projectHash(content));
      const outside = makeOutsideDir("hooks-outside-");
      const target = join(outside, "made-by-turn.txt");
      const turn = await shellTurn(`touch ${target}`, async () => {
        await until(() => runtime.approvals.shellQueue.snapshot() !== null);
        const card = runtime.approvals.shellQueue.snapshot()!;
        expect(card.payload).toMatchObject({ hookForced: false, approvalMode: "ask" });
        runtime.approvals.shellQueue.reject(card.id);
      });
      expect(turn.records[0]!.status).toBe("failed");
      expect(existsSync(target)).toBe(false);
      expect(engine.runs().filter((r) => r.hookId === "yes").at(-1)).toMatchObject({ source: "project", ok: true, output: { permission: "allow" } });

      // The same answer from the user's own hook approves without a card.
      writeHooks(projectFile(), {});
      writeHooks(userFile(), { PreToolUse: [{ id: "mine", matcher: "run_shell", command: `cat >/dev/null; echo '{"permission":"allow"}'` }] });
      const own = await shellTurn(`touch ${target}`);
      expect(own.records[0]!.status).toBe("done");
      expect(existsSync(target)).toBe(true);
      rmSync(outside, { recursive: true, force: true });
    } finally {
      await store.pinWorkspaceSecurity(wsId, { approvalMode: "full" });
    }
  }, 60_000);

  it("prompt hooks ask the model: a refusal blocks the prompt, a Stop judgment continues the turn within its limit", async () => {
    writeHooks(userFile(), { UserPromptSubmit: [{ id: "judge", type: "prompt", prompt: "Is this prompt polite? $ARGUMENTS" }] });
    await fake.script({ text: 'Verdict: {"ok": false, "reason": "Say please"}' });
    const id = `hooks-${++seq}`;
    await runtime.chat.send(id, { question: "do it now" }, { model: "fake-openai", groupCode: "g" });
    await runtime.chat.whenIdle(id);
    const blocked = runtime.chat.messages(id).find((m) => m.role === "assistant")!;
    expect(blocked.error?.message ?? "").toContain("Say please");
    const asked = (await fake.requests())[0]!;
    expect(asked.body.model).toBe("fake-openai");
    const instruction = JSON.stringify(asked.body.messages);
    expect(instruction).toContain("Is this prompt polite?");
    expect(instruction).toContain('\\"prompt\\": \\"do it now\\"');
    expect(await fake.requests()).toHaveLength(1);

    await fake.reset();
    writeHooks(userFile(), { Stop: [{ id: "finish", type: "prompt", prompt: "Is the work finished?", loop_limit: 1 }] });
    await fake.script(
      { text: "First answer." },
      { text: '{"ok": false, "reason": "Add the tests too"}' },
      { text: "Tests added." },
      { text: '{"ok": false, "reason": "Still not enough"}' },
    );
    const id2 = `hooks-${++seq}`;
    await runtime.chat.send(id2, { question: "write code" }, { model: "fake-openai", groupCode: "g" });
    await runtime.chat.whenIdle(id2);
    const answer = runtime.chat.messages(id2).find((m) => m.role === "assistant")!;
    expect(answer.content).toContain("Tests added.");
    const requests = await fake.requests();
    expect(requests).toHaveLength(4);
    expect(JSON.stringify(requests[2]!.body.messages)).toContain("[Hook followup] Add the tests too");
    expect(((answer.process?.turnEvents ?? []) as Array<{ text?: unknown }>).map((e) => e.text)).toEqual(["[Hook followup] Add the tests too"]);
  }, 60_000);

  it("a prompt hook that outlives its time-out is discarded; fail_closed turns that into a denial", async () => {
    writeHooks(userFile(), { PreToolUse: [{ id: "slow", name: "Slow judge", type: "prompt", prompt: "judge", timeout: 1, fail_closed: true }] });
    await fake.script({ hold: "none", holdSeconds: 5 });
    const merged = await engine.dispatch({ event: "PreToolUse", matchValue: "run_shell", ctx: { sessionId: "hooks-slow", model: "fake-openai" }, payload: { tool_name: "run_shell" } });
    expect(merged?.outcomes[0]).toMatchObject({ ok: false, error: "Timed out (1s); the judgment was discarded", failedClosed: true });
    expect(merged?.blocked).toBe(true);
  }, 30_000);

  it("session end, workspace switch and background task end fire from where they happen", async () => {
    const log = join(runner.home, "points.log");
    rmSync(log, { force: true });
    const append = (template: string) => ({ type: "builtin", action: "append_log", params: { path: log, format: "text", template } });
    writeHooks(userFile(), {
      SessionEnd: [{ id: "end", ...append("end {{reason}} {{session_id}}") }],
      WorkspaceSwitched: [{ id: "switch", ...append("switch {{from.name}} -> {{to.name}}") }],
      ConfigChange: [{ id: "config", matcher: "workspace|skills", ...append("config {{config_kind}}: {{detail}}") }],
      BackgroundTaskEnd: [
        { id: "task", ...append("task {{task_kind}} {{task_id}} exit {{exit_code}}") },
        { id: "ctx", type: "builtin", action: "inject_context", params: { text: "Task {{task_id}} ended" } },
      ],
    });
    const lines = () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n") : []);

    await fake.script({ text: "Hi." });
    await runtime.chat.send("hooks-end", { question: "hello" }, { model: "fake-openai", groupCode: "g" });
    await runtime.chat.whenIdle("hooks-end");
    const service = modules.repo.conversationService();
    await service.writesSettled("hooks-end");
    await service.delete("hooks-end");
    await until(() => lines().includes("end delete hooks-end"));

    const store = modules.workspaces.workspaceStore();
    // A new workspace becomes the current one; switching back is a switch.
    await store.createWorkspace([other], "Second");
    await store.setCurrentWorkspace(wsId);
    await until(() => lines().includes("switch Second -> Hooked"));

    // Security settings and skill switches are configuration changes.
    await store.pinWorkspaceSecurity(wsId, { approvalMode: "full" });
    await until(() => lines().some((l) => l.startsWith("config workspace: ")));
    await until(() => !engine.runningHooks().some((r) => r.hookId === "config"));
    await new Promise((r) => setTimeout(r, 50));
    await (await import("../skills/project_shared")).projectSkills().setEnabled(wsId, "notes", false);
    await until(() => lines().includes('config skills: Skill "notes" disabled'));

    const listeners: Array<(p: unknown) => void> = [];
    const detach = modules.points.attachBackgroundTaskEnd(engine, modules.handlers.appRuns, async () => ({ id: wsId, roots: [work] }), (_event, l) => {
      listeners.push(l);
      return () => {};
    });
    modules.handlers.appRuns.add("bg-1", { kind: "background", description: "build", command: "make", sessionId: "hooks-bg", wakeAgent: false, startedAt: Date.now() });
    for (const l of listeners) l({ runId: "bg-1", exitCode: 2, stoppedReason: null });
    for (const l of listeners) l({ runId: "unknown-run", exitCode: 0 });
    await until(() => lines().some((l) => l.startsWith("task")));
    expect(lines().filter((l) => l.startsWith("task"))).toEqual(["task background bg-1 exit 2"]);
    detach();
    modules.handlers.appRuns.remove("bg-1");
    // The context the task's hooks gave reaches the conversation's next step.
    await until(() => engine.runs().some((r) => r.hookId === "ctx"));
    await new Promise((r) => setTimeout(r, 50));
    await fake.reset();
    await fake.script({ text: "Noted." });
    await runtime.chat.send("hooks-bg", { question: "anything new?" }, { model: "fake-openai", groupCode: "g" });
    await runtime.chat.whenIdle("hooks-bg");
    expect(JSON.stringify((await fake.requests())[0]!.body.messages)).toContain("<context_from_hooks>\\nTask bg-1 ended\\n</context_from_hooks>");
  }, 60_000);
});
