import { describe, expect, it } from "vitest";
import { createTranslator, resolveSystemLanguage } from ".";
import enTexts from "../locales/en-US";
import { parseTables } from "../locales/tables";
import zhTexts from "../locales/zh-CN";

const en = parseTables(enTexts);
const zh = parseTables(zhTexts);

describe("system language", () => {
  it.each([
    [["zh-TW"], "zh-CN"],
    [["fr-FR", "zh-CN"], "en-US"],
    [["C", "POSIX", "zh_CN.UTF-8"], "zh-CN"],
    [["  ", "en_GB"], "en-US"],
    [[], "en-US"],
  ])("%j -> %s", (tags, lang) => {
    expect(resolveSystemLanguage(tags)).toBe(lang);
  });
});

describe("lookup", () => {
  it("falls back to English, then to the default text or the key", async () => {
    const t = await createTranslator("zh-CN");
    t.addResource("en-US", "common", "onlyEnglish", "English only");
    expect(t.t("errors:api.password")).toBe("密码错误");
    expect(t.t("common:onlyEnglish")).toBe("English only");
    expect(t.t("common:nowhere.atAll", { defaultValue: "Default" })).toBe("Default");
    expect(t.t("common:nowhere.atAll")).toBe("common:nowhere.atAll");
  });

  it("chooses plural forms by count and does not escape values", async () => {
    const t = await createTranslator("en-US");
    expect(t.t("count.folder", { count: 1 })).toBe("1 folder");
    expect(t.t("count.folder", { count: 2 })).toBe("2 folders");
    expect(t.t("errors:api.codeFallback", { code: "<42>" })).toBe("Error code <42>");
  });

  it("holds the same keys in both languages", () => {
    const keys = (tables: Record<string, unknown>, prefix = ""): string[] =>
      Object.entries(tables).flatMap(([k, v]) =>
        v && typeof v === "object" ? keys(v as Record<string, unknown>, `${prefix}${k}.`) : [`${prefix}${k}`],
      );
    expect(keys(zh).sort()).toEqual(keys(en).sort());
    expect(Object.keys(en)).toHaveLength(30);
  });
});
