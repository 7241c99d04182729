// The agents document in "agents.json" through the real store plugin: the read rules for what
// is stored, the operations' rules and limits, and a second runner reading what the first wrote.
import { readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { findDataFile, HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import {
  AGENTS_FILE,
  AGENTS_KEY,
  AgentsSaveError,
  AgentsStore,
  DEFAULT_AGENT_ID,
  readAgentsDocument,
  type AgentChanges,
  type AgentInput,
} from "./agents";

describe("reading a stored agents document", () => {
  const agent = { id: "a1", name: "Mine", description: "", icon: "Bot", color: "neutral", systemPrompt: "", modelStrategy: { kind: "current" }, skills: { all: true }, createdAt: 1, updatedAt: 2 };
  it.each([
    ["another schema version is empty", { schemaVersion: 2, agents: [agent] }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.agents).toEqual([])],
    ["not an object is empty", "x", (d: ReturnType<typeof readAgentsDocument>) => expect(d.agents).toEqual([])],
    ["the old colour gold reads as brand", { schemaVersion: 1, agents: [{ ...agent, color: "gold" }] }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.agents[0].color).toBe("brand")],
    ["skill selections are normalised", { schemaVersion: 1, agents: [{ ...agent, skills: { all: false, tools: ["web", "web", 3], skills: "x" } }] }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.agents[0].skills).toEqual({ all: false, tools: ["web"], skills: [] })],
    ["a skill selection that is not one reads as all", { schemaVersion: 1, agents: [{ ...agent, skills: 5 }] }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.agents[0].skills).toEqual({ all: true })],
    ["overrides of unknown and locked built-ins are dropped", { schemaVersion: 1, builtinOverrides: { "builtin:nope": { name: "X", updatedAt: 1 }, [DEFAULT_AGENT_ID]: { name: "X", updatedAt: 1 } } }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.builtinOverrides).toEqual({})],
    ["override fields equal to the built-in's are dropped", { schemaVersion: 1, builtinOverrides: { "builtin:coder": { name: "Coder", icon: "Wrench", hooks: true, updatedAt: 1 } } }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.builtinOverrides).toEqual({ "builtin:coder": { icon: "Wrench", updatedAt: 1 } })],
    ["an override left with nothing is dropped", { schemaVersion: 1, builtinOverrides: { "builtin:plain": { tools: "none", updatedAt: 1 } } }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.builtinOverrides).toEqual({})],
    ["a user agent may not take a built-in id", { schemaVersion: 1, agents: [{ ...agent, id: "builtin:coder" }] }, (d: ReturnType<typeof readAgentsDocument>) => expect(d.agents).toEqual([])],
  ])("%s", (_case, stored, check) => {
    check(readAgentsDocument(stored));
  });
});

