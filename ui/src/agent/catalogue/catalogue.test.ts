// Model kinds, prices and visibility, the picker's search and order, and the model a group
// switch lands on.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import {
  chooseModelForGroup,
  groupModelNames,
  groupMultiplier,
  imageModelsForPicker,
  isPriced,
  modelKind,
  modelsForPicker,
  searchAndSort,
  searchScore,
  toolLoopBlockedText,
  videoModelsForPicker,
  visibleModels,
  type CatalogueAccount,
  type CatalogueEntry,
  type ChooseInput,
  type ModelGroup,
} from "./index";

beforeAll(async () => {
  await initI18n();
});

describe("modelKind", () => {
  it.each([
    ["gpt-image-1", undefined, "image"],
    ["text-embedding-3-large", undefined, "other"],
    ["whisper-1", undefined, "audio"],
    ["gpt-4o", undefined, "chat"],
    ["claude-sonnet-4-5", undefined, "chat"],
    ["bge-m3", undefined, "other"],
    ["jina-reranker-v2", undefined, "other"],
    ["avatar", undefined, "other"],
    ["avatar-pro", undefined, "chat"],
    ["batch-gpt-4o", undefined, "other"],
    ["omni-moderation-latest", undefined, "other"],
    ["sora-2", undefined, "video"],
    ["veo3.1-fast", undefined, "video"],
    ["MiniMax-H3", undefined, "video"],
    ["minimax-m2", undefined, "chat"],
    ["wan2.2-t2v", undefined, "video"],
    ["kimi-swan", undefined, "chat"],
    ["gpt-4o-audio-preview", undefined, "audio"],
    ["gpt-4o-mini-tts", undefined, "audio"],
    ["suno-v4", undefined, "audio"],
    ["gpt-realtime", undefined, "audio"],
    ["dall-e-3", undefined, "image"],
    ["dalle3", undefined, "image"],
    ["mj-imagine", undefined, "image"],
    ["stable-diffusion-xl", undefined, "image"],
    ["sd3-large", undefined, "image"],
    ["flux-1.1-pro", undefined, "image"],
    ["gemini-2.5-flash-image", undefined, "image"],
    ["nano-banana-pro", undefined, "image"],
    ["imagen-4", undefined, "image"],
    ["some-model", ["视频"], "video"],
    ["some-model", ["语音"], "audio"],
    ["some-model", ["音乐"], "audio"],
    ["some-model", ["绘图"], "image"],
    ["gpt-4o", ["绘图", "识图"], "chat"],
    ["whisper-1", "绘图,对话", "image"],
  ] as Array<[string, CatalogueEntry["func"], string]>)("%s with tags %j is %s", (model, func, kind) => {
    expect(modelKind({ model, func })).toBe(kind);
  });

  it.each([
    ["gpt-4o", null],
    ["gpt-image-1", "gpt-image-1 is an image model: it can draw in a chat, but it cannot use tools. Choose a chat model to let the agent work."],
    ["text-embedding-3-small", "text-embedding-3-small is not a chat model and cannot run the agent. Choose a chat model."],
  ])("tool loop of %s: %s", (model, text) => {
    expect(toolLoopBlockedText({ model })).toBe(text);
  });
});

describe("search", () => {
  const entry = (model: string, extra: Partial<CatalogueEntry> = {}): CatalogueEntry => ({ model, ...extra });
  it.each([
    ["gpt-4o", undefined, "gpt-4o", 1000],
    ["gpt-4o", undefined, "GPT-4", 500],
    ["gpt-4o", undefined, "gpt4o", 300],
    ["gpt-4o", undefined, "claude", 0],
    ["gpt-4o", entry("gpt-4o", { vendor: "openai" }), "openai", 200],
    ["o3", entry("o3", { vendor: "openai" }), "open", 100],
    ["o3", entry("o3", { vendor: "openai" }), "oai", 50],
    ["m", entry("m", { desc: "Fast reasoning model" }), "fast", 10],
    ["m", entry("m", { input_price: 2.5, output_price: 10 }), "2.5", 20],
    ["m", entry("m", { type: "times" }), "按次", 30],
    ["m", entry("m", { type: "token" }), "token", 30],
    ["m", entry("m", { type: "token" }), "令牌", 30],
    ["m", entry("m", { type: "times" }), "token", 0],
    ["deepseek-chat", entry("deepseek-chat", { vendor: "deepseek", desc: "deepseek chat" }), "deepseek", 500 + 200 + 10],
  ])("%s scores %j for %s as %i", (name, e, query, score) => {
    expect(searchScore(name, e, query)).toBe(score);
  });

  it("shows positive scores highest first, ties by name; without a query deprecated last", () => {
    const entries = new Map<string, CatalogueEntry>([
      ["gpt-4o", { model: "gpt-4o" }],
      ["gpt-4", { model: "gpt-4", deprecated: true }],
      ["gpt-4.1", { model: "gpt-4.1" }],
      ["claude", { model: "claude" }],
    ]);
    const lookup = (n: string) => entries.get(n);
    expect(searchAndSort([...entries.keys()], lookup, "gpt-4")).toEqual(["gpt-4", "gpt-4.1", "gpt-4o"]);
    expect(searchAndSort([...entries.keys()], lookup, "g4o")).toEqual(["gpt-4o"]);
    expect(searchAndSort([...entries.keys()], lookup, "  ")).toEqual(["claude", "gpt-4.1", "gpt-4o", "gpt-4"]);
  });
});

