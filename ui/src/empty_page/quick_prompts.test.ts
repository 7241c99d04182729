import { describe, expect, it } from "vitest";
import { BUILTIN_CATALOGUE } from "./catalogue";
import {
  QUICK_PROMPTS_KEY,
  applyServerPrompts,
  builtinPrompts,
  cachedPrompts,
  displayText,
  drawPrompts,
  eligible,
  knownVersion,
  normalisePrompts,
  type PromptEntry,
} from "./quick_prompts";

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
    items,
  };
}

const entry = (over: Partial<PromptEntry>): PromptEntry => ({
  id: "x",
  text: "t",
  category: "c",
  weight: 10,
  platforms: "",
  minVersion: "",
  ...over,
});

describe("the built-in catalogue", () => {
  it("holds 140 entries with the category counts and weights of the table", () => {
    const expected: Record<string, [number, number]> = {
      "Session organizing": [10, 170], "Scheduled tasks": [9, 148], "Background tasks": [4, 60], "Remote control": [4, 85],
      "File organizing": [12, 173], "Computer care": [11, 152], Coding: [13, 182], "Web research": [7, 100], Browser: [5, 72],
      "Data analysis": [5, 80], "Writing & translation": [6, 58], "Long-term memory": [3, 55], Automation: [6, 82], Skills: [7, 97],
      "Agent presets": [5, 63], "MCP integration": [5, 63], Workspaces: [6, 66], Account: [6, 83], "API integration": [4, 45],
      Notifications: [5, 60], Images: [4, 32], General: [3, 36],
    };
    const actual = Object.fromEntries(BUILTIN_CATALOGUE.map(([en, , rows]) => [en, [rows.length, rows.reduce((s, r) => s + r[0], 0)]]));
    expect(actual).toEqual(expected);
    const entries = builtinPrompts("en-US");
    expect(entries).toHaveLength(140);
    const device = entries.find((e) => displayText(e).startsWith("Give this computer a recognizable device name"))!;
    expect(device).toMatchObject({ weight: 30, platforms: "desktop", minVersion: "0.7.7" });
    expect(device.text).toMatch(/设备名/);
    expect(builtinPrompts("zh-CN")[0].i18n).toBeUndefined();
  });
});

describe("normalising", () => {
  it("fixes weights, trims fields and drops repeated texts", () => {
    const list = normalisePrompts(
      [
        { text: "  a  ", weight: 0.5, platforms: " Desktop ", min_version: " 1.2 " },
        { text: "b", weight: 7.9, i18n: { text: "B", category: "" } },
        { text: "a", weight: 3 },
        { text: "   " },
        { text: "c", weight: "12" },
      ],
      "server",
    );
    expect(list).toEqual([
      { id: "server:0", text: "a", category: "", weight: 10, platforms: "desktop", minVersion: "1.2" },
      { id: "server:1", text: "b", category: "", weight: 7, platforms: "", minVersion: "", i18n: { text: "B" } },
      { id: "server:4", text: "c", category: "", weight: 10, platforms: "", minVersion: "" },
    ]);
  });
});

describe("eligibility", () => {
  it.each([
    [{ platforms: "desktop" }, "mobile", "1.0.0", false],
    [{ platforms: "desktop" }, "desktop", "1.0.0", true],
    [{ platforms: "mobile,desktop" }, "mobile", "1.0.0", true],
    [{ minVersion: "0.7.7" }, "desktop", "0.7.6", false],
    [{ minVersion: "0.7.7" }, "desktop", "v0.7.7-beta", true],
    [{ minVersion: "0.7.7" }, "desktop", "0.8", true],
    [{ minVersion: "0.7.7" }, "desktop", "", true],
  ] as const)("%j on %s %s", (over, family, version, ok) => {
    expect(eligible(entry(over), family, version)).toBe(ok);
  });

  it("keeps a version only when it starts with a digit", () => {
    expect(knownVersion("1.5.1")).toBe("1.5.1");
    expect(knownVersion("web")).toBe("");
  });
});

describe("drawing", () => {
  it("always includes the single entry of a second category", () => {
    const list = [
      entry({ id: "a1", category: "A", weight: 50 }),
      entry({ id: "a2", category: "A", weight: 50 }),
      entry({ id: "a3", category: "A", weight: 50 }),
      entry({ id: "b1", category: "B", weight: 1 }),
    ];
    for (let seed = 0; seed < 50; seed++) {
      const values = [seed / 50, ((seed * 7) % 50) / 50];
      const drawn = drawPrompts(list, 2, () => values.shift() ?? 0.5);
      expect(drawn.map((d) => d.id)).toContain("b1");
    }
  });

  it("picks by weight and never repeats", () => {
    const list = [entry({ id: "light", category: "A", weight: 1 }), entry({ id: "heavy", category: "B", weight: 9 })];
    expect(drawPrompts(list, 1, () => 0.05)[0].id).toBe("light");
    expect(drawPrompts(list, 1, () => 0.5)[0].id).toBe("heavy");
    expect(drawPrompts(list, 5, Math.random)).toHaveLength(2);
    expect(drawPrompts([entry({ weight: 0 })], 3)).toEqual([]);
  });
});

describe("the cache", () => {
  it("is used only in the language it was written in", () => {
    const storage = memoryStorage();
    applyServerPrompts(storage, "en-US", [{ text: "Hello there" }]);
    expect(cachedPrompts(storage, "en-US")?.map((e) => e.text)).toEqual(["Hello there"]);
    expect(cachedPrompts(storage, "zh-CN")).toBeNull();
  });

  it("accepts a bare list only in Chinese and is dropped by an empty server list", () => {
    const storage = memoryStorage();
    storage.setItem(QUICK_PROMPTS_KEY, JSON.stringify([{ text: "你好" }]));
    expect(cachedPrompts(storage, "zh-CN")?.[0].text).toBe("你好");
    expect(cachedPrompts(storage, "en-US")).toBeNull();
    const back = applyServerPrompts(storage, "en-US", []);
    expect(back).toHaveLength(140);
    expect(storage.items.has(QUICK_PROMPTS_KEY)).toBe(false);
  });
});
