// Share feedback: the backend's share summary turned into feedback toasts (sign-ups through a
// share, views, installs, milestones reached), with what was already announced and looked at
// kept per user in the interface storage, and the unseen count the account menu marks.
import { t } from "../i18n";
import { uiStorage, type StringStorage } from "../platform/ui_storage";
import type { ToastTone } from "../util/toasts";
import { createStore } from "./store";

export interface ShareTotals {
  shares: number;
  views: number;
  visitors: number;
  registers: number;
}

export interface ShareSummary {
  latestId: number;
  unseen: { count: number; registers: number; views: number; actions: number; topTitle: string };
  totals: ShareTotals;
}

export interface FeedbackToast {
  tone: ToastTone;
  title: string;
  description?: string;
}

export const feedbackState = createStore<{ unseen: number; latestId: number; totals: ShareTotals | null }>({ unseen: 0, latestId: 0, totals: null });

type Metric = keyof ShareTotals;

export const MILESTONE_TIERS: Record<Metric, readonly number[]> = {
  shares: [1, 5, 20, 50, 100],
  views: [1, 10, 50, 100, 500, 1000, 5000, 10000],
  visitors: [1, 10, 50, 100, 500, 1000],
  registers: [1, 3, 10, 30, 100, 300],
};
// The order in which a grown metric is announced; one milestone toast per collection.
const ANNOUNCE_ORDER: readonly Metric[] = ["registers", "visitors", "views", "shares"];

export interface MilestoneView {
  id: Metric;
  value: number;
  tiers: readonly number[];
  unlocked: number;
  next: number | null;
  progress: number;
}

export function milestones(totals: ShareTotals): MilestoneView[] {
  return (Object.keys(MILESTONE_TIERS) as Metric[]).map((id) => {
    const tiers = MILESTONE_TIERS[id];
    const value = totals[id];
    const unlocked = tiers.filter((tier) => value >= tier).length;
    const next = unlocked < tiers.length ? tiers[unlocked] : null;
    const floor = unlocked > 0 ? tiers[unlocked - 1] : 0;
    const progress = next === null ? 1 : Math.min(1, Math.max(0, (value - floor) / (next - floor)));
    return { id, value, tiers, unlocked, next, progress };
  });
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : 0);
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

// The backend's answer read defensively: missing numbers are 0.
export function readSummary(raw: unknown): ShareSummary {
  const r = isObj(raw) ? raw : {};
  const u = isObj(r.unseen) ? r.unseen : {};
  const tt = isObj(r.totals) ? r.totals : {};
  return {
    latestId: num(r.latest_id),
    unseen: { count: num(u.count), registers: num(u.registers), views: num(u.views), actions: num(u.actions), topTitle: typeof u.top_title === "string" ? u.top_title : "" },
    totals: { shares: num(tt.shares), views: num(tt.views), visitors: num(tt.visitors), registers: num(tt.registers) },
  };
}

export interface FeedbackDeps {
  summary(since: number): Promise<unknown>;
  storage?: StringStorage;
}

const key = (uid: string, name: string) => `vek-agent.share.${uid}.${name}`;

function readNumber(s: StringStorage, k: string): number {
  try {
    const v = Number(s.getItem(k));
    return Number.isFinite(v) && v > 0 ? v : 0;
  } catch {
    return 0;
  }
}

function readMilestones(s: StringStorage, k: string): Record<string, number> | null {
  try {
    const raw = s.getItem(k);
    if (raw === null) return null;
    const parsed = JSON.parse(raw);
    return isObj(parsed) ? (parsed as Record<string, number>) : {};
  } catch {
    return {};
  }
}

function write(s: StringStorage, k: string, v: string): void {
  try {
    s.setItem(k, v);
  } catch {
    /* storage failures leave the values as they read */
  }
}

function viewsToast(u: ShareSummary["unseen"], totals: ShareTotals, count: number): FeedbackToast {
  const title = u.topTitle ? t("share:feedback.titleViewed", { count, title: u.topTitle }) : t("share:feedback.viewed", { count });
  const description = u.actions > 0 ? t("share:feedback.andActions", { count: u.actions }) : t("share:feedback.totalViews", { views: totals.views });
  return { tone: "info", title, description };
}

// One collection for a user: the toasts to show, with the stored marks and the state updated.
// A failed summary request fails the collection.
export async function collectFeedback(uid: string, deps: FeedbackDeps): Promise<FeedbackToast[]> {
  const s = deps.storage ?? uiStorage();
  const seen = readNumber(s, key(uid, "seen"));
  const notified = readNumber(s, key(uid, "notified"));
  const summary = readSummary(await deps.summary(Math.max(seen, notified)));
  const counts = Object.fromEntries(milestones(summary.totals).map((m) => [m.id, m.unlocked]));
  if (seen === 0 && notified === 0) {
    write(s, key(uid, "seen"), String(summary.latestId));
    write(s, key(uid, "notified"), String(summary.latestId));
    write(s, key(uid, "milestone"), JSON.stringify(counts));
    feedbackState.set({ unseen: 0, latestId: summary.latestId, totals: summary.totals });
    return [];
  }
  const toasts: FeedbackToast[] = [];
  const u = summary.unseen;
  const fresh = summary.latestId > notified ? u.count : 0;
  if (fresh > 0) {
    if (u.registers > 0) {
      toasts.push({ tone: "ok", title: t("share:feedback.signedUp", { count: u.registers }), description: t("share:feedback.signedUpBody") });
    } else if (u.views > 0) {
      toasts.push(viewsToast(u, summary.totals, u.views));
    } else if (u.actions > 0) {
      toasts.push({ tone: "info", title: t("share:feedback.actions", { count: u.actions }) });
    }
    write(s, key(uid, "notified"), String(summary.latestId));
  }
  const previous = readMilestones(s, key(uid, "milestone"));
  if (previous) {
    const views = milestones(summary.totals);
    const grown = ANNOUNCE_ORDER.map((id) => views.find((m) => m.id === id)!).find((m) => m.unlocked > (num(previous[m.id]) || 0));
    if (grown) {
      toasts.push({
        tone: "ok",
        title: t("share:milestone.unlocked", { name: t(`share:milestone.${grown.id}.name`), value: grown.tiers[grown.unlocked - 1] }),
        description: t(`share:milestone.${grown.id}.description`, { value: grown.tiers[grown.unlocked - 1] }),
      });
    }
  }
  write(s, key(uid, "milestone"), JSON.stringify(counts));
  const before = feedbackState.get().unseen;
  const unseen = summary.latestId > seen ? before + fresh || 1 : 0;
  feedbackState.set({ unseen, latestId: summary.latestId, totals: summary.totals });
  return toasts;
}

// The share centre looked at the events up to `latestId`.
export function markFeedbackSeen(uid: string, latestId: number, storage: StringStorage = uiStorage()): void {
  write(storage, key(uid, "seen"), String(latestId));
  if (readNumber(storage, key(uid, "notified")) < latestId) write(storage, key(uid, "notified"), String(latestId));
  feedbackState.set({ unseen: 0 });
}
