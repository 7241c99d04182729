// @vitest-environment jsdom
// Fonts are applied by family name with a fallback stack, the menus offer what the system can
// draw (and the chosen one), and the appearance puts the stacks on the page at once.
import { describe, expect, it } from "vitest";
import type { StringStorage } from "../platform/ui_storage";
import { trackAppearance } from "./appearance";
import { fontStack, offeredFonts, type FontProbe } from "./fonts";
import { createSettingsStore, MONO_FONTS, SANS_FONTS } from "./settings";

function memoryStorage(): StringStorage {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k), clear: () => data.clear(), keys: () => [...data.keys()] };
}

describe("font stacks", () => {
  it("names the family first and ends in the right generic family", () => {
    expect(fontStack("mono", "fira-code")).toMatch(/^"Fira Code", .*monospace$/);
    expect(fontStack("sans", "inter")).toMatch(/^"Inter", .*sans-serif$/);
    expect(fontStack("sans", "lxgw-wenkai")).toMatch(/^"LXGW WenKai", .*serif$/);
    expect(fontStack("sans", "system")).not.toContain('"system"');
    for (const id of SANS_FONTS) expect(fontStack("sans", id)).toMatch(/(sans-serif|serif)$/);
    for (const id of MONO_FONTS) expect(fontStack("mono", id)).toMatch(/monospace$/);
  });

  it("offers bundled code fonts, fonts the system has, unknown answers and the chosen one", () => {
    const has = new Set(["Hack", "Roboto"]);
    const probe: FontProbe = (family) => (family === "Menlo" ? null : has.has(family));
    expect(offeredFonts("mono", "victor-mono", probe)).toEqual(["jetbrains-mono", "fira-code", "source-code-pro", "geist-mono", "menlo", "victor-mono", "hack"]);
    expect(offeredFonts("sans", "system", probe)).toEqual(["system", "roboto"]);
  });
});

describe("applying fonts", () => {
  it("sets the interface and code font variables to their stacks at once, and unsets them at the defaults", () => {
    const settings = createSettingsStore(memoryStorage);
    const root = document.documentElement;
    const stop = trackAppearance(settings, () => "desktop", null);
    settings.setUiFont("inter");
    expect(root.style.getPropertyValue("--ui-font")).toBe(fontStack("sans", "inter"));
    settings.setCodeFont("hack");
    expect(root.style.getPropertyValue("--code-font")).toBe(fontStack("mono", "hack"));
    settings.setUiFont("system");
    settings.setCodeFont("jetbrains-mono");
    expect(root.style.getPropertyValue("--ui-font")).toBe("");
    expect(root.style.getPropertyValue("--code-font")).toBe("");
    stop();
  });
});
