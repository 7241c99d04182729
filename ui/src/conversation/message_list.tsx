// The conversation's messages as a virtual list: only rows near the view are in the page, each
// row re-renders only when its own message changes, and the list follows new output while the
// reader stays at the bottom.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { ArrowDown } from "lucide-react";
import type { ChatStore } from "../agent/chat/chat_store";
import { t } from "../i18n";
import { messageByKey, useMessage } from "./chat_hooks";
import { COLUMN_PX, columnPx, estimateRowPx } from "./row_estimate";
import type { ConversationSlots, MessageActionHandlers } from "./slots";
import { AssistantTurn } from "./turn_view";
import { CompactionRow, isCompactionCommand } from "../message/compaction_row";

export const BOTTOM_SLACK_PX = 40;
export const FOLLOW_PAUSE_MS = 1500;
// The edge row's fixed height: the rows below it start there.
export const EDGE_ROW_PX = 40;
// Rows rendered beyond each side of the view, for the next wheel step.
export const OVERSCAN_ROWS = 2;
// The size assumed while the scroller reports none (not laid out yet, or no layout at all).
const FALLBACK_RECT = { width: 900, height: 800 };
const NAVIGATION_KEYS = new Set(["PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown"]);

export interface RowCallbacks {
  onCopy?: (text: string) => void;
  onRetry?: () => void;
  onContinue?: () => void;
  actions: MessageActionHandlers;
}

interface RowProps extends RowCallbacks {
  chat: ChatStore;
  conversationId: string;
  messageKey: string;
  slots: ConversationSlots;
  busy: boolean;
}

const MessageRow = memo(function MessageRow({ chat, conversationId, messageKey, slots, busy, actions, ...callbacks }: RowProps) {
  const message = useMessage(chat, conversationId, messageKey);
  if (!message) return null;
  // A compaction shows as one row: its command is not repeated as a user message.
  if (isCompactionCommand(message)) return null;
  if (message.role === "assistant" && isCompactionMessage(message.process)) return <CompactionRow message={message} />;
  if (message.role === "user") {
    return (
      <div className="flex flex-col items-end gap-1" data-testid="user-message">
        <slots.UserMessage conversationId={conversationId} message={message} text={message.content} streaming={false} />
        <slots.MessageActions conversationId={conversationId} message={message} busy={busy} actions={actions} />
      </div>
    );
  }
  return (
    <div className="space-y-1">
      <AssistantTurn conversationId={conversationId} message={message} slots={slots} {...callbacks} />
      <slots.MessageActions conversationId={conversationId} message={message} busy={busy} actions={actions} />
    </div>
  );
});

function isCompactionMessage(p: Record<string, unknown> | undefined): boolean {
  return !!p && (p.compactBoundary !== undefined || p.compactProgress !== undefined || p.compactSkipped !== undefined);
}

export interface MessageListProps extends RowCallbacks {
  chat: ChatStore;
  conversationId: string;
  keys: readonly string[];
  slots: ConversationSlots;
  busy: boolean;
  // The edge row above the first message (earlier messages), when there is one.
  edge?: ReactNode;
  // Changes when a new turn starts: the list scrolls so the newest user message is in view.
  turnSeq: number;
}

function isTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
}

