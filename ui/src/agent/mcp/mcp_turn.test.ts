// The MCP tools in whole turns, headless: the loop streams from the fake model server, the
// tools reach a real MCP server (the SDK test server) through the real native commands of a
// `vekctl` child, and approvals go through the real action queue.
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { offeredToolNames, openTurnRig, scriptedTurn, systemText, type TurnCall, type TurnRig } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals } from "../approvals";
import { McpPrefsStore, memoryPrefsSource } from "./prefs";
import { McpService } from "./service";
import { MCP_TOOL_NAMES, mcpHandlers } from "./tools";
import { turnPreparation } from "../turn_setup";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
const TEST_SERVER = join(REPO, "tests/fixtures/mcp/test-server.mjs");
const DOT = "\u00b7";

interface Rig {
  mcp: McpService;
  runner: Vekctl;
  approvals: Approvals;
  turns: TurnRig;
  prefs: McpPrefsStore;
  native: string[];
}

let fake: FakeModel;
const rigs: Rig[] = [];
let seq = 0;

interface RigOptions {
  // Servers whose configuration the user has not authorized.
  untrusted?: string[];
  // Servers offered only when picked in the composer.
  manual?: string[];
  // Without the turn's preparation: the tools as given and no system prompt of ours.
  unprepared?: boolean;
}

async function openRig(servers: Record<string, unknown>, options: RigOptions = {}): Promise<Rig> {
  const runner = startVekctl();
  mkdirSync(join(runner.home, ".vek-agent"), { recursive: true });
  const native: string[] = [];
  const invoke = ((command: string, args?: Record<string, unknown>) => {
    native.push(command);
    return runner.invoke(command, args ?? {});
  }) as typeof runner.invoke;
  const written = (await invoke("mcp_config_write", { scope: "global", content: JSON.stringify({ mcpServers: servers }) })) as { fingerprints: Record<string, string> };
  const trusted = Object.entries(written.fingerprints).filter(([name]) => !options.untrusted?.includes(name)).map(([, fp]) => fp);
  const prefs = new McpPrefsStore(memoryPrefsSource({ trusted, manual: options.manual ?? [] }));
  const mcp = new McpService({ prefs, call: invoke });
  const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
  const handlers = mcpHandlers({ mcp, approvals, roots: () => [], call: invoke, sleep: (ms) => new Promise((r) => setTimeout(r, ms)) });
  const prepareTurn = options.unprepared ? undefined : turnPreparation({ mcp, workspace: null, sandboxEnforced: () => false, machineText: async () => null });
  const turns = await openTurnRig({ fake, runner, handlers, toolNames: [...MCP_TOOL_NAMES], prepareTurn });
  const rig = { mcp, runner, approvals, turns, prefs, native };
  rigs.push(rig);
  return rig;
}

const turn = (rig: Rig, calls: TurnCall[], during?: () => Promise<void>, conversation?: { id: string; question: string }) =>
  scriptedTurn(rig.turns, calls, { conversationId: conversation?.id ?? `m${++seq}`, question: conversation?.question, during });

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

