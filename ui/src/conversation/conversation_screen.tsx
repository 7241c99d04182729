// The screen of one conversation: loading and its failure, the message list with its history
// window and the edge row of earlier messages, the approval and question cards, the notices
// above the composer, the composer, and the empty page of a conversation without messages.
import { LiveBrowserView } from "./live_browser_view";
import { toolCalls } from "./segments";
import { isLocalCall } from "../platform/native_call";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Approvals } from "../agent/approvals";
import type { SendRequest } from "../agent/chat/types";
import { t } from "../i18n";
import { CardOpenersProvider, type CardOpeners } from "./card_openers";
import { ConversationActions, quoteText, type ConversationServices, type MidTurnMode, type Notice } from "./actions";
import { useChatSelect, useMessageKeys } from "./chat_hooks";
import { MessageList } from "./message_list";
import { fillStep, initialWindow, onIdleSteps, reveal, revealAll, visibleSlice, type WindowState } from "./message_window";
import { RewindDialog, type RewindRequest } from "./rewind_dialog";
import { toaster } from "../util/toasts";
import { defaultSlots, type ConversationSlots, type MessageActionHandlers } from "./slots";

export const NOTICE_MS = 4000;
export const TOO_LONG_CODE = -19;

export interface ConversationScreenProps {
  conversationId: string;
  services: ConversationServices;
  approvals?: Approvals;
  slots?: Partial<ConversationSlots>;
  onCopy?: (text: string) => void;
  // How tool cards and file links in answers open what they point at; without them they
  // offer nothing to open.
  openers?: CardOpeners | null;
}

const COMPACT_NOTICES: Record<string, string> = {
  empty: "chat:screen.compactEmpty",
  nothing_new: "chat:screen.compactNothingNew",
  skipped: "chat:screen.compactNothingNew",
  short: "chat:screen.compactShort",
};

