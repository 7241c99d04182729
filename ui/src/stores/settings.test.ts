import { describe, expect, it } from "vitest";
import type { StringStorage } from "../platform/ui_storage";
import { createSettingsStore, loadSettings, SETTINGS_KEY, taskModelsSignature } from "./settings";

function memoryStorage(initial: Record<string, string> = {}): StringStorage & { writes: number; data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  const s = {
    data,
    writes: 0,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => {
      s.writes++;
      data.set(k, v);
    },
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
    keys: () => [...data.keys()],
  };
  return s;
}

const stored = (state: object, version = 11) => JSON.stringify({ state, version });

describe("loading", () => {
  it.each([
    [{ bodyFontSize: 19 }, "bodyFontSize", 15],
    [{ uiZoom: 1.3 }, "uiZoom", 1],
    [{ theme: "neon" }, "theme", "light"],
    [{ brand: "teal" }, "brand", "teal"],
    [{ codeFont: "comic" }, "codeFont", "jetbrains-mono"],
    [{ midTurnSend: "later" }, "midTurnSend", "interject"],
    [{ codexNudge: "shown" }, "codexNudge", "done"],
    [{ claudeCacheTtl: "2h" }, "claudeCacheTtl", undefined],
    [{ layoutState: { a: { w: 1 }, b: 3 } }, "layoutState", { a: { w: 1 } }],
    [{ terminalPanelOpen: true }, "terminalPanelOpen", false],
  ])("%j reads %s as %j", (state, key, value) => {
    expect((loadSettings(stored(state)) as unknown as Record<string, unknown>)[key]).toEqual(value);
  });

  it("migrates old versions", () => {
    const s = loadSettings(stored({ fontScale: "large", visualTheme: "codex", theme: "dark" }, 6));
    expect(s.bodyFontSize).toBe(16);
    expect(s.codexNudge).toBe("done");
    expect(s.themeOnboarding).toBe("done");
    const legacy = loadSettings(stored({ theme: "light" }, 8));
    expect(legacy.themeOnboarding).toBe("legacy");
    expect(legacy.codexNudge).toBe("pending");
  });

  it("flattens task models stored per group", () => {
    const s = loadSettings(stored({ taskModels: { g1: { explore: { kind: "fixed", model: "m1" } } } }, 9));
    expect(s.taskModels).toEqual({ explore: { kind: "fixed", model: "m1", groupCode: "g1" } });
    expect(s.taskModelsSeen).toBe("explore=m1@g1|general-purpose=current|compaction=current|guardian=current");
  });
});

describe("setters", () => {
  it("clamps, rounds and clears runtime limits", () => {
    const st = createSettingsStore(() => memoryStorage());
    st.setRuntimeLimit("toolConcurrency", 40);
    expect(st.store.get().toolConcurrency).toBe(16);
    st.setRuntimeLimit("subagentMaxSteps", 12.6);
    expect(st.store.get().subagentMaxSteps).toBe(13);
    st.setRuntimeLimit("toolConcurrency", "");
    expect("toolConcurrency" in st.store.get()).toBe(false);
    st.setBaselineBudgetGb(0.25);
    expect(st.store.get().baselineBudgetGb).toBe(0.25);
    st.setBaselineBudgetGb(Number.NaN);
    expect("baselineBudgetGb" in st.store.get()).toBe(false);
  });

  it("keeps defaults out of storage", () => {
    const st = createSettingsStore(() => memoryStorage());
    st.setWebSearchEngine("google");
    st.setWebSearchEngine("free");
    expect("webSearchEngine" in st.store.get()).toBe(false);
    st.setHooksEnabled(false);
    expect(st.store.get().hooksEnabled).toBe(false);
    st.setHooksEnabled(true);
    expect("hooksEnabled" in st.store.get()).toBe(false);
    st.setComputerAlwaysApps(["a", "a", "b"]);
    expect(st.store.get().computerAlwaysApps).toEqual(["a", "b"]);
  });

  it("steps the zoom along its list and stops at the end", () => {
    const st = createSettingsStore(() => memoryStorage(), );
    st.setUiZoom(1.5);
    st.setUiZoom("in");
    expect(st.store.get().uiZoom).toBe(1.5);
    st.setUiZoom("out");
    expect(st.store.get().uiZoom).toBe(1.25);
  });

  it("opening one right-hand panel closes the others", () => {
    const st = createSettingsStore(() => memoryStorage());
    st.toggleVisualPanel();
    st.toggleTerminalPanel();
    expect(st.store.get()).toMatchObject({ terminalPanelOpen: true, visualPanelOpen: false });
  });

  it("persists only changes, at version 11, without the per-start keys", () => {
    const mem = memoryStorage();
    const st = createSettingsStore(() => mem);
    st.setTheme("dark");
    st.setTheme("dark");
    st.togglePanel();
    st.toggleBoardPanel();
    expect(mem.writes).toBe(2);
    const saved = JSON.parse(mem.data.get(SETTINGS_KEY)!);
    expect(saved.version).toBe(11);
    expect(saved.state).toMatchObject({ theme: "dark", panelCollapsed: true, themeOnboarding: "done" });
    expect("boardPanelOpen" in saved.state).toBe(false);
    expect(createSettingsStore(() => mem).store.get()).toMatchObject({ theme: "dark", panelCollapsed: true });
  });

  it("new users get the dark theme only while onboarding is new", () => {
    const st = createSettingsStore(() => memoryStorage());
    st.applyNewUserThemeDefault("codex");
    expect(st.store.get()).toMatchObject({ theme: "dark", visualTheme: "codex", themeOnboarding: "done" });
    st.setTheme("light");
    st.applyNewUserThemeDefault("liquid-glass");
    expect(st.store.get().theme).toBe("light");
  });

  it("signs task models, leaving out gui at its default", () => {
    expect(taskModelsSignature({})).toBe("explore=current|general-purpose=current|compaction=current|guardian=current");
    expect(taskModelsSignature({ gui: { kind: "prefer", prefer: "code" } })).toContain("gui=prefer");
  });
});
