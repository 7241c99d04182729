// "My feedback": the side panel listing what the user sent, with each item's replies, a reply
// box and the withdrawal of an attached conversation. Unread replies mark the settings entry.
import { ChevronLeft, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { railBadges } from "../stores/rail_badges";
import { useStore } from "../stores/store";
import { BUG_TAGS, DESCRIPTION_MAX, FEEDBACK_KINDS } from "./feedback";
import { myFeedbackPanel } from "./feedback_open";

export const FEEDBACK_PAGE_SIZE = 20;
const STATUSES = ["pending", "handling", "resolved", "closed"];

export interface FeedbackItem {
  id: string;
  kind?: string;
  content?: string;
  tags?: string;
  rating?: string;
  status?: string;
  created_at?: string;
  app_version?: string;
  platform?: string;
  message_count?: number;
  reply_count?: number;
  unread_count?: number;
}

export interface FeedbackDetail extends FeedbackItem {
  context?: string | null;
  replies?: Array<{ role?: string; author?: string; content?: string; created_at?: string }>;
}

export interface FeedbackApi {
  list(page: number, pageSize: number): Promise<{ list?: FeedbackItem[]; total?: number }>;
  detail(id: string): Promise<FeedbackDetail>;
  unread(): Promise<unknown>;
  reply(id: string, content: string): Promise<unknown>;
  dropContext(id: string): Promise<unknown>;
}

const errorText = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback);
const statusOf = (s?: string) => (s && STATUSES.includes(s) ? s : "pending");
const tagName = (tag: string) => ((BUG_TAGS as readonly string[]).includes(tag) ? t(`system:feedback.tag.${tag}`) : tag);
const kindName = (kind?: string) => (kind && (FEEDBACK_KINDS as readonly string[]).includes(kind) ? t(`system:feedback.kind.${kind}`) : kind ?? "");
const tagList = (tags?: string) => (tags ? tags.split(",").filter(Boolean) : []);

export function itemText(item: FeedbackItem): string {
  if (item.content) return item.content;
  const tags = tagList(item.tags);
  if (tags.length) return tags.map(tagName).join(", ");
  return t("system:feedback.mine.conversationOnly", { kind: kindName(item.kind) });
}

// Refreshes the unread count and the settings entry's mark.
export async function refreshFeedbackUnread(api: FeedbackApi): Promise<number> {
  const answer = await api.unread().catch(() => 0);
  const count = typeof answer === "number" ? answer : Number((answer as { count?: unknown } | null)?.count ?? 0) || 0;
  railBadges.set({ feedbackUnread: count > 0 });
  return count;
}

function StatusBadge({ status }: { status?: string }) {
  const s = statusOf(status);
  const tone = s === "resolved" ? "bg-emerald-100 text-emerald-800 dark:bg-emerald-500/15 dark:text-emerald-300" : s === "handling" ? "bg-sky-100 text-sky-800 dark:bg-sky-500/15 dark:text-sky-300" : s === "closed" ? "bg-zinc-200 text-zinc-700 dark:bg-zinc-700 dark:text-zinc-300" : "bg-amber-100 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300";
  return <span data-status={s} className={`rounded-full px-2 py-0.5 text-[11px] font-medium ${tone}`}>{t(`system:feedback.status.${s}`)}</span>;
}

export function MyFeedbackHost({ api }: { api: FeedbackApi }) {
  const open = useStore(myFeedbackPanel, (s) => s.open);
  return open ? <MyFeedbackPanel api={api} onClose={() => myFeedbackPanel.set({ open: false })} /> : null;
}