export function MessageList({ chat, conversationId, keys, slots, busy, edge, turnSeq, ...callbacks }: MessageListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const pausedUntil = useRef(0);
  const [atBottom, setAtBottom] = useState(true);
  const hasEdge = edge !== undefined && edge !== null;
  const count = keys.length;
  // The text column's width, for the estimates of rows not measured yet. A change places no row
  // afresh by itself (that would move the rows in view); rows placed later use it.
  const column = useRef(COLUMN_PX);
  const getItemKey = useCallback((i: number) => keys[i]!, [keys]);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => estimateRowPx(messageByKey(chat.messages(conversationId), keys[i]!), column.current),
    overscan: OVERSCAN_ROWS,
    initialRect: FALLBACK_RECT,
    observeElementRect: (instance: Virtualizer<HTMLDivElement, Element>, report: (rect: { width: number; height: number }) => void) =>
      observeElementRect(instance, (rect) => {
        const shown = rect.height > 0 ? rect : FALLBACK_RECT;
        column.current = columnPx(shown.width);
        report(shown);
      }),
    // A row that reports no height (no layout yet) counts at the estimate, not as nothing.
    measureElement: (el, _entry, instance) => {
      const height = el.getBoundingClientRect().height;
      if (height > 0) return height;
      const index = Number((el as HTMLElement).dataset.index);
      return instance.options.estimateSize(Number.isInteger(index) ? index : 0);
    },
    // Jumps set the offset at once and announce it, so the range follows even where
    // Element.scrollTo is missing (jsdom) or scroll events arrive a frame later.
    scrollToFn: (offset, { adjustments = 0 }, instance) => {
      const el = instance.scrollElement;
      if (!el) return;
      el.scrollTop = offset + adjustments;
      el.dispatchEvent(new Event("scroll"));
    },
    // The edge row sits above the rows, outside the virtual range, at a fixed height.
    scrollMargin: hasEdge ? EDGE_ROW_PX : 0,
    getItemKey,
    // Earlier rows arriving above keep the rows in view where they are, and rows growing
    // while the view is at the end keep it at the end.
    anchorTo: "end",
    // The list opens at its end: the first render already holds the last rows.
    initialOffset: (instance) => Math.max(0, instance.getTotalSize() + instance.options.scrollMargin - (instance.scrollRect?.height ?? FALLBACK_RECT.height)),
  });

  const toBottom = useCallback(() => {
    if (count > 0) virtualizer.scrollToIndex(count - 1, { align: "end" });
  }, [count, virtualizer]);

  const onScroll = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    const bottom = el.scrollHeight - el.scrollTop - el.clientHeight <= BOTTOM_SLACK_PX;
    if (Date.now() < pausedUntil.current || bottom) pinned.current = bottom;
    setAtBottom(bottom);
  }, []);

  // A reader's own scrolling suspends following for a while.
  const pause = useCallback(() => {
    pausedUntil.current = Date.now() + FOLLOW_PAUSE_MS;
    pinned.current = false;
  }, []);

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onKey = (e: KeyboardEvent) => {
      if (NAVIGATION_KEYS.has(e.key) && !isTextField(e.target)) pause();
    };
    el.addEventListener("wheel", pause, { passive: true });
    el.addEventListener("touchmove", pause, { passive: true });
    el.addEventListener("pointerdown", pause);
    el.addEventListener("keydown", onKey);
    return () => {
      el.removeEventListener("wheel", pause);
      el.removeEventListener("touchmove", pause);
      el.removeEventListener("pointerdown", pause);
      el.removeEventListener("keydown", onKey);
    };
  }, [pause]);

  // Follows new output (and growing rows) while pinned to the bottom. Growth is followed by
  // setting the offset straight to the end: a jump to the last row re-checks its place on every
  // frame until the rows stop changing, and each check lays out the whole list, which a row
  // growing many times a second (a long answer streaming) never lets happen.
  const total = virtualizer.getTotalSize();
  const shownCount = useRef(count);
  useLayoutEffect(() => {
    const grew = shownCount.current === count;
    shownCount.current = count;
    if (!pinned.current) return;
    const el = scrollRef.current;
    if (grew && el) {
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event("scroll"));
    } else toBottom();
  }, [total, count, toBottom]);

  // A view that changes size (the window, the composer growing) stays at the bottom too.
  const toBottomRef = useRef(toBottom);
  toBottomRef.current = toBottom;
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      if (pinned.current) toBottomRef.current();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // A new turn pins the list again so the newest user message is in view.
  useLayoutEffect(() => {
    if (turnSeq === 0) return;
    pinned.current = true;
    toBottom();
  }, [turnSeq, toBottom]);

  const backToBottom = () => {
    pinned.current = true;
    pausedUntil.current = 0;
    toBottom();
    setAtBottom(true);
  };

  const items = virtualizer.getVirtualItems();
  return (
    <div className="relative min-h-0 flex-1">
      <div ref={scrollRef} className="h-full overflow-y-auto [overflow-anchor:none]" onScroll={onScroll} tabIndex={-1} data-testid="message-scroller">
        {hasEdge ? (
          <div className="mx-auto flex w-full max-w-3xl items-end justify-center px-4" style={{ height: EDGE_ROW_PX }}>
            {edge}
          </div>
        ) : null}
        <div className="relative mx-auto w-full max-w-3xl" style={{ height: total }}>
          <div className="absolute inset-x-0 top-0 px-4" style={{ transform: `translateY(${(items[0]?.start ?? 0) - virtualizer.options.scrollMargin}px)` }}>
            {items.map((item) => {
              const key = keys[item.index]!;
              return (
                <div key={item.key} data-index={item.index} ref={virtualizer.measureElement} className="py-3" data-message-key={key}>
                  <MessageRow chat={chat} conversationId={conversationId} messageKey={key} slots={slots} busy={busy} {...callbacks} />
                </div>
              );
            })}
          </div>
        </div>
      </div>
      {!atBottom ? (
        <button
          type="button"
          className="absolute bottom-3 left-1/2 inline-flex -translate-x-1/2 items-center gap-1 rounded-full border border-zinc-200 bg-white px-3 py-1 text-xs shadow-sm dark:border-zinc-700 dark:bg-zinc-800"
          onClick={backToBottom}
        >
          <ArrowDown size={13} /> {t("chat:screen.backToBottom")}
        </button>
      ) : null}
    </div>
  );
}
