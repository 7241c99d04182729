// The crash scene: after a start, what the user is shown about the last web-process crash or
// failed start (nothing, a notice, the home page or the crash page), built from the native
// crash records, the last black-box scene and the start-up watchdog's failure record; and the
// readable crash text used by the page, the clipboard and feedback.
import { t } from "../i18n";
import { createStore } from "../stores/store";

export interface CrashRecord {
  atMs: number;
  webview?: string;
  kind: string;
  detail?: string;
  beatAgoMs?: number;
}

export interface SceneError {
  at?: string;
  source?: string;
  message?: string;
}

// The black-box scene the interface last sent before the crash (see boot/blackbox.ts).
export interface BlackboxScene {
  at?: number;
  startedAt?: number;
  appVersion?: string;
  device?: string;
  route?: string;
  visible?: boolean;
  busy?: string[];
  domNodes?: number;
  memory?: { usedMB?: number; limitMB?: number };
  env?: Record<string, unknown>;
  errors?: SceneError[];
  trail?: Array<{ at: number; event: string }>;
  lastInputAt?: number;
}

export interface CrashScene {
  atMs: number;
  kind: string;
  detail?: string;
  beatAgoMs?: number;
  recentCount: number;
  previous?: BlackboxScene;
  bootErrors?: string[];
  reported?: boolean;
}

export type CrashShow = "none" | "toast" | "home" | "page";

export interface CrashDecision {
  show: CrashShow;
  scene: CrashScene | null;
  interrupted: boolean;
}

export type CrashNotice = "killed" | "reclaimed";

export const BOOT_FAILED = "boot_failed";
export const COUNTED_KINDS = ["render_exited", "render_unresponsive", "browser_exited", "memory_limit", "content_terminated", "render_crashed", "render_killed"];
export const LAST_SCENE_KEY = "vek-agent.crash.last";
export const HISTORY_KEY = "vek-agent.crash.history";
export const BOOT_FAILURE_KEY = "vek-agent.bootFailure";

const COLLECT_LIMIT_MS = 1500;
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const RECENT_MS = 30 * MINUTE;
const SCENE_AFTER_CRASH_MS = 5 * SECOND;
const SCENE_BEFORE_CRASH_MS = 10 * MINUTE;
const BACKGROUND_SCENE_AGE_MS = MINUTE;
const FROZEN_HEARTBEAT_MS = 20 * SECOND;
const LAST_SCENE_DAYS_MS = 7 * 24 * HOUR;
const HISTORY_MAX = 50;
const BOOT_ERRORS_MAX = 10;
const TEXT_LIMIT = 2400;
const ERROR_CHARS = 400;
const HARDWARE_KEYS = ["model", "ram", "thermal", "lowpower"];

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface CrashEnv {
  // The native records since the last start and the last black-box scene.
  take(): Promise<{ records?: unknown; blackbox?: unknown }>;
  storage: KeyValueStorage;
  // Where the start-up watchdog leaves its failure record.
  webStorage: KeyValueStorage;
  now(): number;
  pageStartedAt: number;
  phone?: boolean;
  // Reported once per record.
  track?(event: string, props: Record<string, unknown>): void;
}

// --- the current scene and notices ---------------------------------------------------------

const state = createStore<{ scene: CrashScene | null; notice: CrashNotice | null }>({ scene: null, notice: null });
let lastCountedAt: number | null = null;

export const currentCrashScene = () => state.get().scene;
export const subscribeCrashScene = (fn: (scene: CrashScene | null) => void) => state.subscribe((s, prev) => s.scene !== prev.scene && fn(s.scene));
export const clearCrashScene = () => state.set({ scene: null });
export function showCrashScene(scene: CrashScene | null): void {
  state.set({ scene });
}
export function takeCrashNotice(): CrashNotice | null {
  const notice = state.get().notice;
  state.set({ notice: null });
  return notice;
}

// The time of the last counted crash within 30 minutes, for a controller's `recoveredAt`.
export function recentCrashAt(now = Date.now()): number | null {
  return lastCountedAt !== null && now - lastCountedAt <= RECENT_MS ? lastCountedAt : null;
}

