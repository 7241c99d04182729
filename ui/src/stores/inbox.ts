// The inbox: what wants the user's attention, kept as the last 200 items with a read flag in
// "notifications.json", and for each new item the delivery decision (an in-app toast, a desktop
// notification with or without sound, window attention, the unseen mark of its conversation,
// a push) with the reasons behind it. The notice host carries the decisions out.
import { t } from "../i18n";
import { uiStorage, type StringStorage } from "../platform/ui_storage";
import { createStore } from "./store";
import { DocumentFile } from "./document_file";

export type InboxCategory = "attention" | "result" | "task" | "remote" | "system";
const CATEGORIES: readonly InboxCategory[] = ["attention", "result", "task", "remote", "system"];

export const KIND_CATEGORY: Record<string, InboxCategory> = {
  "approval.shell": "attention", "approval.action": "attention", question: "attention", "credits.exhausted": "attention", "terminal.input": "attention",
  "turn.done": "result", "turn.error": "result",
  "scheduler.done": "task", "scheduler.error": "task", "background.exit": "task", "monitor.event": "task", "board.alert": "task", "board.run": "task", "subagent.done": "task",
  "peer.offline": "remote", "peer.online": "remote", "control.replaced": "remote", "control.attached": "remote", "control.revoked": "remote", "executor.recovered": "remote",
  "update.ready": "system", "hooks.changed": "system", "settings.changed": "system", test: "system",
};

export interface InboxTarget {
  sessionId?: string;
  deviceId?: string;
  route?: string;
}

export interface InboxOrigin {
  remoteInitiated?: boolean;
  deviceId?: string;
  deviceName?: string;
}

export interface InboxItem {
  id: string;
  kind: string;
  category: InboxCategory;
  at: number;
  title: string;
  body: string;
  target?: InboxTarget;
  origin: InboxOrigin;
  dedupeKey?: string;
  read: boolean;
}

export const INBOX_MAX = 200;
export const INBOX_WRITE_DELAY_MS = 300;
export const MERGE_WINDOW_MS = 10_000;
export const BURST_WINDOW_MS = 10_000;
export const BURST_LIMIT = 3;
export const SHORT_RUN_MS = 20_000;
export const PREFS_KEY = "vek-agent.notificationPrefs";

export interface NotificationPrefs {
  categories: Record<InboxCategory, boolean>;
  systemMode: "off" | "when-away" | "always";
  sound: boolean;
  badge: boolean;
  quietHours: { enabled: boolean; start: string; end: string };
  remoteInitiatedOnExecutor: boolean;
  scheduler: { success: boolean; failure: boolean };
  taskEventsToSystem: boolean;
  push: { enabled: boolean; includeContent: boolean };
}

export const DEFAULT_PREFS: NotificationPrefs = {
  categories: { attention: true, result: true, task: true, remote: true, system: true },
  systemMode: "when-away",
  sound: true,
  badge: true,
  quietHours: { enabled: false, start: "23:00", end: "08:00" },
  remoteInitiatedOnExecutor: true,
  scheduler: { success: true, failure: true },
  taskEventsToSystem: true,
  push: { enabled: true, includeContent: false },
};

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const boolOr = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
const timeOr = (v: unknown, d: string) => (typeof v === "string" && TIME.test(v) ? v : d);

// Values of the wrong type or form read as their defaults.
export function sanitizePrefs(raw: unknown): NotificationPrefs {
  const r = isObj(raw) ? raw : {};
  const d = DEFAULT_PREFS;
  const cats = isObj(r.categories) ? r.categories : {};
  const quiet = isObj(r.quietHours) ? r.quietHours : {};
  const sched = isObj(r.scheduler) ? r.scheduler : {};
  const push = isObj(r.push) ? r.push : {};
  return {
    categories: Object.fromEntries(CATEGORIES.map((c) => [c, boolOr(cats[c], true)])) as NotificationPrefs["categories"],
    systemMode: r.systemMode === "off" || r.systemMode === "always" || r.systemMode === "when-away" ? r.systemMode : d.systemMode,
    sound: boolOr(r.sound, d.sound),
    badge: boolOr(r.badge, d.badge),
    quietHours: { enabled: boolOr(quiet.enabled, false), start: timeOr(quiet.start, d.quietHours.start), end: timeOr(quiet.end, d.quietHours.end) },
    remoteInitiatedOnExecutor: boolOr(r.remoteInitiatedOnExecutor, true),
    scheduler: { success: boolOr(sched.success, true), failure: boolOr(sched.failure, true) },
    taskEventsToSystem: boolOr(r.taskEventsToSystem, true),
    push: { enabled: boolOr(push.enabled, true), includeContent: boolOr(push.includeContent, false) },
  };
}

