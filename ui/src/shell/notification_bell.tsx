// The notification bell of the rail and the compact bar, and the notification list it opens
// (the notification centre's page shows the same list): the unread line, "Mark all as read" and
// "Clear", and one row per item that marks it read and opens its target.
import * as Popover from "@radix-ui/react-popover";
import { Bell, CircleAlert, Info, Monitor, Repeat2, ShieldAlert } from "lucide-react";
import { useState } from "react";
import { t } from "../i18n";
import { navigate } from "../router/router";
import { inbox, type Inbox, type InboxCategory, type InboxItem } from "../stores/inbox";
import { relativeTime } from "../stores/session_meta";
import { useStore } from "../stores/store";
import { targetPlace } from "./hosts/notices";

export const LIST_LIMIT = 50;

const CATEGORY_LABELS: Record<InboxCategory, string> = {
  attention: "notifications:category.attention",
  result: "notifications:category.result",
  task: "notifications:category.task",
  remote: "notifications:category.remote",
  system: "notifications:category.system",
};

function ItemIcon({ item }: { item: InboxItem }) {
  const className = "mt-0.5 size-4 shrink-0";
  if (item.kind === "turn.error" || item.kind === "scheduler.error") return <CircleAlert className={className + " text-red-600 dark:text-red-400"} aria-hidden />;
  if (item.category === "attention") return <ShieldAlert className={className + " text-amber-600 dark:text-amber-400"} aria-hidden />;
  if (item.category === "task") return <Repeat2 className={className + " text-zinc-500"} aria-hidden />;
  if (item.category === "remote") return <Monitor className={className + " text-zinc-500"} aria-hidden />;
  return <Info className={className + " text-zinc-500"} aria-hidden />;
}

// The tooltip and accessible label of the bell.
export function bellTexts(unread: number): { tooltip: string; label: string } {
  if (unread <= 0) return { tooltip: t("notifications:bell.title"), label: t("notifications:bell.title") };
  return { tooltip: t("notifications:bell.unread", { count: unread }), label: t("notifications:bell.label", { count: unread }) };
}

export function NotificationList({ box = inbox(), onOpened, now = Date.now }: { box?: Inbox; onOpened?: () => void; now?: () => number }) {
  const items = useStore(box.store, (s) => s.items);
  const shown = items.slice(0, LIST_LIMIT);
  const unread = items.filter((i) => !i.read).length;
  const open = (item: InboxItem) => {
    box.markRead([item.id]);
    const place = targetPlace(item.target);
    navigate(place.path, { search: place.search });
    onOpened?.();
  };
  const button = "rounded-md border-0 bg-transparent px-2 py-1 text-[12px] font-medium text-zinc-600 hover:bg-zinc-500/12 disabled:opacity-40 dark:text-zinc-300";
  return (
    <div className="flex min-h-0 flex-col" data-notification-list="">
      <div className="flex items-center gap-2 border-b border-zinc-200/70 px-3 py-2 dark:border-zinc-800">
        <p className="m-0 min-w-0 flex-1 truncate text-[12px] text-zinc-500" data-unread-line="">
          {unread > 0 ? t("notifications:list.unread", { count: unread }) : t("notifications:list.caughtUp")}
          {items.length > LIST_LIMIT ? " · " + t("notifications:list.latest", { count: LIST_LIMIT }) : ""}
        </p>
        <button type="button" className={button} disabled={unread === 0} data-action="mark-all-read" onClick={() => box.markRead("all")}>{t("notifications:list.markAllRead")}</button>
        <button type="button" className={button} disabled={items.length === 0} data-action="clear" onClick={() => box.clear()}>{t("notifications:list.clear")}</button>
      </div>
      {shown.length === 0 ? (
        <div className="px-6 py-8 text-center" data-empty="">
          <p className="m-0 text-[13px] font-medium">{t("notifications:list.empty")}</p>
          <p className="m-0 mt-1.5 text-[12px] leading-5 text-zinc-500">{t("notifications:list.emptyBody")}</p>
        </div>
      ) : (
        <ul className="m-0 min-h-0 flex-1 list-none overflow-y-auto p-1">
          {shown.map((item) => (
            <li key={item.id}>
              <button type="button" className="flex w-full items-start gap-2.5 rounded-lg border-0 bg-transparent px-2.5 py-2 text-left text-inherit hover:bg-zinc-500/10" data-item={item.id} data-read={item.read ? "" : undefined}
                onClick={() => open(item)}>
                <ItemIcon item={item} />
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-1.5">
                    <span className={`min-w-0 flex-1 truncate text-[13px] ${item.read ? "" : "font-semibold"}`}>{item.title}</span>
                    {!item.read && <span className="size-1.5 shrink-0 rounded-full bg-indigo-500" title={t("notifications:list.unreadDot")} aria-label={t("notifications:list.unreadDot")} />}
                  </span>
                  {item.body && <span className="mt-0.5 line-clamp-2 block text-[12px] leading-[18px] text-zinc-600 dark:text-zinc-400">{item.body}</span>}
                  <span className="mt-0.5 block truncate text-[11px] text-zinc-500">
                    {[t(CATEGORY_LABELS[item.category]), item.origin.deviceName, relativeTime(item.at, t, now())].filter(Boolean).join(" · ")}
                  </span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function NotificationBell({ box = inbox(), className }: { box?: Inbox; className?: string }) {
  const [open, setOpen] = useState(false);
  const unread = useStore(box.store, (s) => s.items.filter((i) => !i.read).length);
  const urgent = useStore(box.store, (s) => s.items.some((i) => !i.read && i.category === "attention"));
  const texts = bellTexts(unread);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className={className} title={texts.tooltip} aria-label={texts.label} data-action="notification-bell">
          <Bell size={18} strokeWidth={1.75} aria-hidden />
          {unread > 0 && <span className={urgent ? "bell-dot urgent" : "bell-dot"} data-bell-dot={urgent ? "urgent" : ""} />}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content side="right" align="end" sideOffset={8} collisionPadding={8}
          className="z-[80] flex max-h-[min(560px,calc(100vh-64px))] w-[min(380px,calc(100vw-24px))] flex-col overflow-hidden rounded-xl border border-zinc-200 bg-white text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
          data-popover="notifications">
          <p className="m-0 px-3 pt-2.5 text-[14px] font-semibold">{t("notifications:bell.title")}</p>
          <NotificationList box={box} onOpened={() => setOpen(false)} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