async function waitReady(rig: Rig, name: string, state = "ready") {
  const end = Date.now() + 20_000;
  for (;;) {
    const s = (await rig.mcp.catalog([], true)).servers.find((x) => x.name === name);
    if (s?.state === state) return;
    if (Date.now() > end) throw new Error(`${name} did not become ${state}: ${JSON.stringify(s)}`);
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
    // Unprepared: the turn's own look at the catalogue would hide whether the tool asked.
    const rig = await openRig(SERVERS, { unprepared: true });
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
    expect(t.result(1)).toContain('has no tool named "nope". It has: echo, noop, two_images, sleep, fails, args, chatty, ordered');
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
    expect(added.result(0)).toContain("It is ready with 8 tools: echo, noop, two_images, sleep, fails, args, chatty, ordered.");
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

describe.skipIf(!HAVE_VEKCTL)("MCP servers in the turn's prompt and tools", () => {
  const MCP_SERVER_TOOLS = ["get_mcp_tools", "call_mcp_tool"];

  it("the system prompt lists each configured server with its state", async () => {
    const rig = await openRig(
      { t: SERVERS.t, wait: { command: "node", args: [TEST_SERVER, "ok", "--other"] }, bad: { command: "node", args: [TEST_SERVER, "crash"] }, slow: { command: "node", args: [TEST_SERVER, "hang-list"] }, off: { command: "node", args: [TEST_SERVER, "ok", "--off"] } },
      { untrusted: ["wait"] },
    );
    await rig.prefs.setServerEnabled("off", false);
    await rig.prefs.setMcpToolEnabled("t", "sleep", false);
    await waitReady(rig, "t");
    await waitReady(rig, "bad", "error");
    const t = await turn(rig, []);
    const system = systemText(t.last);
    expect(system).toContain("## MCP servers\nThe tools of these servers are not in your tool list.");
    const lines = system.slice(system.indexOf("## MCP servers")).split("\n").filter((l) => l.startsWith("- **"));
    expect(lines).toEqual([
      "- **bad** (error): " + lines[0].slice("- **bad** (error): ".length),
      // Its handshake is done but its tools never come: still starting within the listing's limit.
      "- **slow** (starting): not connected yet, it should be ready next turn",
      "- **t** (ready, 7 tools): echo, noop, two_images, fails, args, chatty, ordered",
      "- **wait** (needs approval): tell the user to authorize it on the MCP page (sidebar)",
    ]);
    expect(lines[0].length).toBeGreaterThan("- **bad** (error): ".length);
    expect(system).not.toContain("**off**");
    expect(offeredToolNames(t.last)).toEqual(expect.arrayContaining([...MCP_SERVER_TOOLS, "mcp_manage"]));
  });

  it("with no server configured only mcp_manage is offered; once one is added the others come back", async () => {
    const rig = await openRig({});
    const stop = approveAll(rig);
    const first = await turn(rig, [{ name: "mcp_manage", args: { action: "add", name: "svc", command: "node", args: [TEST_SERVER, "ok"] } }]);
    expect(offeredToolNames(first.requests[0]).filter((n) => n.includes("mcp"))).toEqual(["mcp_manage"]);
    expect(systemText(first.requests[0])).not.toContain("## MCP servers");
    expect(first.result(0)).toContain('Added "svc"');
    const second = await turn(rig, []);
    stop();
    expect(offeredToolNames(second.last).filter((n) => n.includes("mcp")).sort()).toEqual(["call_mcp_tool", "get_mcp_tools", "mcp_manage"]);
    expect(systemText(second.last)).toContain("- **svc** (ready, 8 tools): echo, noop, two_images, sleep, fails, args, chatty, ordered");
  });

  it("a manual-only server joins the conversation once the user picks it in the composer", async () => {
    const rig = await openRig(SERVERS, { manual: ["t"] });
    await waitReady(rig, "t");
    const stop = approveAll(rig);
    const conversation = `m${++seq}`;
    const call = { name: "call_mcp_tool", args: { server: "t", tool: "echo", arguments: { text: "picked" }, description: "echo" } };
    const before = await turn(rig, [call], undefined, { id: conversation, question: "Say hello" });
    expect(systemText(before.last)).not.toContain("**t**");
    expect(before.records[0]).toMatchObject({ status: "failed", error: "mcp_manual_only" });

    const picked = await turn(rig, [call], undefined, { id: conversation, question: 'Use the MCP server "t" to:\nsay hello' });
    expect(systemText(picked.last)).toContain("- **t** (ready, 8 tools)");
    expect(picked.records.at(-1)).toMatchObject({ status: "done" });
    expect(picked.result(0)).toContain("picked");

    // Picked once, it stays for the rest of the conversation; another conversation does not see it.
    const later = await turn(rig, [], undefined, { id: conversation, question: "And again" });
    expect(systemText(later.last)).toContain("- **t** (ready, 8 tools)");
    const other = await turn(rig, []);
    stop();
    expect(systemText(other.last)).not.toContain("**t**");
  });
});