export function MyFeedbackPanel({ api, onClose }: { api: FeedbackApi; onClose: () => void }) {
  const [page, setPage] = useState(1);
  const [items, setItems] = useState<FeedbackItem[] | null>(null);
  const [total, setTotal] = useState(0);
  const [openId, setOpenId] = useState<string | null>(null);
  const [error, setError] = useState("");

  const load = useCallback(async () => {
    try {
      const answer = await api.list(page, FEEDBACK_PAGE_SIZE);
      setItems(answer.list ?? []);
      setTotal(answer.total ?? 0);
      setError("");
    } catch (err) {
      setError(errorText(err, t("system:feedback.mine.loadFailed")));
    }
  }, [api, page]);
  useEffect(() => {
    void load();
    void refreshFeedbackUnread(api);
  }, [load, api]);

  const pages = Math.max(1, Math.ceil(total / FEEDBACK_PAGE_SIZE));
  return (
    <aside data-panel="my-feedback" className="fixed inset-y-0 right-0 z-[90] flex w-[min(440px,100vw)] flex-col border-l border-zinc-200 bg-white text-zinc-900 shadow-2xl dark:border-zinc-800 dark:bg-zinc-900 dark:text-zinc-100">
      <header className="flex items-center gap-2 border-b border-zinc-100 px-4 py-3 dark:border-zinc-800">
        {openId && (
          <button type="button" aria-label={t("system:feedback.mine.backToList")} className="rounded p-1 hover:bg-zinc-100 dark:hover:bg-zinc-800" onClick={() => setOpenId(null)}>
            <ChevronLeft size={16} aria-hidden />
          </button>
        )}
        <h2 className="m-0 flex-1 text-[15px] font-semibold">{t("system:feedback.mine.title")}</h2>
        <button type="button" aria-label={t("system:feedback.close")} className="rounded p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {openId ? (
          <FeedbackDetailView api={api} id={openId} onChanged={() => void load()} />
        ) : (
          <>
            {error && <p role="alert" className="m-4 text-[13px] text-red-600 dark:text-red-400">{error}</p>}
            {items && items.length === 0 && <p data-empty="" className="m-6 text-center text-[13px] text-zinc-500">{t("system:feedback.mine.empty")}</p>}
            <ul className="m-0 list-none p-0">
              {items?.map((item) => (
                <li key={item.id}>
                  <button type="button" data-item={item.id} className="block w-full space-y-1 border-b border-zinc-100 px-4 py-3 text-left hover:bg-zinc-50 dark:border-zinc-800 dark:hover:bg-zinc-800/50" onClick={() => setOpenId(item.id)}>
                    <div className="line-clamp-2 text-[13px]">{itemText(item)}</div>
                    <div className="flex flex-wrap items-center gap-2 text-[11.5px] text-zinc-500">
                      <StatusBadge status={item.status} />
                      {item.rating === "up" || item.rating === "down" ? <span>{t(`system:feedback.mine.rating.${item.rating}`)}</span> : null}
                      <span>{(item.created_at ?? "").slice(5, 16)}</span>
                      {item.app_version && <span>{item.app_version}</span>}
                      {item.message_count ? <span>{t("system:feedback.mine.messages", { count: item.message_count })}</span> : null}
                      {item.unread_count ? (
                        <span data-unread="" className="flex items-center gap-1 font-semibold text-sky-700 dark:text-sky-300">
                          <span className="h-1.5 w-1.5 rounded-full bg-sky-500" />
                          {t("system:feedback.mine.newReplies", { count: item.unread_count })}
                        </span>
                      ) : item.reply_count ? (
                        <span>{t("system:feedback.mine.replies", { count: item.reply_count })}</span>
                      ) : null}
                    </div>
                  </button>
                </li>
              ))}
            </ul>
            {pages > 1 && (
              <nav className="flex items-center justify-center gap-3 py-3 text-[12.5px]">
                <button type="button" data-action="previous" disabled={page <= 1} className="rounded px-2 py-1 hover:bg-zinc-100 disabled:opacity-40 dark:hover:bg-zinc-800" onClick={() => setPage(page - 1)}>
                  {t("system:feedback.mine.previous")}
                </button>
                <span data-page-count="">{`${page} / ${pages}`}</span>
                <button type="button" data-action="next" disabled={page >= pages} className="rounded px-2 py-1 hover:bg-zinc-100 disabled:opacity-40 dark:hover:bg-zinc-800" onClick={() => setPage(page + 1)}>
                  {t("system:feedback.mine.next")}
                </button>
              </nav>
            )}
          </>
        )}
      </div>
    </aside>
  );
}

