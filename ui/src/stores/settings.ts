// The UI settings store: appearance, layout, composer behaviour, runtime limits, security
// lists and task models, persisted as "vek-agent.ui" (version 11) in the interface storage.
// Loading lays the stored object over the defaults, migrates old versions and normalises.
import { uiStorage, type StringStorage } from "../platform/ui_storage";
import { createStore, type Store } from "./store";

export const SETTINGS_KEY = "vek-agent.ui";
export const SETTINGS_VERSION = 11;

export const THEMES = ["dark", "light", "system"] as const;
export const VISUAL_THEMES = ["workbench", "liquid-glass", "codex"] as const;
export const BRANDS = ["gold", "cyan", "teal", "indigo", "violet", "magenta"] as const;
export const BODY_FONT_SIZES = [13, 14, 15, 16, 17, 18];
export const CODE_FONT_SIZES = [12, 13, 14, 15, 16];
export const UI_ZOOMS = [0.8, 0.9, 1, 1.1, 1.25, 1.5];
export const MONO_FONTS = [
  "jetbrains-mono", "fira-code", "source-code-pro", "geist-mono", "cascadia-code", "sf-mono", "menlo", "monaco",
  "consolas", "maple-mono", "sarasa-term", "iosevka", "monaspace", "commit-mono", "victor-mono", "ibm-plex-mono", "hack",
];
export const SANS_FONTS = [
  "system", "pingfang", "hiragino-sans-gb", "heiti-sc", "songti-sc", "kaiti-sc", "yuanti-sc", "fangsong", "lantinghei",
  "hannotate", "hanzipen", "microsoft-yahei", "simsun", "deng-xian", "noto-sans-sc", "noto-serif-sc", "lxgw-wenkai",
  "harmonyos-sans", "misans", "oppo-sans", "alibaba-puhuiti", "smiley-sans", "sarasa-gothic", "source-han-sans-hw",
  "inter", "sf-pro", "helvetica-neue", "avenir-next", "optima", "georgia", "segoe-ui", "roboto", "open-sans",
  "ibm-plex-sans", "source-sans",
];

export const WIDTHS = {
  boardPanelWidth: [340, 1400, 560],
  terminalPanelWidth: [320, 1200, 520],
  visualPanelWidth: [340, 1400, 560],
  contextPanelWidth: [240, 480, 288],
  workspaceColumnWidth: [112, 260, 140],
  workspacePanelWidth: [320, 560, 380],
  chatColumnWidth: [300, 720, 416],
  fileViewerWidth: [320, 880, undefined],
} as const;
export type WidthKey = keyof typeof WIDTHS;

export const RUNTIME_LIMITS = {
  toolConcurrency: [1, 16],
  subagentConcurrency: [1, 8],
  subagentMaxSteps: [10, 2000],
  subagentOutputChars: [2000, 160000],
  modelFirstChunkTimeoutSec: [0, 600],
} as const;
export type RuntimeLimitKey = keyof typeof RUNTIME_LIMITS;
const BASELINE_BUDGET_RANGE = [0, 500] as const;

export const TASKS = ["explore", "general-purpose", "gui", "compaction", "guardian"] as const;
export type Task = (typeof TASKS)[number];
export type TaskModelChoice =
  | { kind: "current" }
  | { kind: "fixed"; model: string; groupCode?: string }
  | { kind: "prefer"; prefer: "agent-flagship" | "fast-cheap" | "code" };
export const DEFAULT_GUI_CHOICE: TaskModelChoice = { kind: "fixed", model: "claude-haiku-5-5", groupCode: "claude-code-max" };

type PanelName = "workspacePanelOpen" | "terminalPanelOpen" | "visualPanelOpen" | "boardPanelOpen";
const PANELS: PanelName[] = ["workspacePanelOpen", "terminalPanelOpen", "visualPanelOpen", "boardPanelOpen"];