export function readPrefs(): NotificationPrefs {
  try {
    const raw = uiStorage().getItem(PREFS_KEY);
    return sanitizePrefs(raw ? JSON.parse(raw) : null);
  } catch {
    return DEFAULT_PREFS;
  }
}

type PrefsPatch = { [K in keyof NotificationPrefs]?: NotificationPrefs[K] extends Record<string, unknown> ? Partial<NotificationPrefs[K]> : NotificationPrefs[K] };

export interface PrefsChange {
  prefs: NotificationPrefs;
  // The dotted keys whose values changed ("quietHours.start").
  changed: string[];
}

function flatten(p: NotificationPrefs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(p)) {
    if (isObj(value)) for (const [inner, v] of Object.entries(value)) out[`${key}.${inner}`] = v;
    else out[key] = value;
  }
  return out;
}

// The preferences as this page holds them: read once from storage, changed here first and then
// written, so that a failed write still leaves the new values in effect.
export class NotificationPrefsStore {
  private state: NotificationPrefs | null = null;
  private listeners = new Set<(prefs: NotificationPrefs) => void>();

  constructor(private storage: () => Pick<StringStorage, "getItem" | "setItem"> = uiStorage) {}

  get(): NotificationPrefs {
    if (!this.state) {
      try {
        const raw = this.storage().getItem(PREFS_KEY);
        this.state = sanitizePrefs(raw ? JSON.parse(raw) : null);
      } catch {
        this.state = DEFAULT_PREFS;
      }
    }
    return this.state;
  }

  subscribe(listener: (prefs: NotificationPrefs) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Lays the patch over the current values (one level deep); values of the wrong form are
  // refused as on read, keeping what was there.
  change(patch: PrefsPatch): PrefsChange {
    const before = this.get();
    const merged: Record<string, unknown> = { ...before };
    for (const [key, value] of Object.entries(patch)) {
      const was = (before as unknown as Record<string, unknown>)[key];
      merged[key] = isObj(value) && isObj(was) ? { ...was, ...value } : value;
    }
    const prefs = keepValid(before, sanitizePrefs(merged), merged);
    const a = flatten(before);
    const b = flatten(prefs);
    const changed = Object.keys(b).filter((k) => a[k] !== b[k]);
    if (changed.length === 0) return { prefs: before, changed };
    this.state = prefs;
    try {
      this.storage().setItem(PREFS_KEY, JSON.stringify(prefs));
    } catch {
      // The new values stay in effect for this page.
    }
    for (const l of [...this.listeners]) l(prefs);
    return { prefs, changed };
  }
}

// A value the sanitiser replaced by its default was not valid: the previous value stays.
function keepValid(before: NotificationPrefs, cleaned: NotificationPrefs, asked: Record<string, unknown>): NotificationPrefs {
  const want = flatten(asked as unknown as NotificationPrefs);
  const got = flatten(cleaned);
  const was = flatten(before);
  const out: Record<string, unknown> = Object.fromEntries(Object.entries(cleaned).map(([k, v]) => [k, isObj(v) ? { ...v } : v]));
  for (const key of Object.keys(got)) {
    if (want[key] === got[key]) continue;
    const [outer, inner] = key.split(".");
    if (inner === undefined) out[outer] = was[key];
    else (out[outer] as Record<string, unknown>)[inner] = was[key];
  }
  return out as unknown as NotificationPrefs;
}

// The settings' label of each preference, by dotted key.
const PREF_LABELS: Record<string, string> = {
  systemMode: "settings:notifications.system",
  sound: "settings:notifications.sound",
  badge: "settings:notifications.badge",
  "quietHours.enabled": "settings:notifications.quiet",
  "quietHours.start": "settings:notifications.quiet",
  "quietHours.end": "settings:notifications.quiet",
  remoteInitiatedOnExecutor: "settings:notifications.remoteInitiated",
  "scheduler.success": "settings:notifications.schedulerSuccess",
  "scheduler.failure": "settings:notifications.schedulerFailure",
  taskEventsToSystem: "settings:notifications.taskEvents",
  "push.enabled": "settings:notifications.pushDesktop",
  "push.includeContent": "settings:notifications.pushContent",
};

function prefLabel(key: string): string {
  if (key.startsWith("categories.")) return t(`notifications:category.${key.slice("categories.".length)}`);
  const label = t(PREF_LABELS[key] ?? key);
  if (key === "quietHours.start") return `${label} · ${t("settings:notifications.from")}`;
  if (key === "quietHours.end") return `${label} · ${t("settings:notifications.to")}`;
  return label;
}

// One changed preference in words: "<label> turned on", "<label> turned off", "<label>: <value>".
export function describePrefChange(key: string, prefs: NotificationPrefs): string {
  const value = flatten(prefs)[key];
  const label = prefLabel(key);
  if (value === true) return t("notifications:prefs.turnedOn", { label });
  if (value === false) return t("notifications:prefs.turnedOff", { label });
  const shown = key === "systemMode" ? t(`settings:notifications.mode.${String(value)}`) : String(value);
  return t("notifications:prefs.value", { label, value: shown });
}

let sharedPrefs: NotificationPrefsStore | null = null;

export function notificationPrefs(): NotificationPrefsStore {
  if (!sharedPrefs) sharedPrefs = new NotificationPrefsStore();
  return sharedPrefs;
}

const minutes = (hhmm: string) => Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3, 5));

