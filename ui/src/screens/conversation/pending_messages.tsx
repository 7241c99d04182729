// The pending tray above the composer: the messages queued while a turn runs, each of which can
// be withdrawn; a paused queue (the last turn did not finish normally) is sent on request.
import { Send, X } from "lucide-react";
import type { ChatQueue, ChatStore } from "../../agent/chat/chat_store";
import { useChatSelect } from "../../conversation/chat_hooks";
import { t } from "../../i18n";

const NO_QUEUE: ChatQueue = { items: [], paused: false };

export function PendingMessages({ chat, conversationId }: { chat: ChatStore; conversationId: string }) {
  const queue = useChatSelect(chat, (s) => s.queue[conversationId] ?? NO_QUEUE);
  if (queue.items.length === 0) return null;
  return (
    <div className="mx-auto w-full max-w-3xl rounded-xl border border-zinc-200 bg-zinc-50 px-3 py-2 text-[13px] dark:border-zinc-700 dark:bg-zinc-900" data-testid="pending-tray">
      <div className="mb-1 flex items-center gap-2 text-xs text-zinc-500">
        <span className="font-medium text-zinc-700 dark:text-zinc-300">{t("chat:composer.pending.queued", { count: queue.items.length })}</span>
        <span className="flex-1">{t("chat:composer.pending.queuedHint")}</span>
        {queue.paused && (
          <button type="button" data-action="pending-send" onClick={() => void chat.resumeQueue(conversationId)} className="inline-flex items-center gap-1 rounded-md px-1.5 py-0.5 text-indigo-700 hover:bg-indigo-50 dark:text-indigo-300 dark:hover:bg-indigo-500/10">
            <Send className="size-3" />
            {t("chat:composer.pending.send")}
          </button>
        )}
        <button type="button" data-action="pending-clear" onClick={() => chat.clearPending(conversationId)} className="rounded-md px-1.5 py-0.5 hover:bg-zinc-200 dark:hover:bg-zinc-800">
          {t("chat:composer.pending.clear")}
        </button>
      </div>
      {queue.paused && <p className="mb-1 text-xs text-amber-700 dark:text-amber-400">{t("chat:composer.pending.paused")}</p>}
      <ul className="space-y-1">
        {queue.items.map((item) => (
          <li key={item.id} className="flex items-center gap-2" data-pending={item.id}>
            <span className="min-w-0 flex-1 truncate text-zinc-700 dark:text-zinc-300">{item.request.question}</span>
            <button
              type="button"
              data-action="pending-withdraw"
              aria-label={t("chat:composer.pending.withdraw")}
              title={t("chat:composer.pending.withdraw")}
              onClick={() => chat.removePending(conversationId, item.id)}
              className="rounded p-0.5 text-zinc-400 hover:text-zinc-700 dark:hover:text-zinc-200"
            >
              <X className="size-3.5" />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