describe.skipIf(!HAVE_VEKCTL)("agents document in agents.json", () => {
  const runners: Vekctl[] = [];
  const homes = new Set<string>();
  const open = (home?: string) => {
    const r = startVekctl(home);
    runners.push(r);
    homes.add(r.home);
    let clock = 100;
    const adapter = createNativeAdapter(r.invoke);
    return { r, agents: AgentsStore.onHost(() => adapter, () => ++clock) };
  };
  const onDisk = (home: string) => {
    const path = findDataFile(home, AGENTS_FILE);
    return path ? (JSON.parse(readFileSync(path, "utf8")) as Record<string, unknown>)[AGENTS_KEY] : undefined;
  };

  afterEach(async () => {
    for (const r of runners.splice(0)) await r.stop();
    for (const h of homes) removeHome(h);
    homes.clear();
  });

  it.each([
    ["defaults", {}, { name: "Untitled Agent", description: "", icon: "Bot", color: "neutral", modelStrategy: { kind: "current" }, skills: { all: true } }],
    ["name cut to 20 then trimmed, description to 60", { name: "  An agent with a long name", description: "d".repeat(70) }, { name: "An agent with a lo", description: "d".repeat(60) }],
    ["a given model is a fixed strategy", { model: { model: "gpt-x", groupCode: "vip" } }, { modelStrategy: { kind: "fixed", model: "gpt-x", groupCode: "vip" } }],
    ["tools all and hooks on are stored as absent", { tools: "all", hooks: true }, { tools: undefined, hooks: undefined }],
    ["tools none and hooks off are kept", { tools: "none", hooks: false }, { tools: "none", hooks: false }],
  ] as Array<[string, AgentInput, Record<string, unknown>]>)("create: %s", async (_case, input, expected) => {
    const { r, agents } = open();
    const made = await agents.create(input);
    expect(made).toMatchObject(Object.fromEntries(Object.entries(expected).filter(([, v]) => v !== undefined)));
    for (const [k, v] of Object.entries(expected)) if (v === undefined) expect(k in made).toBe(false);
    const stored = onDisk(r.home) as { schemaVersion: number; agents: unknown[] };
    expect(stored.schemaVersion).toBe(1);
    expect(stored.agents).toEqual([made]);
  });

  it.each([
    ["a field edited back to the factory value leaves no override", "builtin:researcher", [{ systemPrompt: "mine" }, { systemPrompt: "Research the question thoroughly. Prefer primary sources, compare them, and cite every claim." }], undefined],
    ["an empty name keeps the previous one", "builtin:coder", [{ name: "Dev" }, { name: "  " }], { name: "Dev" }],
    ["empty parameters are no override", "builtin:coder", [{ params: { temperature: 0.5 } }, { params: {} }], undefined],
    ["only the listed fields are stored", "builtin:ops", [{ icon: "Wrench", id: "x", createdAt: 5 } as AgentChanges], { icon: "Wrench" }],
    ["tools and hooks switched off are stored", "builtin:analyst", [{ tools: "none", hooks: false }], { tools: "none", hooks: false }],
  ] as Array<[string, string, AgentChanges[], Record<string, unknown> | undefined]>)("update of a built-in: %s", async (_case, id, steps, override) => {
    const { r, agents } = open();
    for (const change of steps) expect(await agents.update(id, change)).toBe("ok");
    const stored = onDisk(r.home) as { builtinOverrides: Record<string, Record<string, unknown>> };
    if (override === undefined) {
      expect(stored.builtinOverrides[id]).toBeUndefined();
    } else {
      const { updatedAt, ...fields } = stored.builtinOverrides[id];
      expect(fields).toEqual(override);
      expect(typeof updatedAt).toBe("number");
    }
  });

  it.each([
    ["edit the locked agent", (s: AgentsStore) => s.update(DEFAULT_AGENT_ID, { name: "X" }), "locked"],
    ["copy the locked agent", (s: AgentsStore) => s.fork(DEFAULT_AGENT_ID), "locked"],
    ["remove a built-in", (s: AgentsStore) => s.remove("builtin:coder"), "builtin"],
    ["update a missing agent", (s: AgentsStore) => s.update("nope", { name: "X" }), "not_found"],
    ["copy a missing agent", (s: AgentsStore) => s.fork("nope"), "not_found"],
  ])("refused: %s", async (_case, act, outcome) => {
    const { r, agents } = open();
    expect(await act(agents)).toBe(outcome);
    expect(onDisk(r.home)).toBeUndefined();
  });

  it("copies, binds, removes with its bindings, resets, and a restart reads it all back", async () => {
    const first = open();
    await first.agents.update("builtin:translator", { name: "Interpreter", color: "gold" });
    const copy = await first.agents.fork("builtin:translator");
    if (typeof copy === "string") throw new Error(copy);
    expect(copy).toMatchObject({ name: "Interpreter copy", color: "brand", forkedFrom: "builtin:translator", builtin: false });
    const longCopy = await first.agents.fork((await first.agents.create({ name: "Twenty chars exactly" })).id);
    if (typeof longCopy === "string") throw new Error(longCopy);
    expect(longCopy.name).toBe("Twenty chars exactly");
    await first.agents.bind("conv-1", copy.id);
    await first.agents.bind("draft-1", longCopy.id);
    await first.agents.bind("conv-2", longCopy.id);
    expect(await first.agents.remove(longCopy.id)).toBe("ok");
    await first.r.stop();

    const second = open(first.r.home);
    await second.agents.load();
    expect(second.agents.agentOf("conv-1").id).toBe(copy.id);
    expect(second.agents.agentOf("conv-2").id).toBe(DEFAULT_AGENT_ID);
    expect(second.agents.boundAgentId("draft-1")).toBeUndefined();
    const list = second.agents.list();
    expect(list.slice(0, 7).every((a) => a.builtin)).toBe(true);
    expect(list.find((a) => a.id === "builtin:translator")?.name).toBe("Interpreter");
    expect(list.slice(7).map((a) => a.name)).toEqual(["Twenty chars exactly", "Interpreter copy"]);
    expect(await second.agents.resetBuiltin("builtin:translator")).toBe("ok");
    expect(second.agents.get("builtin:translator")?.name).toBe("Translator");
    await second.agents.bind("conv-1", null);
    expect(second.agents.boundAgentId("conv-1")).toBeUndefined();
  });

  it("reads a document written by an older build with another schema as empty", async () => {
    const { r } = open();
    // The store plugin creates its folder on first use; find it through a first document.
    const first = open(r.home);
    await createNativeAdapter(first.r.invoke).kv.load("probe.json", { autoSave: false }).then(async (d) => {
      await d.set("x", 1);
      await d.save();
    });
    const probe = findDataFile(r.home, "probe.json")!;
    const path = join(dirname(probe), AGENTS_FILE);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, JSON.stringify({ [AGENTS_KEY]: { schemaVersion: 0, agents: [{ id: "old", name: "Old" }] } }));
    const fresh = open(r.home);
    await fresh.agents.load();
    expect(fresh.agents.list().some((a) => a.id === "old")).toBe(false);
  });

  it("keeps both of two changes made in quick succession, on disk and after a restart", async () => {
    const first = open();
    const mine = await first.agents.create({ name: "Writer", systemPrompt: "one" });
    // Neither waits for the other: the second must not overwrite the first with older content.
    const edits = [
      first.agents.update(mine.id, { systemPrompt: "two" }),
      first.agents.update("builtin:coder", { description: "Writes code" }),
      first.agents.bind("conv-9", mine.id),
    ];
    expect(await Promise.all(edits)).toEqual(["ok", "ok", undefined]);
    const stored = onDisk(first.r.home) as { agents: Array<{ systemPrompt: string }>; builtinOverrides: Record<string, { description?: string }>; sessionBindings: Record<string, string> };
    expect(stored.agents[0].systemPrompt).toBe("two");
    expect(stored.builtinOverrides["builtin:coder"].description).toBe("Writes code");
    expect(stored.sessionBindings["conv-9"]).toBe(mine.id);
    await first.r.stop();
    const second = open(first.r.home);
    await second.agents.load();
    expect(second.agents.get(mine.id)?.systemPrompt).toBe("two");
    expect(second.agents.agentOf("conv-9").id).toBe(mine.id);
  });

  it("refuses a save based on an older version of the agent, and keeps the newer one", async () => {
    const { r, agents } = open();
    const mine = await agents.create({ name: "Planner", systemPrompt: "first" });
    // Two editors open on the same version; the first saves, the second is refused.
    expect(await agents.update(mine.id, { systemPrompt: "from editor A" }, { basedOn: mine.updatedAt })).toBe("ok");
    expect(await agents.update(mine.id, { systemPrompt: "from editor B" }, { basedOn: mine.updatedAt })).toBe("conflict");
    const stored = onDisk(r.home) as { agents: Array<{ systemPrompt: string }> };
    expect(stored.agents[0].systemPrompt).toBe("from editor A");
    const builtinBefore = agents.get("builtin:analyst")!.updatedAt;
    expect(await agents.update("builtin:analyst", { name: "Numbers" }, { basedOn: builtinBefore })).toBe("ok");
    expect(await agents.update("builtin:analyst", { name: "Figures" }, { basedOn: builtinBefore })).toBe("conflict");
    expect(agents.get("builtin:analyst")?.name).toBe("Numbers");
  });

  it("a change whose write fails is taken back and reported, and later changes write again", async () => {
    const { r, agents } = open();
    const kept = await agents.create({ name: "Kept" });
    const path = findDataFile(r.home, AGENTS_FILE)!;
    // The file's place taken by a folder: the atomic replace cannot land.
    rmSync(path);
    mkdirSync(join(path, "blocker"), { recursive: true });
    let seen = 0;
    agents.subscribe(() => seen++);
    await expect(agents.update(kept.id, { name: "Lost" })).rejects.toBeInstanceOf(AgentsSaveError);
    expect(agents.get(kept.id)?.name).toBe("Kept");
    expect(seen).toBeGreaterThan(0);
    rmSync(path, { recursive: true });
    expect(await agents.update(kept.id, { description: "after" })).toBe("ok");
    const stored = onDisk(r.home) as { agents: Array<{ name: string; description: string }> };
    expect(stored.agents[0]).toMatchObject({ name: "Kept", description: "after" });
  });
});
