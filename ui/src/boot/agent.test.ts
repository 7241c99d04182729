// The application's start-up of the agent engine, headless: the boot code on the shared stores
// over a real `vekctl` child, a turn against the fake model server, a "crash" while the turn
// waits for the user's answer, and a second start (fresh modules, same HOME) that asks the
// question again and continues the run once it is answered.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import type { AgentRuntime } from "../agent/runtime";
import type { TurnDraft } from "../agent/loop/types";
import { startFakeModel, type FakeModel } from "../test_support/fake_model";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../test_support/vekctl";

let fake: FakeModel;
let work: string;
let home: string;
const runners: Vekctl[] = [];

beforeAll(async () => {
  if (!HAVE_VEKCTL) return;
  fake = await startFakeModel();
  work = mkdtempSync(join(tmpdir(), "vek-boot-"));
  writeFileSync(join(work, "a.txt"), "alpha\n");
  writeFileSync(join(work, "AGENTS.md"), "Answer in haiku.\n");
  home = mkdtempSync(join(tmpdir(), "vek-boot-home-"));
});
afterAll(async () => {
  if (!HAVE_VEKCTL) return;
  for (const r of runners) await r.stop();
  fake.stop();
  rmSync(work, { recursive: true, force: true });
  removeHome(home);
});

const until = async (what: () => boolean | Promise<boolean>, ms = 15_000) => {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 20));
  }
};

// One start of the interface: fresh modules (fresh process-wide stores), the native adapter
// over a runner on the shared HOME, then the boot code as the application runs it.
async function start(): Promise<{ runtime: AgentRuntime; runner: Vekctl; modules: { service: typeof import("../agent/repo/shared") } }> {
  vi.resetModules();
  const runner = startVekctl(home);
  runners.push(runner);
  const adapter = await import("../platform/adapter");
  adapter.installPlatform(adapter.createNativeAdapter(runner.invoke));
  await (await import("../i18n")).initI18n();
  await adapter.platform().sql.load("sqlite:vek-agent.db");
  const boot = await import("./agent");
  const runtime = await boot.bootAgent({
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new (await import("../agent/transport")).TransportMemory() },
    modelKey: async () => "tok-1",
    params: () => ({ request_format: "openai" }),
  });
  expect(await boot.bootAgent()).toBe(runtime);
  return { runtime, runner, modules: { service: await import("../agent/repo/shared") } };
}

it.skipIf(!HAVE_VEKCTL)("boots the engine, and after a restart asks the open question again and finishes the run", async () => {
  const first = await start();
  const workspaces = (await import("../agent/workspaces/shared")).workspaceStore();
  const ws = await workspaces.createWorkspace([work], "Notes");
  await workspaces.setCurrentWorkspace(ws.id);

  const questions = [{ question: "Which colour?", options: ["Blue", "Green"] }];
  await fake.script(
    { calls: [{ name: "ask_user_question", arguments: JSON.stringify({ questions }), id: "q1" }] },
    // The reviewer of the conversation, asked while the question waits.
    { text: 'Looks fine. {"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"Reading a file."}' },
  );
  const id = "boot-1";
  expect(await first.runtime.chat.send(id, { question: "Pick a colour for me" }, { model: "fake-openai", groupCode: "g" })).toBe(true);
  await until(() => first.runtime.approvals.questions.snapshot() !== null);

  // The turn's system message is built from what the run loaded: the workspace's rules and
  // the machine; no MCP server is configured, so only the tool that adds one is offered.
  const opened = (await fake.requests())[0]!.body;
  const system = opened.messages[0];
  expect(system.role).toBe("system");
  expect(system.content).toContain("## Environment\n- Today's date: ");
  expect(system.content).toContain("OS=linux;");
  expect(system.content).toContain('<project_rule path="AGENTS.md">\nAnswer in haiku.\n</project_rule>');
  expect(system.content).not.toContain("## MCP servers");
  const offered = (opened.tools as Array<{ function: { name: string } }>).map((t) => t.function.name);
  expect(offered).toContain("mcp_manage");
  expect(offered).not.toContain("get_mcp_tools");

  // The turn registered its reviewer, which runs on the conversation's model.
  const verdict = await first.runtime.approvals.review({ sessionId: id, kind: "shell", level: "escalated", reason: "reads outside", hits: [], action: { tool: "run_shell", command: "cat /etc/hostname" } });
  expect(verdict).toMatchObject({ outcome: "allow", riskLevel: "low", model: "fake-openai" });

  // The open call is stored with the run's checkpoint before the "crash".
  const service = first.modules.service.conversationService();
  await until(async () => {
    const stored = await service.load(id);
    const process = stored?.messages.find((m) => m.role === "assistant")?.process as TurnDraft["process"] | undefined;
    return !!process?.resume && process.agentTools.some((t) => t.name === "ask_user_question" && t.status === "running");
  });
  await service.writesSettled(id);
  await first.runner.stop();

  await fake.reset();
  await fake.script({ text: "Blue it is." });
  const second = await start();
  expect(second.runtime.restoredQuestions).toBe(1);
  const pending = second.runtime.approvals.questions.snapshot();
  expect(pending).toMatchObject({ sessionId: id, toolId: "q1", restored: true });
  expect(pending?.questions[0]?.question).toBe("Which colour?");
  const secondService = second.modules.service.conversationService();
  expect((await secondService.load(id))?.conversation.lastRunStatus).toBe("interrupted");

  second.runtime.approvals.questions.answer([["Blue"]], pending!.id);
  await until(async () => (await secondService.load(id))?.conversation.lastRunStatus === "done");
  const stored = (await secondService.load(id))!;
  const answer = stored.messages.find((m) => m.role === "assistant")!;
  expect(answer.content).toMatch(/Blue it is\.$/);
  expect((answer.process as TurnDraft["process"]).agentStatus).toBe("done");
  expect((answer.process as TurnDraft["process"]).agentTools.find((t) => t.id === "q1")).toMatchObject({ status: "done" });
  const sent = JSON.stringify((await fake.requests())[0]?.body);
  expect(sent).toContain("Which colour?\\n→ Blue");
  // The chat store ran the continuation: it shows the stored answer and is no longer busy.
  await until(() => !second.runtime.chat.isBusy(id) && second.runtime.chat.messages(id).some((m) => m.role === "assistant" && String(m.content).endsWith("Blue it is.")));
  second.runtime.stop();
});