export function lastCrashScene(storage: KeyValueStorage, now = Date.now()): CrashScene | null {
  const scene = readJson<CrashScene>(storage, LAST_SCENE_KEY);
  if (!scene || typeof scene.atMs !== "number" || scene.reported || now - scene.atMs >= LAST_SCENE_DAYS_MS) return null;
  return scene;
}

export function markCrashReported(storage: KeyValueStorage, atMs: number): void {
  const scene = readJson<CrashScene>(storage, LAST_SCENE_KEY);
  if (scene && scene.atMs === atMs) storage.setItem(LAST_SCENE_KEY, JSON.stringify({ ...scene, reported: true }));
  const current = state.get().scene;
  if (current && current.atMs === atMs) state.set({ scene: { ...current, reported: true } });
}

// --- deciding ------------------------------------------------------------------------------

function readJson<T>(storage: KeyValueStorage, key: string): T | null {
  try {
    const text = storage.getItem(key);
    return text ? (JSON.parse(text) as T) : null;
  } catch {
    return null;
  }
}

function asRecords(raw: unknown): CrashRecord[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r): r is CrashRecord => !!r && typeof r === "object" && typeof (r as CrashRecord).atMs === "number" && typeof (r as CrashRecord).kind === "string")
    .map((r) => ({ ...r, webview: typeof r.webview === "string" && r.webview ? r.webview : "main" }));
}

function asScene(raw: unknown): BlackboxScene | null {
  if (typeof raw !== "string") return raw && typeof raw === "object" ? (raw as BlackboxScene) : null;
  try {
    const parsed = JSON.parse(raw);
    return parsed && typeof parsed === "object" ? (parsed as BlackboxScene) : null;
  } catch {
    return null;
  }
}

async function collect(env: CrashEnv): Promise<{ records: CrashRecord[]; blackbox: BlackboxScene | null }> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), COLLECT_LIMIT_MS)));
  try {
    const got = await Promise.race([env.take().catch(() => null), limit]);
    return { records: asRecords(got?.records), blackbox: asScene(got?.blackbox) };
  } finally {
    clearTimeout(timer);
  }
}

const counts = (r: CrashRecord) => COUNTED_KINDS.includes(r.kind) && (r.kind !== "render_killed" || r.webview === "main");

function isBackground(record: CrashRecord, scene: BlackboxScene | undefined): boolean {
  const detail = record.detail ?? "";
  if (/app=(background|inactive)/.test(detail)) return true;
  if (scene && scene.visible === false) return true;
  return !!scene && typeof scene.at === "number" && record.atMs - scene.at > BACKGROUND_SCENE_AGE_MS;
}

export function isBenignExit(kind: string, detail = ""): boolean {
  return kind === "render_exited" && /exit=0x(ffffffff|00000001)/i.test(detail) && !detail.includes("reason=out_of_memory");
}

function updateHistory(storage: KeyValueStorage, times: number[], now: number): number {
  const stored = readJson<unknown>(storage, HISTORY_KEY);
  const all = new Set<number>([...(Array.isArray(stored) ? stored.filter((n): n is number => typeof n === "number") : []), ...times]);
  const recent = [...all].filter((at) => now - at <= HOUR).sort((a, b) => a - b).slice(-HISTORY_MAX);
  storage.setItem(HISTORY_KEY, JSON.stringify(recent));
  return recent.length;
}

interface BootFailure {
  at: number;
  errors: string[];
}

function takeBootFailure(env: CrashEnv): BootFailure | null {
  const failure = readJson<BootFailure>(env.webStorage, BOOT_FAILURE_KEY);
  env.webStorage.removeItem(BOOT_FAILURE_KEY);
  if (!failure || typeof failure.at !== "number") return null;
  return { at: failure.at, errors: Array.isArray(failure.errors) ? failure.errors.map(String) : [] };
}

