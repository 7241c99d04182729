import { describe, expect, it } from "vitest";
import { resolveTaskModel, type CatalogueModel } from "./task_models";

const catalogues: Record<string, CatalogueModel[]> = {
  g1: [
    { id: "small-fast", context: 32000, inputPrice: 0.1 },
    { id: "tool-big", tools: true, context: 200000, inputPrice: 3 },
    { id: "claude-sonnet", context: 100000, inputPrice: 3 },
    { id: "free-one", context: 8000, inputPrice: 0 },
    { id: "hidden-huge", hidden: true, tools: true, context: 2000000, inputPrice: 0.01 },
  ],
  g2: [{ id: "other", context: 1 }],
  empty: [],
};
const conv = { model: "conv-model", group: "g1" };
const cat = (g: string) => catalogues[g] ?? [];

describe("task model resolution", () => {
  it.each([
    [undefined, conv],
    [{ kind: "current" }, conv],
    [{ kind: "fixed", model: "other", groupCode: "g2" }, { model: "other", group: "g2" }],
    [{ kind: "fixed", model: "missing", groupCode: "g2" }, conv],
    [{ kind: "fixed", model: "small-fast" }, { model: "small-fast", group: "g1" }],
    [{ kind: "prefer", prefer: "agent-flagship" }, { model: "tool-big", group: "g1" }],
    [{ kind: "prefer", prefer: "fast-cheap" }, { model: "small-fast", group: "g1" }],
    [{ kind: "prefer", prefer: "code" }, { model: "claude-sonnet", group: "g1" }],
  ] as const)("%j", (choice, expected) => {
    expect(resolveTaskModel(choice as never, conv, cat)).toEqual(expected);
  });

  it("keeps the conversation's model without candidates", () => {
    expect(resolveTaskModel({ kind: "prefer", prefer: "code" }, { model: "m", group: "empty" }, cat)).toEqual({ model: "m", group: "empty" });
  });
});