describe("prices and visibility", () => {
  it.each([
    [{ model: "a", input_price: 1 }, undefined, true],
    [{ model: "a", price: 0.5 }, undefined, true],
    [{ model: "a", price: 0, type: "token" }, undefined, false],
    [{ model: "a", input_price: 0, price: 3, type: "token" }, undefined, false],
    [{ model: "a", type: "times" }, undefined, true],
    [{ model: "a", type: "token" }, { a: { input_price: 0 } }, true],
    [{ model: "a", type: "token" }, { b: { input_price: 1 } }, false],
  ] as Array<[CatalogueEntry, Record<string, object> | undefined, boolean]>)("%j with group prices %j is priced: %s", (entry, pricing, priced) => {
    expect(isPriced(entry, pricing)).toBe(priced);
  });

  it.each([
    [{ code: "g", models: [] }, []],
    [{ code: "g" }, []],
    [{ code: "g", models: ["x", "y"] }, ["x", "y"]],
    [{ code: "g", models: ["*"] }, ["a", "b", "c"]],
    [{ code: "g", models: ["*"], pricing: { c: { input_price: 1 }, a: { input_price: 2 } } }, ["a", "c"]],
    [{ code: "g", models: ["*"], pricing: {} }, ["a", "b", "c"]],
  ] as Array<[ModelGroup, string[]]>)("%j lists %j", (group, names) => {
    expect(groupModelNames(group, ["a", "b", "c"])).toEqual(names);
  });

  const account: CatalogueAccount = {
    group: "default",
    models: [
      { model: "gpt-4o", type: "token", input_price: 2.5, vendor: "openai" },
      { model: "claude", type: "token", input_price: 3, price: 3 },
      { model: "free", type: "token", price: 0 },
      { model: "per-call", type: "times", price: 0 },
      { model: "secret", type: "token", input_price: 1, hiddenInSelect: true },
      { model: "gpt-image-1", type: "times", price: 0.2 },
      { model: "veo3.1", type: "times", price: 4 },
      { model: "MiniMax-H3", type: "times", price: 1 },
      { model: "dall-e-3", type: "times", price: 0.3 },
    ],
    allModels: ["gpt-4o", "claude", "free", "per-call", "secret", "gpt-image-1", "veo3.1", "MiniMax-H3", "dall-e-3"],
  };

  it("visible models: not hidden, within the group's list, group prices applied, priced only", () => {
    const names = (a: CatalogueAccount) => visibleModels(a, { code: "default" }).map((e) => e.model);
    expect(names(account)).toEqual(["gpt-4o", "claude", "per-call", "gpt-image-1", "veo3.1", "MiniMax-H3", "dall-e-3"]);
    const limited = { ...account, groupModels: ["claude", "free", "secret"], groupPricing: { free: { input_price: 0.1, billing_type: "token" } } };
    expect(visibleModels(limited, { code: "default" }).map((e) => [e.model, e.price, e.type])).toEqual([
      ["claude", 3, "token"],
      ["free", 0.1, "token"],
    ]);
  });

  const groups: ModelGroup[] = [
    { code: "default", name: "Default", models: ["claude", "gpt-4o", "unknown-unpriced", "secret"], is_default: true },
    { code: "cheap", models: ["*"], pricing: { "gpt-4o": { input_price: 1, billing_type: "token", output_price: 4 }, "new-model": { input_price: 2 } }, multiplier: 0.5 },
    { code: "media", models: ["*"] },
    { code: "gw:local", models: ["gpt-image-1"] },
    { code: "zero", multiplier: 0, models: [] },
  ];
  const picker = (groupCode: string, query?: string) => modelsForPicker({ account, groups, groupCode, query });

  it.each([
    ["default", undefined, ["claude", "gpt-4o"]],
    ["cheap", undefined, ["gpt-4o"]],
    ["cheap", "gpt", ["gpt-4o"]],
    ["zero", undefined, []],
    ["missing", undefined, []],
  ])("group %s with query %s offers %j", (code, query, models) => {
    expect(picker(code, query).map((e) => e.model)).toEqual(models);
  });

  it("builds entries with the group's prices and names", () => {
    const [entry] = picker("cheap");
    expect(entry).toMatchObject({ model: "gpt-4o", price: 1, type: "token", output_price: 4, vendor: "openai", _groupCode: "cheap", _groupName: "cheap", _noPricing: false });
    expect(picker("default")[0]).toMatchObject({ _groupCode: "default", _groupName: "Default" });
  });

  it("a group priced without a catalogue entry is offered; one with neither is not", () => {
    const withNew = { ...account, allModels: [...account.allModels!, "new-model", "ghost"] };
    const offered = modelsForPicker({ account: withNew, groups, groupCode: "cheap" }).map((e) => [e.model, e._noPricing, e.type]);
    expect(offered).toEqual([["gpt-4o", false, "token"], ["new-model", false, "times"]]);
  });

  it("the current group missing from the list falls back to the visible models", () => {
    const own = { ...account, group: "private" };
    expect(modelsForPicker({ account: own, groups, groupCode: "private", query: "claude" }).map((e) => e.model)).toEqual(["claude"]);
  });

  it("takes capabilities from the catalogue for the current group, else from the group's cache", () => {
    const withCap = { ...account, models: [{ model: "gpt-4o", type: "token", input_price: 1, cap: { tools: true } }] };
    const caps = (group: string, model: string) => (group === "cheap" ? { cached: model } : undefined);
    expect(modelsForPicker({ account: withCap, groups, groupCode: "default", groupCaps: caps })[0].cap).toEqual({ tools: true });
    expect(modelsForPicker({ account: withCap, groups, groupCode: "cheap", groupCaps: caps })[0].cap).toEqual({ cached: "gpt-4o" });
  });

  it("orders media pickers by the known lists; a gateway group has none", () => {
    expect(imageModelsForPicker({ account, groups, groupCode: "media" }).map((e) => e.model)).toEqual(["gpt-image-1"]);
    expect(imageModelsForPicker({ account, groups, groupCode: "media", query: "dall" }).map((e) => e.model)).toEqual(["dall-e-3"]);
    expect(videoModelsForPicker({ account, groups, groupCode: "media" }).map((e) => e.model)).toEqual(["veo3.1", "MiniMax-H3"]);
    expect(imageModelsForPicker({ account, groups, groupCode: "gw:local" })).toEqual([]);
  });

  it.each([
    ["cheap", 0.5],
    ["zero", undefined],
    ["default", undefined],
    ["missing", undefined],
  ])("multiplier of %s is %s", (code, m) => {
    expect(groupMultiplier(groups, code)).toBe(m);
  });
});

