import { describe, expect, it } from "vitest";
import { recentModels } from "../../agent/catalogue";
import { effortAdjustable, effortOf, storedEffort, withEffort } from "./effort";
import { availabilityText, filledHours, firstTokenText, groupStatusOf, healthStatus, pairedHours, readHealthIndex, throughputText, timeText } from "./health";
import { providerOf } from "./provider";
import { initialTab, stepTab, storedInScope, toggled } from "./tabs";

describe("providers", () => {
  it.each([
    ["openai/gpt-4o", undefined, "OpenAI"],
    ["chatgpt", "OpenAI Inc.", "OpenAI"],
    ["chatgpt", undefined, null],
    ["claude-sonnet-4-5", undefined, "Anthropic"],
    ["gemini-2.5-pro", undefined, "Gemini"],
    ["doubao-seed-1.6", undefined, "ByteDance"],
    ["seed-oss", undefined, "ByteDance"],
    ["qwen-max", undefined, "Qwen"],
    ["qwen3-coder", undefined, null],
    ["glm-4.6", undefined, "Zhipu"],
    ["chatglm-6b", undefined, "ChatGLM"],
    ["yi-large", undefined, "Yi"],
    ["mystery-7b", "阿里云", "Alibaba"],
    ["mystery-7b", "Amazon", "AWS"],
    ["o3-mini", undefined, "OpenAI"],
    ["pro3", undefined, null],
  ])("%s (%s) -> %s", (model, vendor, label) => {
    expect(providerOf(model, vendor)?.label ?? null).toBe(label);
  });
});

describe("health figures", () => {
  it.each([
    [0.99996, "99.99%", "good"],
    [1, "100%", "good"],
    [0.95, "95.00%", "good"],
    [0.8, "80.00%", "warn"],
    [0.123456, "12.34%", "bad"],
  ])("availability %f", (value, text, status) => {
    expect(availabilityText(value)).toBe(text);
    expect(healthStatus(value)).toBe(status);
  });

  it("writes times and throughput", () => {
    expect(healthStatus(undefined)).toBe("none");
    expect([timeText(999.4), timeText(1234), timeText(99_994), timeText(123_456)]).toEqual(["999ms", "1.23s", "99.99s", "123s"]);
    expect(firstTokenText({ ttft_ms: 800, ttft_p95_ms: 2100 }, "median")).toBe("2.10s · median 800ms");
    expect(firstTokenText({ ttft_ms: 800 }, "median")).toBe("800ms · median 800ms");
    expect([throughputText(1234.6), throughputText(55.55)]).toEqual(["1235 t/s", "55.5 t/s"]);
  });

  it("fills missing hours and merges pairs", () => {
    expect(filledHours([-1, 90, -1, -1, 80, -1])).toEqual([90, 90, 80, 80, 80, 80]);
    expect(filledHours([-1, -1])).toEqual([-1, -1]);
    expect(pairedHours([90, 70, -2, -1, -1, -1, 60, -2])).toEqual([80, -2, -1, 60]);
  });
});

describe("lists and effort", () => {
  it("keeps the 8 newest recent models and starts on the right tab", () => {
    const list = recentModels("m9", ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"]);
    expect(list).toEqual(["m9", "m1", "m2", "m3", "m4", "m5", "m6", "m7"]);
    expect(initialTab(list)).toBe("recent");
    expect(initialTab([])).toBe("all");
    expect(stepTab("all", 1)).toBe("recent");
    expect(stepTab("recent", -1)).toBe("all");
  });

  it("shows stored names present in the scope and toggles favourites", () => {
    const entries = [{ model: "a" }, { model: "b" }];
    expect(storedInScope(["b", "gone", "a"], entries).map((e) => e.model)).toEqual(["b", "a"]);
    expect(storedInScope(undefined, entries)).toEqual([]);
    expect(toggled(["a"], "b")).toEqual(["a", "b"]);
    expect(toggled(["a", "b"], "a")).toEqual(["b"]);
  });

  it("stores medium as the empty value and reads it back", () => {
    const params = withEffort(undefined, "m", "medium");
    expect(params).toEqual({ m: { reasoningEffort: "" } });
    expect(effortOf(params, "m")).toBe("medium");
    expect(effortOf(withEffort(params, "m", "off"), "m")).toBe("off");
    expect(effortOf(withEffort(params, "m", "xhigh"), "m")).toBe("xhigh");
    expect(effortOf({ m: { reasoningEffort: "bogus" } }, "m")).toBe("medium");
    expect(storedEffort("high")).toBe("high");
    expect(effortAdjustable({ reasoning: 1, reasoning_param: 1 })).toBe(true);
    expect(effortAdjustable({ reasoning: -1, reasoning_param: 1 })).toBe(false);
    expect(effortAdjustable(undefined)).toBe(false);
  });
});

describe("the backend's health figures", () => {
  it("reads groups and their models, counting statuses the answer leaves out", () => {
    const index = readHealthIndex({
      groups: {
        default: { availability: 0.97, window_hours: 24, models: { "gpt-5": { availability: 0.99, ttft_ms: 300, hours: [100, -1, 98] }, slow: { availability: 0.5 } } },
        cheap: { status: "bad", good: 0, warn: 0, bad: 2, models: {} },
        broken: "not a record",
      },
    });
    expect(index.groups.default).toMatchObject({ status: "good", availability: 0.97, good: 1, warn: 0, bad: 1, window_hours: 24 });
    expect(index.models.default!["gpt-5"]).toEqual({ availability: 0.99, ttft_ms: 300, hours: [100, -1, 98] });
    expect(index.groups.cheap).toMatchObject({ status: "bad", bad: 2 });
    expect(index.groups.broken).toBeUndefined();
  });

  it.each([[null], [[]], [{ groups: [] }], ["text"]])("reads %j as no data", (raw) => {
    expect(readHealthIndex(raw)).toEqual({ groups: {}, models: {} });
  });

  it("gives a group the status of its best model", () => {
    expect(groupStatusOf([{ availability: 0.5 }, { availability: 0.85 }])).toBe("warn");
    expect(groupStatusOf([{ availability: 0.1 }, { availability: 0.2 }])).toBe("bad");
    expect(groupStatusOf([])).toBe("none");
  });
});