function FeedbackDetailView({ api, id, onChanged }: { api: FeedbackApi; id: string; onChanged: () => void }) {
  const [detail, setDetail] = useState<FeedbackDetail | null>(null);
  const [reply, setReply] = useState("");
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [confirming, setConfirming] = useState(false);
  // The list refreshes after every load; its callback changes with each render of the panel.
  const changed = useRef(onChanged);
  changed.current = onChanged;

  const load = useCallback(async () => {
    try {
      setDetail(await api.detail(id));
    } catch (err) {
      setError(errorText(err, t("system:feedback.mine.loadFailed")));
    }
    void refreshFeedbackUnread(api);
    changed.current();
  }, [api, id]);
  useEffect(() => {
    void load();
  }, [load]);

  if (!detail) return error ? <p role="alert" className="m-4 text-[13px] text-red-600">{error}</p> : null;
  const finished = detail.status === "resolved" || detail.status === "closed";
  const sendReply = async () => {
    setError("");
    try {
      await api.reply(id, reply.trim());
      setReply("");
      setNotice(t("system:feedback.mine.sent"));
      await load();
    } catch (err) {
      setError(errorText(err, t("system:feedback.mine.sendFailed")));
    }
  };
  const withdraw = async () => {
    setConfirming(false);
    setError("");
    try {
      await api.dropContext(id);
      setNotice(`${t("system:feedback.mine.withdrawn")} ${t("system:feedback.mine.withdrawnBody")}`);
      await load();
    } catch (err) {
      setError(errorText(err, t("system:feedback.mine.withdrawFailed")));
    }
  };
  return (
    <div data-detail={id} className="space-y-4 px-4 py-4 text-[13px]">
      <div className="flex flex-wrap items-center gap-2 text-[12px] text-zinc-500">
        <span className="font-medium text-zinc-800 dark:text-zinc-200">{kindName(detail.kind)}</span>
        <StatusBadge status={detail.status} />
        <span>{(detail.created_at ?? "").slice(5, 16)}</span>
        {detail.app_version && <span>{detail.app_version}</span>}
        {detail.platform && <span>{detail.platform}</span>}
      </div>
      {detail.content && <p className="m-0 whitespace-pre-wrap">{detail.content}</p>}
      {tagList(detail.tags).length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {tagList(detail.tags).map((tag) => (
            <span key={tag} className="rounded-full bg-zinc-100 px-2 py-0.5 text-[11.5px] dark:bg-zinc-800">{tagName(tag)}</span>
          ))}
        </div>
      )}
      {detail.context ? (
        <details className="rounded-lg border border-zinc-200 dark:border-zinc-700">
          <summary className="cursor-pointer px-3 py-2 text-[12.5px]">{t("system:feedback.mine.attached", { count: detail.message_count ?? 0 })}</summary>
          <pre className="m-0 max-h-56 overflow-auto whitespace-pre-wrap border-t border-zinc-200 px-3 py-2 text-[11.5px] dark:border-zinc-700">{detail.context}</pre>
          <div className="flex items-center gap-2 border-t border-zinc-200 px-3 py-2 dark:border-zinc-700">
            {confirming ? (
              <>
                <span className="flex-1">{t("system:feedback.mine.withdrawConfirm")}</span>
                <button type="button" data-action="confirm-withdraw" className="rounded px-2 py-1 text-red-600 hover:bg-red-50 dark:hover:bg-red-500/10" onClick={() => void withdraw()}>
                  {t("system:feedback.mine.withdraw")}
                </button>
                <button type="button" className="rounded px-2 py-1 hover:bg-zinc-100 dark:hover:bg-zinc-800" onClick={() => setConfirming(false)}>
                  {t("system:feedback.cancel")}
                </button>
              </>
            ) : (
              <button type="button" data-action="withdraw" className="rounded px-2 py-1 text-zinc-600 hover:bg-zinc-100 dark:text-zinc-300 dark:hover:bg-zinc-800" onClick={() => setConfirming(true)}>
                {t("system:feedback.mine.withdraw")}
              </button>
            )}
          </div>
        </details>
      ) : null}
      <section className="space-y-2">
        {detail.replies?.length ? (
          detail.replies.map((r, i) => (
            <div key={i} data-reply={r.role === "admin" ? "support" : "me"} className={`rounded-lg px-3 py-2 ${r.role === "admin" ? "bg-sky-50 dark:bg-sky-500/10" : "bg-zinc-50 dark:bg-zinc-800/60"}`}>
              <div className="text-[11.5px] text-zinc-500">{r.role === "admin" ? r.author || t("system:feedback.mine.support") : t("system:feedback.mine.me")}</div>
              <div className="whitespace-pre-wrap">{r.content}</div>
            </div>
          ))
        ) : (
          <p data-no-replies="" className="m-0 text-zinc-500">{t("system:feedback.mine.noReplies")}</p>
        )}
      </section>
      <div className="space-y-2">
        <textarea data-field="reply" maxLength={DESCRIPTION_MAX} value={reply} onChange={(e) => setReply(e.target.value.slice(0, DESCRIPTION_MAX))}
          placeholder={finished ? t("system:feedback.mine.reopenHint") : t("system:feedback.mine.replyHint")}
          className="min-h-[72px] w-full resize-y rounded-lg border border-zinc-200 bg-white px-3 py-2 outline-none focus:border-zinc-400 dark:border-zinc-700 dark:bg-zinc-950" />
        <div className="flex items-center gap-2">
          <span className="flex-1 text-[12px] text-emerald-700 dark:text-emerald-400" data-notice="">{notice}</span>
          <button type="button" data-action="reply" disabled={!reply.trim()} className="rounded-lg bg-zinc-900 px-3 py-1.5 text-white disabled:opacity-40 dark:bg-zinc-100 dark:text-zinc-900" onClick={() => void sendReply()}>
            {t("system:feedback.mine.reply")}
          </button>
        </div>
        {error && <p role="alert" className="m-0 text-red-600 dark:text-red-400">{error}</p>}
      </div>
    </div>
  );
}