// Equal start and end is the whole day; start before end is that stretch; else across midnight.
export function inQuietHours(quiet: NotificationPrefs["quietHours"], at: Date): boolean {
  if (!quiet.enabled) return false;
  const now = at.getHours() * 60 + at.getMinutes();
  const start = minutes(quiet.start);
  const end = minutes(quiet.end);
  if (start === end) return true;
  if (start < end) return now >= start && now < end;
  return now >= start || now < end;
}

export interface DeliveryContext {
  visible: boolean;
  focused: boolean;
  // The open route's path, and the remote device it acts for (none on this computer).
  path: string;
  deviceId?: string | null;
  runningTurns: number;
  controller?: boolean;
  now: Date;
}

export interface RunFacts {
  route: "local" | "server";
  durationMs: number;
}

export interface Delivery {
  inApp: "toast" | "none";
  system: boolean;
  sound: boolean;
  badge: boolean;
  attention: boolean;
  push: boolean;
  sessionUnread: boolean;
  reasons: string[];
}

const IN_APP_ONLY = new Set(["peer.online", "control.replaced", "control.revoked", "update.ready", "hooks.changed", "settings.changed"]);
const TASK_EVENTS = new Set(["monitor.event", "background.exit", "subagent.done"]);
const NOTHING: Omit<Delivery, "reasons"> = { inApp: "none", system: false, sound: false, badge: false, attention: false, push: false, sessionUnread: false };

export function deliveryDecision(item: InboxItem, ctx: DeliveryContext, prefs: NotificationPrefs, run?: RunFacts): Delivery {
  const { kind, category } = item;
  const session = item.target?.sessionId;
  if (!prefs.categories[category] && kind !== "test") return { ...NOTHING, reasons: ["category_off"] };
  if (item.origin.remoteInitiated && !prefs.remoteInitiatedOnExecutor) {
    return { ...NOTHING, sessionUnread: !!session, reasons: ["remote_initiated_off"] };
  }
  if (kind === "scheduler.done" && !prefs.scheduler.success) return { ...NOTHING, reasons: ["scheduler_success_off"] };
  if (kind === "scheduler.error" && !prefs.scheduler.failure) return { ...NOTHING, reasons: ["scheduler_failure_off"] };
  const looking = ctx.visible && ctx.focused;
  const sameDevice = (item.target?.deviceId ?? null) === (ctx.deviceId ?? null);
  const watchingSession = !!session && sameDevice && ctx.path === `/chat/${encodeURIComponent(session)}`;
  if (looking && kind !== "test" && kind !== "control.attached" && (!session || watchingSession)) {
    return { ...NOTHING, reasons: [watchingSession ? "watching_session" : "visible_and_focused"] };
  }
  const reasons: string[] = [];
  const quiet = inQuietHours(prefs.quietHours, ctx.now);
  const shortRun = kind === "turn.done" && run !== undefined && run.route !== "local" && run.durationMs < SHORT_RUN_MS;
  let system = true;
  const no = (reason: string) => {
    if (system) reasons.push(reason);
    system = false;
  };
  if (kind === "test") {
    if (prefs.systemMode === "off") no("system_mode_off");
  } else {
    if (IN_APP_ONLY.has(kind)) no("kind_in_app_only");
    if (prefs.systemMode === "off") no("system_mode_off");
    if (prefs.systemMode === "when-away" && looking) no("system_mode_when_away_in_app");
    if (!item.target) no("no_target");
    if (shortRun) no("short_run");
    if (TASK_EVENTS.has(kind) && !prefs.taskEventsToSystem) no("task_events_off");
    if (kind === "peer.offline" && ctx.runningTurns === 0) no("peer_offline_idle");
    if (quiet && category !== "attention") no("quiet_hours");
  }
  let sound = false;
  if (system) {
    if (quiet) reasons.push("quiet_hours_silent");
    else if (!prefs.sound) reasons.push("sound_off");
    else sound = true;
  }
  const push =
    !ctx.controller && prefs.push.enabled && !IN_APP_ONLY.has(kind) && kind !== "test" && ["attention", "result", "task"].includes(category) &&
    !shortRun && kind !== "monitor.event" && !(kind === "scheduler.done" && !prefs.scheduler.success);
  return {
    inApp: looking || kind === "test" ? "toast" : "none",
    system,
    sound,
    badge: prefs.badge && category !== "system",
    attention: system && category === "attention",
    push,
    sessionUnread: !!session && (category === "attention" || category === "result"),
    reasons,
  };
}

