// The notification centre: the inbox's list with its title carrying the unread count.
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { NotificationList } from "../../shell/notification_bell";
import { inbox } from "../../stores/inbox";
import { useStore } from "../../stores/store";

function NotificationsPage({ match }: PageProps) {
  const unread = useStore(inbox().store, (s) => s.items.filter((i) => !i.read).length);
  return (
    <main className="mx-auto flex h-[calc(100vh-36px)] w-full max-w-2xl min-h-0 flex-col py-4" data-page={match.id}>
      <h1 className="m-0 mb-3 text-[18px] font-semibold">
        {t("notifications:bell.title")}
        {unread > 0 && <span className="ml-2 rounded-full bg-indigo-500/12 px-2 py-0.5 align-middle text-[12px] text-indigo-700 dark:text-indigo-300">{unread}</span>}
      </h1>
      <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-xl border border-zinc-200 dark:border-zinc-800">
        <NotificationList />
      </div>
    </main>
  );
}

export default NotificationsPage;