export interface Settings {
  theme: (typeof THEMES)[number];
  visualTheme: (typeof VISUAL_THEMES)[number];
  themeOnboarding: "new" | "legacy" | "done";
  codexNudge: "pending" | "shown" | "done";
  brand: (typeof BRANDS)[number];
  panelCollapsed: boolean;
  enabledSkills: string[] | null;
  bodyFontSize: number;
  codeFontSize: number;
  uiZoom: number;
  pinchZoom: boolean;
  uiFont: string;
  codeFont: string;
  enterToSend: boolean;
  midTurnSend: "interject" | "queue";
  pendingTrayCollapsed: boolean;
  taskModels: Partial<Record<Task, TaskModelChoice>>;
  taskModelsSeen?: string;
  collapsedWorkspaces: string[];
  workspaceSort: "manual" | "name" | "recent";
  panelFilter: "all" | "favorite" | "pinned" | "running" | "scheduled" | "archived";
  panelLayout: "double" | "single";
  panelScopeAll: boolean;
  phoneScopeAll: boolean;
  activeTags: string[];
  visibleCounts: Record<string, number>;
  workspacePanelOpen: boolean;
  terminalPanelOpen: boolean;
  visualPanelOpen: boolean;
  boardPanelOpen: boolean;
  boardPanelWidth: number;
  terminalPanelWidth: number;
  visualPanelWidth: number;
  contextPanelWidth: number;
  workspaceColumnWidth: number;
  workspacePanelWidth: number;
  chatColumnWidth: number;
  fileViewerWidth?: number;
  remoteControlEnabled: boolean;
  remoteDeviceName: string;
  blockedControllers: unknown[];
  lastRemoteDeviceId?: string;
  remoteConnectedAt: Record<string, number>;
  layoutState: Record<string, Record<string, unknown>>;
  migrationPromptDismissed: boolean;
  imageModel?: string;
  imageModelGroup?: string;
  videoModel?: string;
  videoModelGroup?: string;
  visualLevel: "minimal" | "simple" | "detailed";
  toolConcurrency?: number;
  subagentConcurrency?: number;
  subagentMaxSteps?: number;
  subagentOutputChars?: number;
  modelFirstChunkTimeoutSec?: number;
  baselineBudgetGb?: number;
  claudeCacheTtl?: "5m" | "1h";
  webSearchEngine?: "google";
  // Without its password: the secret store keeps the credentialed address.
  proxyOverride?: string;
  approvalAlways?: string[];
  computerAlwaysApps?: string[];
  guiAllowSelf?: true;
  hooksEnabled?: false;
}

// Never written to storage: they reset with every start.
const NOT_PERSISTED: Array<keyof Settings> = [
  "panelFilter", "activeTags", "visibleCounts", ...PANELS,
];

export function defaultSettings(): Settings {
  return {
    theme: "light",
    visualTheme: "workbench",
    themeOnboarding: "new",
    codexNudge: "done",
    brand: "indigo",
    panelCollapsed: false,
    enabledSkills: null,
    bodyFontSize: 15,
    codeFontSize: 13,
    uiZoom: 1,
    pinchZoom: false,
    uiFont: "system",
    codeFont: "jetbrains-mono",
    enterToSend: true,
    midTurnSend: "interject",
    pendingTrayCollapsed: false,
    taskModels: {},
    collapsedWorkspaces: [],
    workspaceSort: "manual",
    panelFilter: "all",
    panelLayout: "double",
    panelScopeAll: false,
    phoneScopeAll: true,
    activeTags: [],
    visibleCounts: {},
    workspacePanelOpen: false,
    terminalPanelOpen: false,
    visualPanelOpen: false,
    boardPanelOpen: false,
    boardPanelWidth: 560,
    terminalPanelWidth: 520,
    visualPanelWidth: 560,
    contextPanelWidth: 288,
    workspaceColumnWidth: 140,
    workspacePanelWidth: 380,
    chatColumnWidth: 416,
    remoteControlEnabled: false,
    remoteDeviceName: "",
    blockedControllers: [],
    remoteConnectedAt: {},
    layoutState: {},
    migrationPromptDismissed: false,
    visualLevel: "minimal",
  };
}