export interface PostInput {
  kind: string;
  title: string;
  body?: string;
  target?: InboxTarget;
  origin?: InboxOrigin;
  dedupeKey?: string;
  runId?: string;
  id?: string;
  category?: InboxCategory;
  run?: RunFacts;
}

export type DeliveryListener = (item: InboxItem, delivery: Delivery) => void;

// A stored item as read back; unusable ones are skipped.
export function readItem(raw: unknown): InboxItem | null {
  if (!isObj(raw)) return null;
  const { id, kind, title } = raw;
  if (typeof id !== "string" || !id || typeof kind !== "string" || !kind || typeof title !== "string") return null;
  const category = CATEGORIES.includes(raw.category as InboxCategory) ? (raw.category as InboxCategory) : "result";
  const target = isObj(raw.target) ? (raw.target as InboxTarget) : undefined;
  return {
    id, kind, category, title,
    at: typeof raw.at === "number" && Number.isFinite(raw.at) ? raw.at : 0,
    body: typeof raw.body === "string" ? raw.body : "",
    ...(target ? { target } : {}),
    origin: isObj(raw.origin) ? (raw.origin as InboxOrigin) : {},
    ...(typeof raw.dedupeKey === "string" ? { dedupeKey: raw.dedupeKey } : {}),
    read: raw.read === true,
  };
}

