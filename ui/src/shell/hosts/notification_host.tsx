// The notice host: new inbox items become toasts, desktop notifications, window attention and
// unseen marks as their delivery says; clicking a desktop notification marks its item read and
// opens what it was about; the launcher badge and the tray follow the unread items; the open conversation's
// items are marked read, also those that arrive while it stays open.
import { useEffect } from "react";
import { whenAgentRuns } from "../../boot/agent_handle";
import { listen } from "../../platform/bridge";
import { onActivated, requestAttention, setBadge, show } from "../../platform/notifications";
import { navigate, router } from "../../router/router";
import { inbox, notificationPrefs, type Inbox, type PostInput } from "../../stores/inbox";
import { sessionMeta } from "../../stores/session_meta";
import { runningTurns } from "../../stores/turns";
import { toaster } from "../../util/toasts";
import { setTraySource, traySources } from "../tray/tray_sources";
import { currentDeliveryContext, deliver, INBOX_ID_KEY, setNativeFocus, targetPlace, watchWaiting, type NoticeEffects, type Place } from "./notices";

export const CONVERSATION_KEY = "conversationId";

export function openActivatedNotification(extra: Record<string, string>, go: (path: string, search?: Record<string, string>) => void): void {
  const id = extra[CONVERSATION_KEY];
  const route = extra.route;
  if (typeof id === "string" && id) {
    const place = targetPlace({ sessionId: id, route });
    go(place.path, Object.keys(place.search).length ? place.search : undefined);
  } else if (typeof route === "string" && route) {
    const place = targetPlace({ route });
    go(place.path, place.search);
  }
}

const openPlace = (place: Place) => navigate(place.path, { search: place.search });

const appEffects = (box: Inbox): NoticeEffects => ({
  toast: (tone, title, options) => void toaster.push(tone, title, options),
  show: (n) => void show(n).catch(() => false),
  attention: () => requestAttention(),
  markUnseen: (id) => sessionMeta.markSessionUnseen(id),
  markRead: (id) => void box.markRead([id]),
  open: openPlace,
});

// Posts an item with this window's delivery context. The producers are the engine's own paths
// (a turn's end, an approval waiting): a failure here is logged and never reaches them.
export function postNotice(input: PostInput | (() => PostInput), box: () => Inbox = inbox): void {
  try {
    box().post(typeof input === "function" ? input() : input, currentDeliveryContext(router().store.get().location.path, runningTurns.get().running.length));
  } catch (err) {
    console.warn("[notices] an inbox item could not be posted", err);
  }
}

// The conversation the route shows, if any ("new" is none yet).
export function openConversation(path: string): string | null {
  const m = /^\/chat\/([^/]+)$/.exec(path);
  if (!m || m[1] === "new") return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

// The tray's notices entry and attention icon; set only on a change, so the tray is not
// rebuilt for nothing.
function syncTray(unread: number, needsConfirmation: boolean): void {
  const current = traySources.get();
  if (current.unread !== unread || current.needsConfirmation !== needsConfirmation) setTraySource({ unread, needsConfirmation });
}

// Starts the host's duties over an inbox; returns their end.
export function startNotices(
  box: Inbox,
  fx: NoticeEffects = appEffects(box),
  badge: (count: number) => void = setBadge,
  tray: (unread: number, needsConfirmation: boolean) => void = syncTray,
): () => void {
  void box.hydrate().catch(() => undefined);
  const stops: Array<() => void> = [];
  stops.push(box.onDelivery((item, d) => deliver(item, d, fx)));
  let lastBadge = -1;
  const readOpen = () => {
    const id = openConversation(router().store.get().location.path);
    if (id) box.markConversationRead(id);
  };
  let lastTray = "";
  const syncBadge = () => {
    const count = box.badgeCount();
    if (count !== lastBadge) badge((lastBadge = count));
    const unread = box.unread();
    const confirm = unread.some((i) => i.category === "attention");
    if (lastTray !== `${unread.length}:${confirm}`) {
      lastTray = `${unread.length}:${confirm}`;
      tray(unread.length, confirm);
    }
  };
  readOpen();
  syncBadge();
  stops.push(router().store.subscribe(readOpen));
  stops.push(box.store.subscribe(() => (readOpen(), syncBadge())));
  // Turning badges on or off changes the count at once.
  stops.push(notificationPrefs().subscribe(syncBadge));
  stops.push(onActivated((extra) => {
    if (extra[INBOX_ID_KEY]) box.markRead([extra[INBOX_ID_KEY]]);
    openActivatedNotification(extra, (path, search) => navigate(path, search ? { search } : undefined));
  }));
  stops.push(listen("window-focus", (focused) => setNativeFocus(focused === true)));
  return () => stops.forEach((stop) => stop());
}

export function NotificationHost() {
  useEffect(() => startNotices(inbox()), []);
  // Approvals and questions of the running engine post their items once it is up (on a
  // signed-out start, after the sign-in).
  useEffect(() => {
    let stop: (() => void) | null = null;
    const wait = whenAgentRuns((runtime) => {
      const a = runtime.approvals;
      stop = watchWaiting({ shell: a.shellQueue, action: a.actionQueue, questions: a.questions }, (input) => postNotice(input));
    });
    return () => {
      wait();
      stop?.();
    };
  }, []);
  return null;
}