const oneOf = <T>(list: readonly T[], v: unknown, fallback: T): T => (list.includes(v as T) ? (v as T) : fallback);
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function deriveOnboarding(s: Settings): Settings["themeOnboarding"] {
  return s.theme === "light" && s.visualTheme === "workbench" ? "legacy" : "done";
}

export function normalize(s: Settings): Settings {
  const out = { ...s };
  out.theme = oneOf(THEMES, s.theme, "light");
  out.brand = oneOf(BRANDS, s.brand, "indigo");
  out.visualTheme = oneOf(VISUAL_THEMES, s.visualTheme, "workbench");
  out.themeOnboarding = oneOf(["new", "legacy", "done"] as const, s.themeOnboarding, deriveOnboarding(out));
  out.codexNudge = s.codexNudge === "pending" ? "pending" : "done";
  out.bodyFontSize = oneOf(BODY_FONT_SIZES, (s.bodyFontSize as unknown) === "large" ? 16 : s.bodyFontSize, 15);
  out.codeFontSize = oneOf(CODE_FONT_SIZES, s.codeFontSize, 13);
  out.uiZoom = oneOf(UI_ZOOMS, s.uiZoom, 1);
  out.uiFont = oneOf(SANS_FONTS, s.uiFont, "system");
  out.codeFont = oneOf(MONO_FONTS, s.codeFont, "jetbrains-mono");
  out.layoutState = Object.fromEntries(Object.entries(isObject(s.layoutState) ? s.layoutState : {}).filter(([, v]) => isObject(v))) as Settings["layoutState"];
  out.visualLevel = oneOf(["minimal", "simple", "detailed"] as const, s.visualLevel, "minimal");
  out.midTurnSend = s.midTurnSend === "queue" ? "queue" : "interject";
  if (s.claudeCacheTtl !== "5m" && s.claudeCacheTtl !== "1h") delete out.claudeCacheTtl;
  if (s.webSearchEngine !== "google") delete out.webSearchEngine;
  return out;
}

// Task models stored per model group before version 10: the first non-empty choice per task
// wins; a fixed choice without a group takes the group it was stored under.
function flattenTaskModels(byGroup: unknown): { models: Settings["taskModels"]; groups: number } {
  const models: Settings["taskModels"] = {};
  let groups = 0;
  if (!isObject(byGroup)) return { models, groups };
  for (const [group, choices] of Object.entries(byGroup)) {
    if (!isObject(choices) || Object.keys(choices).length === 0) continue;
    groups++;
    for (const [task, choice] of Object.entries(choices)) {
      if (!isObject(choice) || (models as Record<string, unknown>)[task]) continue;
      const c = { ...choice } as TaskModelChoice;
      if (c.kind === "fixed" && !c.groupCode) c.groupCode = group;
      (models as Record<string, unknown>)[task] = c;
    }
  }
  return { models, groups };
}

export function migrate(stored: Record<string, unknown>, version: number): Record<string, unknown> {
  const s = { ...stored };
  if (version < 2) s.taskModels = {};
  if (version < 5) {
    delete s.collapsedFolders;
    delete s.expandedTags;
    s.activeTags = [];
  }
  if (version < 6) s.visualTheme = oneOf(VISUAL_THEMES, s.visualTheme, "workbench");
  if (version < 7 && s.fontScale !== undefined) {
    s.bodyFontSize = s.fontScale === "large" ? 16 : s.fontScale;
    delete s.fontScale;
  }
  if (version < 9) {
    s.theme = oneOf(THEMES, s.theme, "light");
    s.visualTheme = oneOf(VISUAL_THEMES, s.visualTheme, "workbench");
    s.themeOnboarding = s.theme === "light" && s.visualTheme === "workbench" ? "legacy" : "done";
  }
  if (version < 10 && version >= 2) {
    const { models, groups } = flattenTaskModels(s.taskModels);
    s.taskModels = models;
    if (groups <= 1) s.taskModelsSeen = taskModelsSignature(models);
  }
  if (version < 11) s.codexNudge = s.visualTheme === "codex" ? "done" : "pending";
  return s;
}