export interface InboxDeps {
  file?: DocumentFile<unknown[]>;
  now?: () => number;
  prefs?: () => NotificationPrefs;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class Inbox {
  readonly store = createStore<{ items: InboxItem[] }>({ items: [] });
  private listeners = new Set<DeliveryListener>();
  private delivered = new Map<InboxCategory, number[]>();
  private lastCollapsed = -Infinity;
  private writeTimer: unknown = null;
  private hydrating: Promise<void> | null = null;
  private file: DocumentFile<unknown[]>;
  private now: () => number;
  private prefs: () => NotificationPrefs;
  private setTimer: (fn: () => void, ms: number) => unknown;
  private clearTimer: (handle: unknown) => void;

  constructor(deps: InboxDeps = {}) {
    this.file = deps.file ?? new DocumentFile<unknown[]>("notifications.json", "vek-agent.notifications", () => [], "items");
    this.now = deps.now ?? Date.now;
    this.prefs = deps.prefs ?? (() => notificationPrefs().get());
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  // Merges the stored items once; items already in memory win.
  hydrate(): Promise<void> {
    if (!this.hydrating) {
      this.hydrating = this.file.load().then((raw) => {
        const stored = (Array.isArray(raw) ? raw : []).map(readItem).filter((i): i is InboxItem => i !== null);
        const have = new Set(this.store.get().items.map((i) => i.id));
        const items = [...this.store.get().items, ...stored.filter((i) => !have.has(i.id))].sort((a, b) => b.at - a.at).slice(0, INBOX_MAX);
        this.store.set({ items });
      });
    }
    return this.hydrating;
  }

  onDelivery(listener: DeliveryListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private save(): void {
    if (this.writeTimer !== null) this.clearTimer(this.writeTimer);
    this.writeTimer = this.setTimer(() => {
      this.writeTimer = null;
      void this.file.write(this.store.get().items);
    }, INBOX_WRITE_DELAY_MS);
  }

  private put(items: InboxItem[]): void {
    this.store.set({ items: items.slice(0, INBOX_MAX) });
    this.save();
  }

  // Stores the item and decides its delivery; null when it only replaced a stored one.
  post(input: PostInput, ctx: DeliveryContext): { item: InboxItem; delivery: Delivery | null } {
    const at = this.now();
    const target = input.target;
    const id = input.id ?? `${input.kind}:${target?.sessionId ?? target?.route ?? "-"}:${input.runId ?? at}`;
    const category = input.kind === "custom" ? (input.category ?? "result") : (KIND_CATEGORY[input.kind] ?? input.category ?? "system");
    const item: InboxItem = {
      id, kind: input.kind, category, at, title: input.title, body: input.body ?? "", origin: input.origin ?? {}, read: false,
      ...(target ? { target } : {}), ...(input.dedupeKey ? { dedupeKey: input.dedupeKey } : {}),
    };
    const items = this.store.get().items;
    const same = items.find((i) => i.id === id);
    if (same && input.kind !== "test") {
      const kept = { ...item, read: same.read };
      this.put(items.map((i) => (i.id === id ? kept : i)));
      return { item: kept, delivery: null };
    }
    const merged = input.dedupeKey ? items.find((i) => i.dedupeKey === input.dedupeKey && at - i.at < MERGE_WINDOW_MS) : undefined;
    if (merged) {
      const replaced = { ...item, id: merged.id };
      this.put([replaced, ...items.filter((i) => i.id !== merged.id)]);
      return { item: replaced, delivery: null };
    }
    this.put([item, ...items.filter((i) => i.id !== id)]);
    const delivery = this.collapse(item, deliveryDecision(item, ctx, this.prefs(), input.run), at);
    for (const l of [...this.listeners]) l(item, delivery);
    return { item, delivery };
  }

  // Past three toasts or notifications of one category within 10 s, the next show neither; one
  // summary toast stands in for them, at most once per 10 s.
  private collapse(item: InboxItem, d: Delivery, at: number): Delivery {
    if (item.kind === "test" || (d.inApp === "none" && !d.system)) return d;
    const recent = (this.delivered.get(item.category) ?? []).filter((t) => at - t < BURST_WINDOW_MS);
    if (recent.length < BURST_LIMIT) {
      this.delivered.set(item.category, [...recent, at]);
      return d;
    }
    this.delivered.set(item.category, recent);
    if (at - this.lastCollapsed >= BURST_WINDOW_MS) {
      this.lastCollapsed = at;
      const summary: InboxItem = { ...item, id: `collapsed:${at}`, kind: "collapsed", title: "", body: "", target: { route: "/notifications" } };
      for (const l of [...this.listeners]) l(summary, { ...NOTHING, inApp: "toast", reasons: [`collapsed:${recent.length + 1}`] });
    }
    return { ...d, inApp: "none", system: false, sound: false, attention: false, reasons: [...d.reasons, "collapsed"] };
  }

  markRead(ids: string[] | "all"): number {
    let count = 0;
    const items = this.store.get().items.map((i) => {
      if (i.read || (ids !== "all" && !ids.includes(i.id))) return i;
      count++;
      return { ...i, read: true };
    });
    if (count) this.put(items);
    return count;
  }

  markConversationRead(sessionId: string, deviceId?: string | null): number {
    const ids = this.store.get().items
      .filter((i) => !i.read && i.target?.sessionId === sessionId && (i.target.deviceId ?? null) === (deviceId ?? null))
      .map((i) => i.id);
    return ids.length ? this.markRead(ids) : 0;
  }

  clear(): void {
    this.put([]);
  }

  unread(): InboxItem[] {
    return this.store.get().items.filter((i) => !i.read);
  }

  unreadByCategory(): Record<InboxCategory, number> {
    const counts = Object.fromEntries(CATEGORIES.map((c) => [c, 0])) as Record<InboxCategory, number>;
    for (const i of this.unread()) counts[i.category] += 1;
    return counts;
  }

  hasUnreadAttention(): boolean {
    return this.unread().some((i) => i.category === "attention");
  }

  // The launcher count: unread items of every category but system, while badges are on.
  badgeCount(prefs: NotificationPrefs = this.prefs()): number {
    return prefs.badge ? this.unread().filter((i) => i.category !== "system").length : 0;
  }
}

let shared: Inbox | null = null;

export function inbox(): Inbox {
  if (!shared) shared = new Inbox();
  return shared;
}