export async function decideCrashScene(env: CrashEnv): Promise<CrashDecision> {
  const now = env.now();
  const { records, blackbox } = await collect(env);
  for (const r of records) env.track?.("app.webview_crash", { kind: r.kind, webview: r.webview === "main" ? "main" : "other" });
  const counted = records.filter(counts);
  const newestCounted = counted.reduce<CrashRecord | null>((a, r) => (!a || r.atMs > a.atMs ? r : a), null);
  if (newestCounted && now - newestCounted.atMs <= RECENT_MS) lastCountedAt = newestCounted.atMs;

  let decision: CrashDecision = { show: "none", scene: null, interrupted: false };
  const recent = counted.filter((r) => now - r.atMs <= RECENT_MS);
  if (recent.length) decision = decideForCrash(env, recent, blackbox, now);

  const failure = takeBootFailure(env);
  if (failure && now - failure.at <= RECENT_MS && failure.at < env.pageStartedAt && decision.show !== "page") {
    decision = {
      show: "page",
      interrupted: false,
      scene: { atMs: failure.at, kind: BOOT_FAILED, recentCount: 1, bootErrors: failure.errors.slice(0, BOOT_ERRORS_MAX) },
    };
  }
  if (decision.scene && (decision.show === "page" || decision.show === "home")) env.storage.setItem(LAST_SCENE_KEY, JSON.stringify(decision.scene));
  if (decision.show === "page") showCrashScene(decision.scene);
  return decision;
}

function decideForCrash(env: CrashEnv, recent: CrashRecord[], blackbox: BlackboxScene | null, now: number): CrashDecision {
  const newest = recent.reduce((a, r) => (r.atMs > a.atMs ? r : a));
  const sceneAt = blackbox && typeof blackbox.at === "number" ? blackbox.at : null;
  const previous = sceneAt !== null && sceneAt <= newest.atMs + SCENE_AFTER_CRASH_MS && sceneAt > newest.atMs - SCENE_BEFORE_CRASH_MS ? blackbox! : undefined;
  const turnsRunning = !!previous?.busy?.length;
  if (env.phone && isBackground(newest, previous) && (newest.kind === "render_killed" || newest.kind === "content_terminated")) {
    if (!turnsRunning) return { show: "none", scene: null, interrupted: false };
    state.set({ notice: "reclaimed" });
    return { show: "toast", scene: null, interrupted: true };
  }
  const recentCount = updateHistory(env.storage, recent.map((r) => r.atMs), now);
  const scene: CrashScene = { atMs: newest.atMs, kind: newest.kind, recentCount, previous };
  if (newest.detail !== undefined) scene.detail = newest.detail;
  if (newest.beatAgoMs !== undefined) scene.beatAgoMs = newest.beatAgoMs;
  if (isBenignExit(newest.kind, newest.detail)) {
    if (turnsRunning) state.set({ notice: "killed" });
    return { show: "home", scene, interrupted: turnsRunning };
  }
  return { show: "page", scene, interrupted: turnsRunning };
}

// --- the crash text -----------------------------------------------------------------------