export function taskModelsSignature(models: Settings["taskModels"]): string {
  const items: string[] = [];
  for (const task of TASKS) {
    const choice = models[task] ?? (task === "gui" ? DEFAULT_GUI_CHOICE : { kind: "current" });
    if (task === "gui" && sameChoice(choice, DEFAULT_GUI_CHOICE)) continue;
    if (choice.kind === "fixed") items.push(`${task}=${choice.model}${choice.groupCode ? "@" + choice.groupCode : ""}`);
    else items.push(`${task}=${choice.kind}`);
  }
  return items.join("|");
}

function sameChoice(a: TaskModelChoice, b: TaskModelChoice): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function loadSettings(raw: string | null): Settings {
  let stored: Record<string, unknown> = {};
  let version = SETTINGS_VERSION;
  if (raw) {
    try {
      const parsed = JSON.parse(raw);
      if (isObject(parsed) && isObject(parsed.state)) {
        stored = parsed.state;
        version = typeof parsed.version === "number" ? parsed.version : 0;
      }
    } catch {
      /* unreadable: defaults */
    }
  }
  const migrated = version < SETTINGS_VERSION ? migrate(stored, version) : stored;
  const base = defaultSettings();
  for (const k of NOT_PERSISTED) delete migrated[k];
  return normalize({ ...base, ...(migrated as Partial<Settings>) });
}

