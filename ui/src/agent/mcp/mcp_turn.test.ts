// The MCP tools in whole turns, headless: the loop streams from the fake model server, the
// tools reach a real MCP server (the SDK test server) through the real native commands of a
// `vekctl` child, and approvals go through the real action queue.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { createNativeAdapter } from "../../platform/adapter";
import { startFakeModel, type FakeModel, type LoggedRequest } from "../../test_support/fake_model";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals } from "../approvals";
import { ChatStore } from "../chat/chat_store";
import type { ChatMessage } from "../chat/types";
import { ConversationService } from "../repo/service";
import { SqliteConversationRepository } from "../repo/sqlite_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue, type LocalServices } from "../routing";
import { TransportMemory } from "../transport";
import { McpPrefsStore, memoryPrefsSource } from "./prefs";
import { McpService } from "./service";
import { MCP_TOOL_NAMES, mcpHandlers } from "./tools";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
const TEST_SERVER = join(REPO, "tests/fixtures/mcp/test-server.mjs");
const DOT = "\u00b7";

interface Rig {
  mcp: McpService;
  runner: Vekctl;
  approvals: Approvals;
  store: ChatStore;
  prefs: McpPrefsStore;
  native: string[];
}

let fake: FakeModel;
const rigs: Rig[] = [];
let seq = 0;

async function openRig(servers: Record<string, unknown>): Promise<Rig> {
  const runner = startVekctl();
  mkdirSync(join(runner.home, ".vek-agent"), { recursive: true });
  const native: string[] = [];
  const invoke = ((command: string, args?: Record<string, unknown>) => {
    native.push(command);
    return runner.invoke(command, args ?? {});
  }) as typeof runner.invoke;
  const written = (await invoke("mcp_config_write", { scope: "global", content: JSON.stringify({ mcpServers: servers }) })) as { fingerprints: Record<string, string> };
  const prefs = new McpPrefsStore(memoryPrefsSource({ trusted: Object.values(written.fingerprints) }));
  const mcp = new McpService({ prefs, call: invoke });
  const adapter = createNativeAdapter(runner.invoke);
  const service = new ConversationService({ repository: new SqliteConversationRepository((url) => adapter.sql.load(url)) });
  await service.init();
  const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
  const handlers = mcpHandlers({ mcp, approvals, roots: () => [], call: invoke, sleep: (ms) => new Promise((r) => setTimeout(r, ms)) });
  const local = (): LocalServices => ({
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory() },
    modelKey: async () => "tok-1",
    handlers,
    toolNames: [...MCP_TOOL_NAMES],
    workspace: null,
    sleep: async () => {},
  });
  const engine = new ConversationTurnEngine({ conversations: service, steering: new SteeringQueue(), local: async () => local(), params: () => ({ request_format: "openai" }), toolConcurrency: () => 4 });
  const store = new ChatStore(chatConversations(service), engine, { bindWorkspace: async () => "w1" });
  const rig = { mcp, runner, approvals, store, prefs, native };
  rigs.push(rig);
  return rig;
}

type Call = { name: string; args: Record<string, unknown> };

async function turn(rig: Rig, calls: Call[], during?: () => Promise<void>) {
  await fake.script({ calls: calls.map((c, i) => ({ name: c.name, arguments: JSON.stringify(c.args), id: `call_${i}` })) }, { text: "Done." });
  const id = `m${++seq}`;
  await rig.store.send(id, { question: "go" }, { model: "fake-openai", groupCode: "g" });
  if (during) await during();
  await rig.store.whenIdle(id);
  const final = rig.store.messages(id).find((m: ChatMessage) => m.role === "assistant")!;
  const requests = await fake.requests();
  const last = requests[requests.length - 1] as LoggedRequest;
  const toolMessages = (last.body.messages as Array<{ role: string; tool_call_id: string; content: unknown }>).filter((m) => m.role === "tool");
  const results = new Map(toolMessages.map((m) => [m.tool_call_id, typeof m.content === "string" ? m.content : JSON.stringify(m.content)]));
  const records = (final.process?.agentTools ?? []) as unknown as Array<{ status: string; error?: string; meta?: Record<string, unknown> }>;
  return { records, result: (i: number) => results.get(`call_${i}`) ?? "", body: JSON.stringify(last.body) };
}

const nextCard = (rig: Rig) =>
  new Promise<{ id: string; kind: string; title: string; detail?: string }>((done) => {
    const now = rig.approvals.actionQueue.snapshot();
    if (now) return done({ ...now.payload, id: now.id });
    const stop = rig.approvals.actionQueue.subscribe((c) => {
      if (!c) return;
      stop();
      done({ ...c.payload, id: c.id });
    });
  });

