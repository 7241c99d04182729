// Per-conversation metadata ("session-meta.json"): when each conversation was last touched,
// its workspace and whether it has unseen output. At most 500 entries, least recently
// touched dropped first. Entries written before the background load finishes win.
import { DocumentFile } from "./document_file";

export const SESSION_META_MAX = 500;

export interface SessionMeta {
  t: number;
  ws?: string;
  u?: number;
}
type MetaDoc = Record<string, SessionMeta | number>;

export class SessionMetaStore {
  private entries = new Map<string, SessionMeta>();
  private listeners = new Set<(id: string, unseen: boolean) => void>();

  constructor(
    private file = new DocumentFile<MetaDoc>("session-meta.json", "vek-agent.sessionTouch", () => ({})),
    private now: () => number = Date.now,
  ) {}

  async load(): Promise<void> {
    const loaded = await this.file.load();
    for (const [id, v] of Object.entries(loaded ?? {})) {
      if (this.entries.has(id)) continue;
      if (typeof v === "number") this.entries.set(id, { t: v });
      else if (v && typeof v === "object" && typeof v.t === "number") this.entries.set(id, { ...v });
    }
    this.trim();
  }

  private trim(): void {
    if (this.entries.size <= SESSION_META_MAX) return;
    const oldest = [...this.entries.entries()].sort((a, b) => a[1].t - b[1].t);
    for (const [id] of oldest.slice(0, this.entries.size - SESSION_META_MAX)) this.entries.delete(id);
  }

  private save(): void {
    void this.file.write(Object.fromEntries(this.entries));
  }

  touchSession(id: string, workspace?: string): void {
    const old = this.entries.get(id);
    this.entries.delete(id);
    this.entries.set(id, { t: this.now(), ws: workspace ?? old?.ws, ...(old?.u !== undefined ? { u: old.u } : {}) });
    this.trim();
    this.save();
  }

  sessionWorkspaceId(id: string): string | undefined {
    return this.entries.get(id)?.ws;
  }

  setSessionWorkspaceId(id: string, workspace: string): void {
    const e = this.entries.get(id) ?? { t: this.now() };
    this.entries.set(id, { ...e, ws: workspace });
    this.save();
  }

  markSessionUnseen(id: string): void {
    const e = this.entries.get(id) ?? { t: this.now() };
    if (e.u !== undefined) return;
    this.entries.set(id, { ...e, u: this.now() });
    this.save();
    for (const l of [...this.listeners]) l(id, true);
  }

  clearSessionUnseen(id: string): void {
    const e = this.entries.get(id);
    if (!e || e.u === undefined) return;
    const { u: _u, ...rest } = e;
    this.entries.set(id, rest);
    this.save();
    for (const l of [...this.listeners]) l(id, false);
  }

  isSessionUnseen(id: string): boolean {
    return this.entries.get(id)?.u !== undefined;
  }

  subscribeSessionUnseen(listener: (id: string, unseen: boolean) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  backfillSessionWorkspaces(workspace: string, skip: Iterable<string> = []): number {
    const skipped = new Set(skip);
    let count = 0;
    for (const [id, e] of this.entries) {
      if (e.ws || skipped.has(id)) continue;
      e.ws = workspace;
      count++;
    }
    if (count) this.save();
    return count;
  }

  size(): number {
    return this.entries.size;
  }
}

export const sessionMeta = new SessionMetaStore();

// ---- time labels ----

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

type T = (key: string, values?: Record<string, unknown>) => string;

export function relativeTime(at: number, t: T, now = Date.now(), locale?: string): string {
  const d = Math.max(0, now - at);
  if (d < MINUTE) return t("common:time.justNow");
  if (d < HOUR) return t("common:time.minutes", { count: Math.floor(d / MINUTE) });
  if (d < DAY) return t("common:time.hours", { count: Math.floor(d / HOUR) });
  if (d < 30 * DAY) return t("common:time.days", { count: Math.floor(d / DAY) });
  return new Date(at).toLocaleDateString(locale);
}

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function compactTime(at: number, t: T, now = Date.now(), locale?: string): string {
  const d = Math.max(0, now - at);
  const today = startOfDay(now);
  if (d < HOUR) return `${Math.max(1, Math.floor(d / MINUTE))}m`;
  if (at >= today) return `${Math.floor(d / HOUR)}h`;
  if (at >= today - DAY) return t("common:time.yesterday");
  const days = Math.floor((today - startOfDay(at)) / DAY);
  if (days < 7) return `${days}d`;
  const date = new Date(at);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return date.toLocaleDateString(locale, sameYear ? { month: "short", day: "numeric" } : undefined);
}

export type TimeGroup = "today" | "yesterday" | "thisWeek" | "earlier";

export function timeGroupOfTimestamp(at: number, now = Date.now()): TimeGroup {
  const today = startOfDay(now);
  if (at >= today) return "today";
  if (at >= today - DAY) return "yesterday";
  if (at >= today - 6 * DAY) return "thisWeek";
  return "earlier";
}