const two = (n: number) => String(n).padStart(2, "0");
const clock = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
const dateTime = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${clock(d)}`;
};
const cut = (text: string, max: number) => (text.length > max ? text.slice(0, max - 1) + "…" : text);

export function formatDuration(ms: number): string {
  const s = Math.max(0, ms) / SECOND;
  if (s < 60) return t("system:crash.duration.seconds", { count: Math.round(s) });
  if (s < 3600) return t("system:crash.duration.minutes", { count: Math.round(s / 60) });
  return t("system:crash.duration.hours", { count: Math.round((s / 3600) * 10) / 10 });
}

export function crashKindText(kind: string, detail = ""): string {
  if (kind === BOOT_FAILED) return t("system:crash.kind.boot");
  if (kind === "memory_limit" || detail.includes("out_of_memory")) return t("system:crash.kind.memory");
  if (kind === "render_unresponsive") return t("system:crash.kind.frozen");
  if (kind === "browser_exited") return t("system:crash.kind.runtime");
  if (kind === "render_killed") return t("system:crash.kind.reclaimed");
  return t("system:crash.kind.crashed");
}

function detailParts(detail = ""): { plain: string[]; values: Record<string, string> } {
  const plain: string[] = [];
  const values: Record<string, string> = {};
  for (const part of detail.split(/[\s,;]+/).filter(Boolean)) {
    const eq = part.indexOf("=");
    const key = eq > 0 ? part.slice(0, eq) : "";
    if (HARDWARE_KEYS.includes(key)) values[key] = part.slice(eq + 1);
    else plain.push(part);
  }
  return { plain, values };
}

function line(label: string, value: string): string {
  return `${t(`system:crash.label.${label}`)}: ${value}`;
}

function factLines(scene: CrashScene): string[] {
  const p = scene.previous;
  const out: string[] = [];
  let time = dateTime(scene.atMs);
  if (p && typeof p.startedAt === "number") time += " · " + t("system:crash.upFor", { duration: formatDuration(scene.atMs - p.startedAt) });
  out.push(line("time", time));
  const { plain, values } = detailParts(scene.detail);
  out.push(line("type", `${crashKindText(scene.kind, scene.detail)} (${[scene.kind, ...plain].join(" · ")})`));
  if (scene.recentCount > 1) out.push(line("frequency", t("system:crash.frequency", { count: scene.recentCount })));
  if (scene.beatAgoMs !== undefined) {
    const key = scene.beatAgoMs > FROZEN_HEARTBEAT_MS ? "system:crash.beatFrozen" : "system:crash.beat";
    out.push(line("heartbeat", t(key, { duration: formatDuration(scene.beatAgoMs) })));
  }
  if (p && typeof p.lastInputAt === "number") out.push(line("input", t("system:crash.beforeCrash", { duration: formatDuration(scene.atMs - p.lastInputAt) })));
  if (p?.route) out.push(line("page", p.route));
  if (p) {
    const busy = p.busy ?? [];
    const tasks = busy.length ? busy.slice(0, 3).join(", ") + (busy.length > 3 ? " " + t("system:crash.andMore", { count: busy.length - 3 }) : "") : t("system:crash.none");
    out.push(line("tasks", tasks));
    const memory: string[] = [];
    if (p.memory?.usedMB !== undefined) memory.push(`${p.memory.usedMB} / ${p.memory.limitMB ?? "?"} MB`);
    if (typeof p.domNodes === "number") memory.push(t("system:crash.domNodes", { count: p.domNodes }));
    if (memory.length) out.push(line("memory", memory.join(", ")));
    if (p.appVersion) out.push(line("version", p.appVersion));
  }
  const device = [values.model && `model=${values.model}`, values.ram && `ram=${values.ram}`, p?.device,
    values.thermal && values.thermal !== "nominal" && `thermal=${values.thermal}`, values.lowpower === "on" && "lowpower=on"].filter(Boolean);
  if (device.length) out.push(line("device", device.join(" ")));
  const env = p?.env;
  if (env) {
    const parts = [env.theme, env.layout, env.dark ? "dark" : "light", env.glass ? "glass on" : "glass off", env.viewport, env.online === false ? "offline" : null].filter(Boolean);
    out.push(line("environment", parts.join(", ")));
  }
  return out;
}

function errorLines(scene: CrashScene): string[] {
  const errors = scene.bootErrors?.length
    ? scene.bootErrors
    : (scene.previous?.errors ?? []).map((e) => `[${e.at ?? ""}] ${e.source ?? ""}: ${e.message ?? ""}`);
  if (!errors.length) return [];
  return [`${t("system:crash.label.errors")}:`, ...errors.map((e) => "  " + cut(String(e), ERROR_CHARS))];
}

export function crashSceneText(scene: CrashScene, limit = TEXT_LIMIT): string {
  const head = [`[${t("system:crash.title")}]`, ...factLines(scene), ...errorLines(scene)];
  const trail = (scene.previous?.trail ?? []).map((e) => `  ${clock(new Date(e.at))} ${e.event}`);
  const build = () => [...head, ...(trail.length ? [`${t("system:crash.label.trail")}:`, ...trail] : [])].join("\n");
  let text = build();
  while (text.length > limit && trail.length) {
    trail.shift();
    text = build();
  }
  return cut(text, limit);
}
