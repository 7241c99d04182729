// A conversation's agent in whole turns, headless: the chat store runs the real engine and
// loop against the fake model server, and the request the model saw carries the agent's
// prompt and temperature, only the tool groups it carries, or no tools at all.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { offeredToolNames, openTurnRig, systemText, TURN_MODEL, type TurnRig } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { BUILTIN_AGENTS, type Agent } from "./agents";
import { agentSnapshot } from "./agent_turn";

const agent: Agent = {
  id: "a-turn", builtin: false, name: "Reader", description: "", icon: "Bot", color: "neutral",
  systemPrompt: "You only read. Marker: reader-51.", modelStrategy: { kind: "current" },
  skills: { all: false, tools: ["fs"], skills: [] }, params: { temperature: 0.7 }, createdAt: 1, updatedAt: 1,
};
const noop = async () => ({ ok: true, content: "ok" });
// A base tool (fs) and one of an optional group (web).
const TOOLS = ["read_file", "search_web"];

describe.skipIf(!HAVE_VEKCTL)("a turn under its agent", () => {
  let fake: FakeModel;
  let runner: Vekctl;
  let rig: TurnRig;
  let seq = 0;

  beforeAll(async () => {
    await initI18n();
    fake = await startFakeModel();
    runner = startVekctl();
    const workspace = { id: "w1", name: "Home", root: runner.home, roots: [runner.home] };
    rig = await openTurnRig({ fake, runner, handlers: { read_file: noop, search_web: noop }, toolNames: TOOLS, workspace });
  });
  afterEach(async () => {
    await fake.reset();
  });
  afterAll(async () => {
    await runner.stop();
    removeHome(runner.home);
    await fake.stop();
  });

  async function lastRequest(snapshot: unknown) {
    const id = `conv-agent-${++seq}`;
    await fake.script({ text: "Fine." });
    await rig.store.send(id, { question: "hello" }, { ...TURN_MODEL, agentSnapshot: snapshot });
    await rig.store.whenIdle(id);
    const requests = await fake.requests();
    return requests[requests.length - 1]!;
  }

  it("carries the prompt and temperature, and only the groups it carries", async () => {
    const request = await lastRequest(agentSnapshot(agent));
    expect(systemText(request)).toContain("reader-51");
    expect(request.body.temperature).toBe(0.7);
    expect(offeredToolNames(request)).toEqual(["read_file"]);
  });

  it("an agent without tools offers none", async () => {
    const request = await lastRequest(agentSnapshot({ ...agent, tools: "none" }));
    expect(request.body.tools ?? []).toEqual([]);
    expect(systemText(request)).toBe("You only read. Marker: reader-51.");
  });

  it("the default agent changes nothing", async () => {
    const request = await lastRequest(agentSnapshot(BUILTIN_AGENTS[0]!));
    expect(offeredToolNames(request).sort()).toEqual([...TOOLS].sort());
    expect(request.body.temperature).toBeUndefined();
  });
});