async function waitReady(rig: Rig, name: string) {
  const end = Date.now() + 20_000;
  for (;;) {
    const s = (await rig.mcp.catalog([], true)).servers.find((x) => x.name === name);
    if (s?.state === "ready") return;
    if (Date.now() > end) throw new Error(`${name} did not become ready: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function approveAll(rig: Rig) {
  return rig.approvals.actionQueue.subscribe((c) => c && rig.approvals.actionQueue.approve(c.id, {}));
}

beforeAll(async () => {
  await initI18n();
  if (HAVE_VEKCTL) fake = await startFakeModel();
});
afterAll(() => {
  if (HAVE_VEKCTL) fake.stop();
});
beforeEach(async () => {
  if (HAVE_VEKCTL) await fake.reset();
});
afterEach(async () => {
  for (const rig of rigs.splice(0)) {
    await rig.runner.stop();
    removeHome(rig.runner.home);
  }
});

const SERVERS = { t: { command: "node", args: [TEST_SERVER, "ok"] } };

describe.skipIf(!HAVE_VEKCTL)("MCP tools in a turn", () => {
  it("get_mcp_tools with a tool but no server fails without listing anything", async () => {
    const rig = await openRig(SERVERS);
    rig.native.length = 0;
    const t = await turn(rig, [{ name: "get_mcp_tools", args: { tool: "echo" } }]);
    expect(t.result(0)).toContain("tool must be given together with server: tool names may repeat across servers.");
    expect(t.records[0]).toMatchObject({ status: "failed", error: "mcp_query" });
    expect(rig.native).not.toContain("mcp_catalog");
  });

  it("get_mcp_tools lists ready servers and one tool's schema", async () => {
    const rig = await openRig(SERVERS);
    await waitReady(rig, "t");
    const t = await turn(rig, [
      { name: "get_mcp_tools", args: { server: "t", tool: "echo" } },
      { name: "get_mcp_tools", args: { server: "t", tool: "nope" } },
    ]);
    const schema = JSON.parse(t.result(0));
    expect(schema).toEqual({ server: "t", tool: { name: "echo", description: "Echoes its text", inputSchema: { type: "object", properties: { text: { type: "string" } } } } });
    expect(t.result(1)).toContain('has no tool named "nope". It has: echo, noop, two_images, sleep, fails, args');
  });

  it("call_mcp_tool under ask waits for the user's approval before anything reaches the server", async () => {
    const rig = await openRig(SERVERS);
    const t = await turn(rig, [{ name: "call_mcp_tool", args: { server: "t", tool: "echo", arguments: { text: "hello there" }, description: "Say hello" } }], async () => {
      const card = await nextCard(rig);
      expect(card).toMatchObject({ kind: "mcp", title: `Call t${DOT}echo` });
      expect(card.detail).toContain('"text": "hello there"');
      expect(rig.native).not.toContain("mcp_call");
      rig.approvals.actionQueue.approve(card.id, {});
    });
    expect(t.result(0)).toContain("hello there");
    expect(rig.native).toContain("mcp_call");

    const declined = await turn(rig, [{ name: "call_mcp_tool", args: { server: "t", tool: "echo", arguments: {}, description: "x" } }], async () => {
      const card = await nextCard(rig);
      rig.approvals.actionQueue.reject(card.id);
    });
    expect(declined.result(0)).toContain(`The user did not approve calling t${DOT}echo.`);
  });

  it("a result of two images and no text gives the image line and two attached images", async () => {
    const rig = await openRig(SERVERS);
    const stop = approveAll(rig);
    const t = await turn(rig, [{ name: "call_mcp_tool", args: { server: "t", tool: "two_images", arguments: {}, description: "images" } }]);
    stop();
    expect(t.result(0)).toContain("(Plus 2 image(s), attached to this call's result as images)");
    expect(t.records[0].meta).toMatchObject({ server: "t", tool: "two_images", imageCount: 2, mcpError: false });
    expect(t.body.match(/data:image\/png;base64,/g)?.length ?? 0).toBeGreaterThanOrEqual(2);
  });

  it("mcp_manage add then update keeps the earlier env values and says so", async () => {
    const rig = await openRig({});
    const stop = approveAll(rig);
    const added = await turn(rig, [{ name: "mcp_manage", args: { action: "add", name: "svc", command: "node", args: [TEST_SERVER, "ok"], env: { API_TOKEN: "tok-secret-1" } } }]);
    expect(added.result(0)).toContain('Added "svc": written to');
    expect(added.result(0)).toContain("It is ready with 6 tools: echo, noop, two_images, sleep, fails, args.");
    const updated = await turn(rig, [{ name: "mcp_manage", args: { action: "add", name: "svc", command: "node", args: [TEST_SERVER, "ok", "--v2"] } }]);
    stop();
    expect(updated.result(0)).toContain('Updated "svc"');
    expect(updated.result(0)).toContain("Kept the existing values of the environment variables API_TOKEN.");
    expect(updated.body).not.toContain("tok-secret-1");
    const file = (await rig.runner.invoke("mcp_config_read", { scope: "global" })) as { content: string };
    const svc = JSON.parse(file.content).mcpServers.svc;
    expect(svc).toEqual({ command: "node", args: [TEST_SERVER, "ok", "--v2"], env: { API_TOKEN: "tok-secret-1" } });
    expect(rig.prefs.snapshot().trusted).toHaveLength(2);
  });
});
