// @vitest-environment jsdom
// The appearance follows the settings and, for the "system" theme, the desktop's colour scheme
// while the page runs.
import { describe, expect, it } from "vitest";
import type { StringStorage } from "../platform/ui_storage";
import { trackAppearance, type ColourScheme } from "./appearance";
import { createSettingsStore } from "./settings";

function memoryStorage(): StringStorage {
  const data = new Map<string, string>();
  return {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
    clear: () => data.clear(),
    keys: () => [...data.keys()],
  };
}

// The "(prefers-color-scheme: dark)" query as the desktop changes it: jsdom has no media queries.
function desktopScheme(dark: boolean): ColourScheme & { switchTo(dark: boolean): void } {
  const target = new EventTarget();
  const scheme = {
    matches: dark,
    addEventListener: (type: string, fn: EventListener) => target.addEventListener(type, fn),
    removeEventListener: (type: string, fn: EventListener) => target.removeEventListener(type, fn),
    switchTo(next: boolean) {
      scheme.matches = next;
      target.dispatchEvent(new Event("change"));
    },
  };
  return scheme;
}

const isDark = () => document.documentElement.classList.contains("dark");

describe("the system theme", () => {
  it("follows the desktop's change while running; fixed themes do not", () => {
    const settings = createSettingsStore(memoryStorage);
    const scheme = desktopScheme(false);
    const stop = trackAppearance(settings, () => "desktop", scheme);
    settings.setTheme("system");
    expect(isDark()).toBe(false);
    scheme.switchTo(true);
    expect(isDark()).toBe(true);
    scheme.switchTo(false);
    expect(isDark()).toBe(false);
    settings.setTheme("light");
    scheme.switchTo(true);
    expect(isDark()).toBe(false);
    settings.setTheme("system");
    expect(isDark()).toBe(true);
    stop();
    scheme.switchTo(false);
    expect(isDark()).toBe(true);
  });
});
