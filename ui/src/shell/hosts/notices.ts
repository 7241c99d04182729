// What the notice host does with inbox items: the items the engine's events become (turn ends,
// approvals and questions waiting), the delivery context of this window, opening an item's
// target, and carrying a delivery out (a toast with "View", a desktop notification, window
// attention, the conversation's unseen mark).
import type { ApprovalQueue, QuestionQueue, ShellApprovalRequest, ActionRequest } from "../../agent/approvals";
import type { InboxKind, TurnEndReport } from "../../agent/chat/types";
import { t } from "../../i18n";
import type { AppNotification } from "../../platform/notifications";
import type { Search } from "../../router/routes";
import type { Delivery, DeliveryContext, InboxItem, InboxTarget, PostInput } from "../../stores/inbox";
import type { ToastOptions, ToastTone } from "../../util/toasts";

export const TEXT_MAX = 120;
export const NAME_MAX = 40;
export const NOTICE_KEY_PREFIX = "notification:";
export const INBOX_ID_KEY = "inboxId";

// Whitespace collapsed, cut with "…".
export function clip(text: string, max: number = TEXT_MAX): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > max ? flat.slice(0, max - 1) + "…" : flat;
}

// The tone of an item's toast.
export function noticeTone(item: Pick<InboxItem, "kind" | "category">): ToastTone {
  if (["turn.error", "scheduler.error", "credits.exhausted"].includes(item.kind)) return "danger";
  if (item.category === "attention" || ["peer.offline", "control.replaced", "control.revoked"].includes(item.kind)) return "warn";
  if (["turn.done", "scheduler.done", "peer.online"].includes(item.kind)) return "ok";
  return "info";
}

// The item a turn's end posts; the conversation's title is the body of a finished one.
export function turnEndItem(kind: InboxKind, conversationId: string, report: TurnEndReport, title: string, runId?: string): PostInput {
  const titles: Record<InboxKind, string> = {
    "turn.done": "notifications:template.turnDone",
    "turn.error": "notifications:template.turnError",
    "credits.exhausted": "notifications:template.creditsExhausted",
  };
  return {
    kind,
    title: t(titles[kind]),
    body: clip(title || t("shell:header.newConversation")),
    target: { sessionId: conversationId },
    origin: report.unattended ? { remoteInitiated: true } : {},
    runId,
    run: { route: report.route, durationMs: report.durationMs },
  };
}

export interface WaitingSources {
  shell: Pick<ApprovalQueue<ShellApprovalRequest>, "subscribe">;
  action: Pick<ApprovalQueue<ActionRequest>, "subscribe">;
  questions: Pick<QuestionQueue, "subscribe">;
}

// Posts an item whenever an approval or a question starts waiting; returns the unsubscribe.
export function watchWaiting(sources: WaitingSources, post: (input: PostInput) => void): () => void {
  const stops = [
    sources.shell.subscribe((current) => {
      if (!current) return;
      const p = current.payload;
      post({ kind: "approval.shell", id: `approval.shell:${p.sessionId}:${current.id}`, title: t("notifications:template.approvalShell"), body: clip(p.command), target: { sessionId: p.sessionId } });
    }),
    sources.action.subscribe((current) => {
      if (!current) return;
      const p = current.payload;
      post({
        kind: "approval.action", id: `approval.action:${p.sessionId}:${current.id}`, title: t("notifications:template.approvalAction"),
        body: clip(`${p.title}: ${p.consequence}`), target: { sessionId: p.sessionId },
      });
    }),
    sources.questions.subscribe((first) => {
      if (!first) return;
      post({
        kind: "question", id: `question:${first.sessionId}:${first.id}`, title: t("notifications:template.question"),
        body: clip(first.questions[0]?.question ?? ""), target: { sessionId: first.sessionId },
      });
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

export interface Place {
  path: string;
  search: Search;
}

function splitRoute(route: string): Place {
  const q = route.indexOf("?");
  const path = q < 0 ? route : route.slice(0, q);
  const search: Search = {};
  if (q >= 0) new URLSearchParams(route.slice(q + 1)).forEach((v, k) => (search[k] ??= v));
  return { path: path || "/", search };
}

// Where an item leads: its conversation (with the query of a route into that conversation),
// else its route, else the notification centre.
export function targetPlace(target: InboxTarget | undefined): Place {
  if (target?.sessionId) {
    const path = `/chat/${encodeURIComponent(target.sessionId)}`;
    const route = target.route ? splitRoute(target.route) : null;
    return { path, search: route && route.path === path ? route.search : {} };
  }
  if (target?.route) return splitRoute(target.route);
  return { path: "/notifications", search: {} };
}

export interface NoticeEffects {
  toast(tone: ToastTone, title: string, options: ToastOptions): void;
  show(n: AppNotification): void;
  attention(): void;
  markUnseen(sessionId: string): void;
  markRead(id: string): void;
  open(place: Place): void;
}

// Carries one delivery out. A toast of an item with a target gets "View", which marks the item
// read and opens the target.
export function deliver(item: InboxItem, d: Delivery, fx: NoticeEffects): void {
  if (d.inApp === "toast") {
    const collapsed = d.reasons.find((r) => r.startsWith("collapsed:"));
    if (collapsed) {
      const count = Number(collapsed.slice("collapsed:".length));
      fx.toast("info", t("notifications:collapsed.title", { count }), {
        description: t("notifications:collapsed.body"),
        key: NOTICE_KEY_PREFIX + "collapsed",
        actions: [{ label: t("notifications:view"), onClick: () => fx.open(targetPlace(item.target)) }],
      });
    } else {
      fx.toast(noticeTone(item), item.title, {
        description: item.body || undefined,
        key: NOTICE_KEY_PREFIX + (item.dedupeKey ?? item.id),
        actions: item.target
          ? [{ label: t("notifications:view"), onClick: () => (fx.markRead(item.id), fx.open(targetPlace(item.target))) }]
          : [],
      });
    }
  }
  if (d.system) {
    const extra: Record<string, string> = { [INBOX_ID_KEY]: item.id, kind: item.kind };
    if (item.target?.sessionId) extra.conversationId = item.target.sessionId;
    if (item.target?.route) extra.route = item.target.route;
    fx.show({ id: item.id, title: item.title, body: item.body || undefined, sound: d.sound, category: item.category, threadId: item.target?.sessionId, extra });
  }
  if (d.attention) fx.attention();
  if (d.sessionUnread && item.target?.sessionId) fx.markUnseen(item.target.sessionId);
}

// Whether the window is in front: the native "window-focus" event when one came, else the
// document's own focus.
let nativeFocus: boolean | null = null;

export function setNativeFocus(focused: boolean): void {
  nativeFocus = focused;
}

export function currentDeliveryContext(path: string, runningTurns: number, now = new Date()): DeliveryContext {
  const visible = typeof document === "undefined" || document.visibilityState === "visible";
  const focused = nativeFocus ?? (typeof document !== "undefined" && document.hasFocus());
  return { visible, focused, path, deviceId: null, runningTurns, now };
}