function useTimedNotice(): [string | null, (text: string) => void] {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((text: string) => {
    setNotice(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [notice, show];
}

// Reveals more of the history at idle moments until the floor. The window belongs to one
// conversation: another one starts from the first 30 in its very first render.
function useHistoryWindow(total: number, conversationId: string): [WindowState, (next: (w: WindowState) => WindowState) => void] {
  const [held, setHeld] = useState(() => ({ id: conversationId, win: initialWindow() }));
  if (held.id !== conversationId) setHeld({ id: conversationId, win: initialWindow() });
  const win = held.id === conversationId ? held.win : initialWindow();
  const winRef = useRef(win);
  winRef.current = win;
  const totalRef = useRef(total);
  totalRef.current = total;
  const setWin = useCallback((change: (w: WindowState) => WindowState) => {
    const next = change(winRef.current);
    winRef.current = next;
    setHeld((h) => ({ id: h.id, win: next }));
  }, []);
  useEffect(() => {
    if (fillStep(total, winRef.current) === null) return;
    return onIdleSteps(() => {
      const next = fillStep(totalRef.current, winRef.current);
      if (!next) return false;
      setWin(() => next);
      return fillStep(totalRef.current, next) !== null;
    });
    // Only a change of the floor or the total restarts filling.
  }, [total, win.extra, win.all, conversationId, setWin]);
  return [win, setWin];
}

export function ConversationScreen({ conversationId, services, approvals, slots: given, onCopy, openers }: ConversationScreenProps) {
  const chat = services.chat;
  const slots = useMemo<ConversationSlots>(() => ({ ...defaultSlots(approvals), ...given }), [approvals, given]);
  const [notice, showNotice] = useTimedNotice();
  const actions = useMemo(
    () =>
      new ConversationActions(
        {
          ...services,
          notify: (n: Notice) => {
            if (services.notify) services.notify(n);
            else showNotice(n.text);
          },
        },
        conversationId,
      ),
    [services, conversationId, showNotice],
  );
  const keys = useMessageKeys(chat, conversationId);
  const busy = useChatSelect(chat, (s) => s.busy[conversationId] === true);
  // The live view follows turns that drive the browser.
  const browsing = useChatSelect(chat, (s) => {
    const list = s.bySession[conversationId];
    const last = list?.[list.length - 1];
    return !!last && toolCalls(last).some((c) => c.name === "browser_use");
  });
  const stopping = useChatSelect(chat, (s) => s.stopping[conversationId] === true);
  const loaded = useChatSelect(chat, (s) => s.loaded[conversationId] === true);
  const loading = useChatSelect(chat, (s) => s.loading[conversationId] === true);
  const loadError = useChatSelect(chat, (s) => s.loadErrors[conversationId]);
  const olderCount = useChatSelect(chat, (s) => s.messageWindow[conversationId]?.olderCount ?? 0);
  const compactNotice = useChatSelect(chat, (s) => s.compactNotice[conversationId]);
  const lastErrorCode = useChatSelect(chat, (s) => {
    const list = s.bySession[conversationId];
    return list?.[list.length - 1]?.error?.code;
  });
  const [win, setWin] = useHistoryWindow(keys.length, conversationId);
  const [prefill, setPrefill] = useState<{ text: string; seq: number; append?: boolean } | null>(null);
  const [rewindAsk, setRewindAsk] = useState<RewindRequest | null>(null);
  const putInComposer = useCallback((text: string, append = false) => setPrefill((p) => ({ text, append, seq: (p?.seq ?? 0) + 1 })), []);
  const [turnSeq, setTurnSeq] = useState(0);
  const [loadingOlder, setLoadingOlder] = useState(false);

  useEffect(() => {
    if (!loaded && !busy && !loading && loadError === undefined) void chat.load(conversationId);
  }, [chat, conversationId, loaded, busy, loading, loadError]);

  useEffect(() => {
    if (compactNotice) showNotice(t(COMPACT_NOTICES[compactNotice.kind] ?? "chat:screen.compactNothingNew", { tokens: compactNotice.text ?? "" }));
  }, [compactNotice, showNotice]);

  // Find in page shows every message.
  useEffect(() => {
    const onFind = () => setWin((w) => revealAll(keys.length, w));
    globalThis.addEventListener?.("vek-find-in-page", onFind);
    return () => globalThis.removeEventListener?.("vek-find-in-page", onFind);
  }, [keys.length, setWin]);

  const visible = useMemo(() => visibleSlice(keys, win), [keys, win]);
  const hiddenHere = keys.length - visible.length;
  const earlier = hiddenHere + olderCount;

  // One page of older messages at a time: a second read of the same page would find nothing
  // new and end the history there.
  const loadingRef = useRef(false);
  const viewEarlier = useCallback(async () => {
    if (loadingRef.current) return;
    if (hiddenHere > 0) {
      setWin((w) => reveal(keys.length, w));
      return;
    }
    loadingRef.current = true;
    setLoadingOlder(true);
    try {
      await chat.loadOlder(conversationId);
      setWin((w) => reveal(chat.messages(conversationId).length, w));
    } finally {
      loadingRef.current = false;
      setLoadingOlder(false);
    }
  }, [hiddenHere, keys.length, chat, conversationId, setWin]);

  const edge =
    earlier > 0 ? (
      <EdgeRow count={earlier} loading={loadingOlder} onView={viewEarlier} />
    ) : null;

  const send = useCallback(
    (text: string, mode?: MidTurnMode) => {
      const request: SendRequest = { question: text };
      setTurnSeq((n) => n + 1);
      void actions.send(request, mode);
    },
    [actions],
  );

  const retry = useCallback(() => actions.retry(), [actions]);
  const resume = useCallback(() => actions.continueTurn(), [actions]);
  const handlers = useMemo<MessageActionHandlers>(
    () => ({
      rewind: (userKey) => {
        const list = chat.messages(conversationId);
        const index = list.findIndex((m) => m.key === userKey && m.role === "user");
        if (index >= 0) setRewindAsk({ userKey, text: list[index]!.content, count: list.length - index });
      },
      editAndAsk: (userKey) => {
        const m = chat.messages(conversationId).find((x) => x.key === userKey);
        if (m) putInComposer(m.content);
      },
      quote: (text) => putInComposer(quoteText(text), true),
      removePair: (userKey) => void actions.removePair(userKey),
      retry,
      continueTurn: resume,
    }),
    [chat, conversationId, putInComposer, actions, retry, resume],
  );
  const confirmRewind = useCallback(async () => {
    const ask = rewindAsk;
    setRewindAsk(null);
    if (!ask) return;
    const text = await actions.rewind(ask.userKey);
    if (text === null) return;
    putInComposer(text);
    // What happened to the files, when the application put them back; else the removed count.
    const report = chat.takeRewindReport(conversationId);
    if (report) {
      toaster.push(report.tone, report.text, { key: `rewind:${conversationId}` });
      for (const warning of report.warnings) toaster.push("warn", warning);
      return;
    }
    const note = t("chat:screen.removed", { count: ask.count });
    if (services.notify) services.notify({ tone: "info", text: note });
    else showNotice(note);
  }, [rewindAsk, actions, putInComposer, services, showNotice, chat, conversationId]);

  const empty = loaded && keys.length === 0 && !busy;
  return (
    <CardOpenersProvider openers={openers}>
      <div className="flex h-full min-h-0 flex-col" data-testid="conversation-screen">
        {loadError !== undefined ? (
          <div className="m-4 rounded-md border border-rose-200 bg-rose-50 p-3 text-sm text-rose-700 dark:border-rose-900 dark:bg-rose-950/40 dark:text-rose-300" role="alert">
            <div className="font-medium">{t("chat:screen.loadError")}</div>
            <div className="mt-1 break-words">{loadError}</div>
            <button
              type="button"
              className="mt-2 rounded bg-white px-2 py-0.5 text-zinc-800 shadow-sm dark:bg-zinc-800 dark:text-zinc-100"
              onClick={() => {
                chat.clearLoadError(conversationId);
                void chat.load(conversationId);
              }}
            >
              {t("chat:screen.retry")}
            </button>
          </div>
        ) : null}
        {loading && keys.length === 0 ? <div className="p-6 text-center text-sm text-zinc-500">{t("chat:screen.loading")}</div> : null}
        {empty ? (
          <div className="min-h-0 flex-1 overflow-y-auto">
            <slots.EmptyPage conversationId={conversationId} onPrompt={(text) => putInComposer(text)} />
          </div>
        ) : visible.length > 0 ? (
          // Mounted with its rows, so that it opens at their end; anew for each conversation.
          <MessageList key={conversationId} chat={chat} conversationId={conversationId} keys={visible} slots={slots} busy={busy} edge={edge} turnSeq={turnSeq} onCopy={onCopy} onRetry={retry} onContinue={resume} actions={handlers} />
        ) : (
          <div className="min-h-0 flex-1" />
        )}
        <div className="mx-auto w-full max-w-3xl space-y-2 px-4 pb-4">
          {lastErrorCode === TOO_LONG_CODE ? (
            <div className="rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800 dark:bg-amber-950/40 dark:text-amber-300" role="alert">
              {t("chat:screen.tooLong")}
            </div>
          ) : null}
          {browsing ? <LiveBrowserView key={conversationId} running={busy} remote={!isLocalCall()} /> : null}
          <slots.ApprovalCard conversationId={conversationId} />
          <slots.QuestionCard conversationId={conversationId} />
          <RewindDialog request={rewindAsk} onConfirm={() => void confirmRewind()} onCancel={() => setRewindAsk(null)} />
          <slots.Composer conversationId={conversationId} busy={busy} stopping={stopping} prefill={prefill} notice={notice} tooLong={lastErrorCode === TOO_LONG_CODE} onSend={send} onCompact={(instructions) => void actions.compact(instructions)} onStop={() => actions.stop()} />
        </div>
      </div>
    </CardOpenersProvider>
  );
}

function EdgeRow({ count, loading, onView }: { count: number; loading: boolean; onView: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const onViewRef = useRef(onView);
  onViewRef.current = onView;
  // Scrolling the row into view reveals or loads by itself.
  useEffect(() => {
    const el = ref.current;
    const IO = (globalThis as { IntersectionObserver?: typeof IntersectionObserver }).IntersectionObserver;
    if (!el || !IO) return;
    const io = new IO((entries) => {
      if (entries.some((e) => e.isIntersecting)) onViewRef.current();
    });
    io.observe(el);
    return () => io.disconnect();
  }, []);
  return (
    <div ref={ref} className="flex items-center justify-center gap-2 text-xs text-zinc-500" data-testid="earlier-row">
      {loading ? (
        <span>{t("chat:screen.loadingEarlier")}</span>
      ) : (
        <>
          <span>{t("chat:screen.earlier", { count })}</span>
          <button type="button" className="font-medium text-indigo-600 dark:text-indigo-400" onClick={onView}>
            {t("chat:screen.view")}
          </button>
        </>
      )}
    </div>
  );
}

