// What a preset changes about the next turn: the model its strategy picks, and the run
// options the engine derives from the stored snapshot.
import { describe, expect, it } from "vitest";
import { agentRunOptions } from "../routing/engine";
import { BUILTIN_AGENTS, type Agent } from "./agents";
import { agentAllowsGroup, agentTurnOf, currentGroupModels, strategyModel, withAgent } from "./agent_turn";

const mine: Agent = {
  id: "a1", builtin: false, name: "Terse", description: "", icon: "Bot", color: "neutral",
  systemPrompt: "Answer in one line.", modelStrategy: { kind: "current" }, skills: { all: true }, createdAt: 1, updatedAt: 1,
};
const models = [
  { id: "cheap", inputPrice: 0.1, context: 8000 },
  { id: "flag", tools: true, context: 200000, inputPrice: 5 },
  { id: "coder-x", context: 100000, inputPrice: 2 },
  { id: "hidden-big", hidden: true, tools: true, context: 1e6 },
];

describe("the model a strategy picks", () => {
  const current = { model: "m-a", groupCode: "default" };
  it.each([
    ["current follows the composer", { kind: "current" } as const, current],
    ["fixed takes its model and group", { kind: "fixed", model: "m-b", groupCode: "vip" } as const, { model: "m-b", groupCode: "vip" }],
    ["fixed without a group stays in the current group", { kind: "fixed", model: "m-b", groupCode: "" } as const, { model: "m-b", groupCode: "default" }],
    ["flagship prefers tools, then context, never hidden", { kind: "prefer", prefer: "agent-flagship" } as const, { model: "flag", groupCode: "default" }],
    ["fast and cheap takes the lowest input price", { kind: "prefer", prefer: "fast-cheap" } as const, { model: "cheap", groupCode: "default" }],
    ["code prefers code models", { kind: "prefer", prefer: "code" } as const, { model: "coder-x", groupCode: "default" }],
  ])("%s", (_name, strategy, expected) => expect(strategyModel(strategy, current, models)).toEqual(expected));

  it("a preference with nothing to pick from keeps the composer's model", () => {
    expect(strategyModel({ kind: "prefer", prefer: "fast-cheap" }, current, [{ id: "free" }])).toEqual(current);
  });

  it("reads the account's current group from its catalogue", () => {
    const account = {
      groupModels: ["m-a", "img"],
      models: {
        "m-a": { input_price: 1, cap: { tools: 1, context_window: 64000 } },
        img: { input_price: 0.01, func: ["绘图"] },
        other: { input_price: 0.001 },
      },
    };
    const read = currentGroupModels(account);
    expect(read.map((m) => m.id)).toEqual(["m-a", "img"]);
    expect(read[0]).toMatchObject({ tools: true, context: 64000, inputPrice: 1, usable: true });
    expect(read[1].usable).toBe(false);
  });
});

describe("a conversation's turn context under its agent", () => {
  it("takes the agent's model with that model's effort, and carries the snapshot", () => {
    const agent: Agent = { ...mine, modelStrategy: { kind: "fixed", model: "m-b", groupCode: "default" } };
    const ctx = withAgent({ model: "m-a", groupCode: "default", effort: "high" }, agent, [], (m) => (m === "m-b" ? "low" : undefined));
    expect(ctx).toMatchObject({ model: "m-b", groupCode: "default", effort: "low" });
    expect(agentTurnOf(ctx.agentSnapshot)?.systemPrompt).toBe("Answer in one line.");
  });

  it("keeps the composer's model and effort when the agent follows it", () => {
    const ctx = withAgent({ model: "m-a", groupCode: "g", effort: "high" }, mine, []);
    expect(ctx).toMatchObject({ model: "m-a", groupCode: "g", effort: "high" });
  });
});

describe("run options from an agent snapshot", () => {
  const base = { request_format: "openai" as const };
  it.each([
    ["no snapshot changes nothing", undefined, { params: base }],
    ["not an agent changes nothing", { name: "x" }, { params: base }],
    ["the default agent adds no prompt", BUILTIN_AGENTS[0], { params: base }],
    ["prompt and temperature", { ...mine, params: { temperature: 0.3 } }, { params: { ...base, system_prompt: "Answer in one line.", temperature: 0.3 } }],
    ["a temperature out of range is clamped", { ...mine, systemPrompt: "", params: { temperature: 9 } }, { params: { ...base, temperature: 2 } }],
    ["plain chat: no tools, no hooks", BUILTIN_AGENTS.find((a) => a.id === "builtin:plain"), { params: base, toolsOff: true, hooksOff: true }],
    ["custom skills keep only optional groups", { ...mine, systemPrompt: "", skills: { all: false, tools: ["fs", "web"], skills: [] } }, { params: base, toolGroups: ["web"] }],
  ])("%s", (_name, snapshot, expected) => expect(agentRunOptions(snapshot, base)).toEqual(expected));

  it("base groups and tools of no group are always allowed", () => {
    const turn = agentTurnOf({ ...mine, skills: { all: false, tools: [], skills: [] } });
    expect(agentAllowsGroup(turn, "shell")).toBe(true);
    expect(agentAllowsGroup(turn, undefined)).toBe(true);
    expect(agentAllowsGroup(turn, "browser")).toBe(false);
    expect(agentAllowsGroup(agentTurnOf(mine), "browser")).toBe(true);
  });
});