export function persistedForm(s: Settings): string {
  const state: Record<string, unknown> = { ...s };
  for (const k of NOT_PERSISTED) delete state[k];
  return JSON.stringify({ state, version: SETTINGS_VERSION });
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function stepZoom(current: number, dir: 1 | -1): number {
  const i = UI_ZOOMS.indexOf(current);
  return UI_ZOOMS[clamp((i < 0 ? UI_ZOOMS.indexOf(1) : i) + dir, 0, UI_ZOOMS.length - 1)];
}

export function createSettingsStore(storage: () => StringStorage = uiStorage) {
  const store: Store<Settings> = createStore(loadSettings(storage().getItem(SETTINGS_KEY)));
  let lastWritten = persistedForm(store.get());
  store.subscribe((s) => {
    const text = persistedForm(s);
    if (text === lastWritten) return;
    lastWritten = text;
    storage().setItem(SETTINGS_KEY, text);
  });
  const set = store.set;
  const optional = <K extends keyof Settings>(key: K, value: Settings[K] | undefined) =>
    store.replace((s) => {
      const next = { ...s };
      if (value === undefined) delete next[key];
      else next[key] = value as Settings[K];
      return next;
    });
  // Replaces the whole state (optional keys may disappear), then tells listeners.
  const replace = (fn: (s: Settings) => Settings) => store.replace(fn);
  const dropKey = <K extends keyof Settings>(key: K) =>
    replace((s) => {
      const next = { ...s };
      delete next[key];
      return next;
    });

  const actions = {
    setTheme: (theme: Settings["theme"]) => set({ theme: oneOf(THEMES, theme, "light"), themeOnboarding: "done" }),
    setVisualTheme: (visualTheme: Settings["visualTheme"]) =>
      set({ visualTheme: oneOf(VISUAL_THEMES, visualTheme, "workbench"), themeOnboarding: "done" }),
    setBrand: (brand: Settings["brand"]) => set({ brand: oneOf(BRANDS, brand, "indigo") }),
    togglePanel: () => set((s) => ({ panelCollapsed: !s.panelCollapsed })),
    setEnabledSkills: (ids: string[] | null) => set({ enabledSkills: ids }),
    setBodyFontSize: (n: number) => set({ bodyFontSize: oneOf(BODY_FONT_SIZES, n, 15) }),
    setCodeFontSize: (n: number) => set({ codeFontSize: oneOf(CODE_FONT_SIZES, n, 13) }),
    setUiZoom: (z: number | "in" | "out") =>
      set((s) => ({ uiZoom: z === "in" ? stepZoom(s.uiZoom, 1) : z === "out" ? stepZoom(s.uiZoom, -1) : oneOf(UI_ZOOMS, z, 1) })),
    setPinchZoom: (v: boolean) => set({ pinchZoom: v }),
    setUiFont: (id: string) => set({ uiFont: oneOf(SANS_FONTS, id, "system") }),
    setCodeFont: (id: string) => set({ codeFont: oneOf(MONO_FONTS, id, "jetbrains-mono") }),
    setEnterToSend: (v: boolean) => set({ enterToSend: v }),
    setMidTurnSend: (v: Settings["midTurnSend"]) => set({ midTurnSend: v === "queue" ? "queue" : "interject" }),
    setPendingTrayCollapsed: (v: boolean) => set({ pendingTrayCollapsed: v }),
    setImageModel: (model?: string, group?: string) =>
      replace((s) => withModel(s, "imageModel", "imageModelGroup", model, group)),
    setVideoModel: (model?: string, group?: string) =>
      replace((s) => withModel(s, "videoModel", "videoModelGroup", model, group)),
    setVisualLevel: (v: Settings["visualLevel"]) => set({ visualLevel: oneOf(["minimal", "simple", "detailed"] as const, v, "minimal") }),
    setRuntimeLimit: (key: RuntimeLimitKey, value: unknown) => {
      const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
      if (!finite(n)) return dropKey(key);
      const [lo, hi] = RUNTIME_LIMITS[key];
      optional(key, clamp(Math.round(n), lo, hi));
    },
    setBaselineBudgetGb: (value: unknown) => {
      const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
      if (!finite(n)) return dropKey("baselineBudgetGb");
      optional("baselineBudgetGb", clamp(n, BASELINE_BUDGET_RANGE[0], BASELINE_BUDGET_RANGE[1]));
    },
    setClaudeCacheTtl: (v: string) => (v === "5m" || v === "1h" ? optional("claudeCacheTtl", v) : dropKey("claudeCacheTtl")),
    setWebSearchEngine: (v: string) => (v === "google" ? optional("webSearchEngine", "google") : dropKey("webSearchEngine")),
    setProxyOverride: (v: string | null) => (v && v.trim() ? optional("proxyOverride", v.trim()) : dropKey("proxyOverride")),
    setApprovalAlways: (list: string[]) => (list.length ? optional("approvalAlways", list) : dropKey("approvalAlways")),
    setComputerAlwaysApps: (apps: string[]) => {
      const unique = [...new Set(apps)];
      return unique.length ? optional("computerAlwaysApps", unique) : dropKey("computerAlwaysApps");
    },
    setGuiAllowSelf: (v: boolean) => (v ? optional("guiAllowSelf", true) : dropKey("guiAllowSelf")),
    setHooksEnabled: (v: boolean) => (v ? dropKey("hooksEnabled") : optional("hooksEnabled", false)),
    setTaskModel: (task: Task, choice: TaskModelChoice | null) =>
      set((s) => {
        const taskModels = { ...s.taskModels };
        if (choice) taskModels[task] = choice;
        else delete taskModels[task];
        return { taskModels };
      }),
    markTaskModelsSeen: () => set((s) => ({ taskModelsSeen: taskModelsSignature(s.taskModels) })),
    setWidth: (key: WidthKey, px: number) => {
      const [lo, hi] = WIDTHS[key];
      if (finite(px)) set({ [key]: clamp(Math.round(px), lo, hi) } as Partial<Settings>);
    },
    toggleWorkspacePanel: () => togglePanelOpen("workspacePanelOpen"),
    toggleTerminalPanel: () => togglePanelOpen("terminalPanelOpen"),
    toggleVisualPanel: () => togglePanelOpen("visualPanelOpen"),
    toggleBoardPanel: () => togglePanelOpen("boardPanelOpen"),
    toggleWorkspaceCollapsed: (id: string) =>
      set((s) => ({
        collapsedWorkspaces: s.collapsedWorkspaces.includes(id)
          ? s.collapsedWorkspaces.filter((w) => w !== id)
          : [...s.collapsedWorkspaces, id],
      })),
    setAllWorkspacesCollapsed: (ids: string[], collapsed: boolean) => set({ collapsedWorkspaces: collapsed ? [...ids] : [] }),
    setWorkspaceSort: (v: Settings["workspaceSort"]) => set({ workspaceSort: v }),
    setPanelFilter: (v: Settings["panelFilter"]) => set({ panelFilter: v }),
    setPanelLayout: (v: Settings["panelLayout"]) => set({ panelLayout: v }),
    setPanelScopeAll: (v: boolean) => set({ panelScopeAll: v }),
    setPhoneScopeAll: (v: boolean) => set({ phoneScopeAll: v }),
    toggleActiveTag: (id: string) =>
      set((s) => ({ activeTags: s.activeTags.includes(id) ? s.activeTags.filter((t) => t !== id) : [...s.activeTags, id] })),
    clearActiveTags: () => set({ activeTags: [] }),
    showMoreSessions: (list: string, pageSize: number) =>
      set((s) => ({ visibleCounts: { ...s.visibleCounts, [list]: (s.visibleCounts[list] ?? pageSize) + pageSize } })),
    setLayoutState: (key: string, partial: Record<string, unknown>) =>
      set((s) => ({ layoutState: { ...s.layoutState, [key]: { ...(s.layoutState[key] ?? {}), ...partial } } })),
    dismissMigrationPrompt: () => set({ migrationPromptDismissed: true }),
    setRemoteControlEnabled: (v: boolean) => set({ remoteControlEnabled: v }),
    setRemoteDeviceName: (v: string) => set({ remoteDeviceName: v }),
    setBlockedControllers: (v: unknown[]) => set({ blockedControllers: v }),
    setLastRemoteDeviceId: (id: string | undefined) => optional("lastRemoteDeviceId", id),
    markRemoteConnected: (id: string, at = Date.now()) => set((s) => ({ remoteConnectedAt: { ...s.remoteConnectedAt, [id]: at } })),
    applyNewUserThemeDefault: (visualTheme: Settings["visualTheme"]) =>
      set((s) => (s.themeOnboarding === "new" ? { theme: "dark", visualTheme, themeOnboarding: "done" } : {})),
    completeThemeOnboarding: () => set({ themeOnboarding: "done" }),
    markCodexNudgeShown: () => set((s) => (s.codexNudge === "pending" ? { codexNudge: "shown" } : {})),
    finishCodexNudge: (accepted: boolean) =>
      set(() => (accepted ? { codexNudge: "done", visualTheme: "codex", themeOnboarding: "done" } : { codexNudge: "done" })),
  };

  function togglePanelOpen(name: PanelName) {
    set((s) => {
      const opening = !s[name];
      const patch: Partial<Settings> = {};
      for (const p of PANELS) patch[p] = p === name ? opening : opening ? false : s[p];
      return patch;
    });
  }

  return { store, ...actions };
}

function withModel(s: Settings, modelKey: "imageModel" | "videoModel", groupKey: "imageModelGroup" | "videoModelGroup", model?: string, group?: string): Settings {
  const next = { ...s };
  delete next[modelKey];
  delete next[groupKey];
  if (model) {
    next[modelKey] = model;
    if (group && group !== "default") next[groupKey] = group;
  }
  return next;
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

let shared: SettingsStore | null = null;

// The interface's one settings store, created on first use after the storage is prepared.
export function settings(): SettingsStore {
  if (!shared) shared = createSettingsStore();
  return shared;
}