describe("chooseModelForGroup", () => {
  const base: ChooseInput = { previousModel: "gpt-4o", previousGroup: "a", nextGroup: "b", nextList: ["claude", "gpt-4o"], history: {}, visible: [] };
  it.each([
    ["the remembered model of the next group", { history: { b: "claude" } }, "claude"],
    ["the previous model when the next group lists it", {}, "gpt-4o"],
    ["the previous model when the group offers everything and it is visible", { nextList: null, visible: ["x", "gpt-4o"] }, "gpt-4o"],
    ["the first visible model when the previous one is not offered", { nextList: ["x", "y"], visible: ["y", "x"] }, "y"],
    ["a remembered model the group no longer lists is passed over", { history: { b: "old" }, nextList: ["claude"], visible: ["claude"] }, "claude"],
    ["the group's first name when nothing is visible", { nextList: ["x", "y"] }, "x"],
    ["nothing when the group offers nothing", { nextList: [], visible: [] }, ""],
    ["a remembered model not visible in a \"*\" group is passed over", { nextList: null, history: { b: "gone" }, visible: ["v"], previousModel: "p" }, "v"],
  ] as Array<[string, Partial<ChooseInput>, string]>)("%s", (_case, change, model) => {
    const choice = chooseModelForGroup({ ...base, ...change });
    expect(choice.model).toBe(model);
    expect(choice.groupModelHistory.a).toBe(change.previousModel ?? "gpt-4o");
    if (model) expect(choice.groupModelHistory.b).toBe(model);
  });

  it("switching back restores the model last used in a group", () => {
    const there = chooseModelForGroup({ previousModel: "gpt-4o", previousGroup: "a", nextGroup: "b", nextList: ["claude"], history: {}, visible: ["claude"] });
    const back = chooseModelForGroup({
      previousModel: there.model,
      previousGroup: "b",
      nextGroup: "a",
      nextList: ["claude", "gpt-4o"],
      history: there.groupModelHistory,
      visible: ["claude", "gpt-4o"],
    });
    expect(back).toEqual({ model: "gpt-4o", groupModelHistory: { a: "gpt-4o", b: "claude" } });
  });
});
