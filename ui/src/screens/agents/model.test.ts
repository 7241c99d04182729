// The gallery's rules: the screen the address asks for, tabs and search, badges, summaries,
// the editor's checks and what a save hands the store.
import { describe, expect, it } from "vitest";
import { BUILTIN_AGENTS, type Agent } from "../../agent/chat/agents";
import { menuItems } from "./agent_list";
import {
  badgeOf, createInput, emojiOf, expandSelection, formErrors, formOf, inTab, isIconName, matchesQuery, modelForGroup,
  newAgentForm, pageState, promptCollapsed, skillsSummary, updateChanges,
} from "./model";

const mine: Agent = {
  id: "m1", builtin: false, name: "Reviewer", description: "Checks pull requests", icon: "Bug", color: "warn",
  systemPrompt: "Review.", modelStrategy: { kind: "current" }, skills: { all: true }, createdAt: 1, updatedAt: 1,
};
const exists = (id: string) => id === "m1" || BUILTIN_AGENTS.some((a) => a.id === id);

describe("the screen the address asks for", () => {
  it.each([
    ["nothing: the list", {}, { kind: "list" }, null],
    ["an agent: its detail", { agent: "m1" }, { kind: "detail", id: "m1" }, null],
    ["a deleted agent: back to the plain list", { agent: "gone" }, { kind: "list" }, {}],
    ["a deleted agent being edited: the plain list", { agent: "gone", edit: "gone" }, { kind: "list" }, {}],
    ["edit new", { edit: "new" }, { kind: "edit", id: "new" }, null],
    ["edit an agent", { agent: "m1", edit: "m1" }, { kind: "edit", id: "m1" }, null],
    ["edit the locked agent drops edit", { agent: "builtin:general", edit: "builtin:general" }, { kind: "detail", id: "builtin:general" }, { agent: "builtin:general" }],
    ["edit a missing agent drops edit", { edit: "nope" }, { kind: "list" }, {}],
  ])("%s", (_name, search, state, fixed) => expect(pageState(search, exists)).toEqual({ state, fixed }));
});

describe("list rules", () => {
  it("tabs and a case-insensitive search of name or description", () => {
    expect(inTab(mine, "mine")).toBe(true);
    expect(inTab(mine, "builtin")).toBe(false);
    expect(inTab(BUILTIN_AGENTS[1], "builtin")).toBe(true);
    expect(matchesQuery(mine, "PULL")).toBe(true);
    expect(matchesQuery(mine, "review")).toBe(true);
    expect(matchesQuery(mine, "coder")).toBe(false);
    expect(matchesQuery(mine, "  ")).toBe(true);
  });

  it.each([
    ["the default agent", BUILTIN_AGENTS[0], false, "default", []],
    ["a built-in", BUILTIN_AGENTS[1], false, "builtin", ["edit", "copy"]],
    ["a changed built-in", BUILTIN_AGENTS[1], true, "modified", ["edit", "copy", "restore"]],
    ["one's own", mine, false, null, ["edit", "copy", "delete"]],
  ])("badge and menu of %s", (_name, agent, modified, badge, items) => {
    expect(badgeOf(agent, modified)).toBe(badge);
    expect(menuItems(agent, modified)).toEqual(items);
  });

  it.each([
    ["tools off", { tools: "none" as const, skills: { all: true as const } }, { kind: "noTools" }],
    ["all", { skills: { all: true as const } }, { kind: "all" }],
    ["custom", { skills: { all: false as const, tools: ["web"], skills: ["a", "b"] } }, { kind: "custom", tools: 1, skills: 2 }],
  ])("skills summary: %s", (_name, agent, summary) => expect(skillsSummary(agent)).toEqual(summary));

  it("folds long prompts by characters or lines", () => {
    expect(promptCollapsed("x".repeat(400))).toBe(false);
    expect(promptCollapsed("x".repeat(401))).toBe(true);
    expect(promptCollapsed("a\n".repeat(8))).toBe(true);
    expect(promptCollapsed("a\n".repeat(7))).toBe(false);
  });
});

describe("the editor's form", () => {
  it("starts a new agent with the defaults", () => {
    expect(newAgentForm()).toEqual({
      name: "", description: "", icon: "Bot", color: "neutral", systemPrompt: "", modelStrategy: { kind: "current" },
      skills: { all: true }, toolsOn: true, hooksOn: true, params: {},
    });
  });

  it("requires a name, and a model when the strategy is fixed", () => {
    expect(formErrors(newAgentForm())).toEqual(["nameRequired"]);
    expect(formErrors({ ...newAgentForm(), name: "   " })).toEqual(["nameRequired"]);
    expect(formErrors({ ...newAgentForm(), name: "A", modelStrategy: { kind: "fixed", model: "", groupCode: "g" } })).toEqual(["modelRequired"]);
    expect(formErrors({ ...newAgentForm(), name: "A" })).toEqual([]);
  });

  it("icon names and emoji", () => {
    expect(isIconName("Bot")).toBe(true);
    expect(isIconName("🤖")).toBe(false);
    expect(isIconName("9lives")).toBe(false);
    expect(emojiOf("  🤖🦊🐙 ")).toBe("🤖🦊");
    expect(emojiOf("   ")).toBe("");
  });

  it("creates with tools and hooks flags, a fixed model and parameters only when set", () => {
    const form = { ...newAgentForm(), name: "Fixed", toolsOn: false, hooksOn: false, modelStrategy: { kind: "fixed" as const, model: "m-b", groupCode: "default" } };
    const input = createInput(form);
    expect(input).toMatchObject({ name: "Fixed", tools: "none", hooks: false, model: { model: "m-b", groupCode: "default" } });
    expect(input).not.toHaveProperty("params");
    expect(createInput({ ...form, params: { temperature: 0.4 } }).params).toEqual({ temperature: 0.4 });
  });

  it("a save of an agent hands over every field, so a built-in edited back has no override", () => {
    const coder = BUILTIN_AGENTS.find((a) => a.id === "builtin:coder")!;
    const changes = updateChanges(formOf(coder));
    expect(changes).toMatchObject({ name: "Coder", tools: "all", hooks: true, params: undefined, modelStrategy: { kind: "prefer", prefer: "code" } });
  });

  it("turning all skills off starts from the last custom selection, else everything spelled out", () => {
    expect(expandSelection(null, ["web"], ["s1"])).toEqual({ all: false, tools: ["web"], skills: ["s1"] });
    expect(expandSelection({ all: false, tools: [], skills: ["s2"] }, ["web"], ["s1"])).toEqual({ all: false, tools: [], skills: ["s2"] });
  });

  it("a group switch keeps the model when the new group has it", () => {
    expect(modelForGroup(["a", "b"], "b")).toBe("b");
    expect(modelForGroup(["a", "b"], "c")).toBe("a");
    expect(modelForGroup([], "c")).toBe("");
  });
});
