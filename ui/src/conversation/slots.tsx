// The parts of the screen that other areas provide (message body, user message, message
// actions, approval and question cards, composer, empty page), passed in as components, with
// plain defaults: text is shown as text, never as markup.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ComponentType } from "react";
import type { Approvals, QueuedRequest, ShellApprovalRequest, ActionRequest, PendingQuestion } from "../agent/approvals";
import type { ChatMessage } from "../agent/chat/types";
import { t } from "../i18n";
import type { MidTurnMode } from "./actions";

export interface MessageBodyProps {
  conversationId: string;
  message: ChatMessage;
  text: string;
  streaming: boolean;
}

// What the message actions may ask of the screen.
export interface MessageActionHandlers {
  // Asks for confirmation, then rewinds to before this user message.
  rewind(userKey: string): void;
  // Puts the question into the composer, keeping the turn.
  editAndAsk(userKey: string): void;
  // Appends the text to the composer as a quote.
  quote(text: string): void;
  removePair(userKey: string): void;
  retry(): void;
  continueTurn(): void;
}

export interface MessageActionsProps {
  conversationId: string;
  message: ChatMessage;
  busy: boolean;
  actions: MessageActionHandlers;
}

export interface CardProps {
  conversationId: string;
}

export interface ComposerProps {
  conversationId: string;
  busy: boolean;
  stopping: boolean;
  // Text the screen puts into the composer (rewind, edit: replacing; quote: appended); `seq`
  // changes with each.
  prefill: { text: string; seq: number; append?: boolean } | null;
  notice: string | null;
  // The last reply failed because the conversation outgrew the model's window.
  tooLong: boolean;
  onSend(text: string, mode?: MidTurnMode): void;
  // "/compact" with its instructions: a compaction of the conversation, not a message.
  onCompact(instructions?: string): void;
  onStop(): void;
}

export interface EmptyPageProps {
  conversationId: string;
  onPrompt(text: string): void;
}

export interface ConversationSlots {
  MessageBody: ComponentType<MessageBodyProps>;
  UserMessage: ComponentType<MessageBodyProps>;
  MessageActions: ComponentType<MessageActionsProps>;
  ApprovalCard: ComponentType<CardProps>;
  QuestionCard: ComponentType<CardProps>;
  Composer: ComponentType<ComposerProps>;
  EmptyPage: ComponentType<EmptyPageProps>;
}

export function PlainMessageBody({ text }: MessageBodyProps) {
  return <div className="whitespace-pre-wrap break-words leading-relaxed" data-testid="plain-body">{text}</div>;
}

export function PlainUserMessage({ text }: MessageBodyProps) {
  return (
    <div className="ml-auto max-w-[80%] whitespace-pre-wrap break-words rounded-2xl bg-zinc-100 px-4 py-2 leading-relaxed dark:bg-zinc-800" data-testid="user-body">
      {text}
    </div>
  );
}

function NoActions() {
  return null;
}

export function PlainComposer({ busy, prefill, notice, onSend, onStop }: ComposerProps) {
  const [text, setText] = useState("");
  useEffect(() => {
    if (prefill) setText((current) => (prefill.append ? current + prefill.text : prefill.text));
  }, [prefill]);
  const submit = () => {
    if (!text.trim()) return;
    onSend(text);
    setText("");
  };
  return (
    <div className="space-y-1">
      {notice ? <div className="text-xs text-zinc-500" role="status">{notice}</div> : null}
      <div className="flex items-end gap-2 rounded-xl border border-zinc-300 bg-white p-2 dark:border-zinc-600 dark:bg-zinc-900">
        <textarea
          className="max-h-48 min-h-[2.5rem] flex-1 resize-none bg-transparent px-1 py-1 outline-none"
          aria-label={t("chat:screen.placeholder")}
          placeholder={t("chat:screen.placeholder")}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
        />
        {busy ? (
          <button type="button" className="rounded-lg bg-zinc-200 px-3 py-1.5 text-sm dark:bg-zinc-700" onClick={onStop}>
            {t("chat:screen.stop")}
          </button>
        ) : null}
        <button type="button" className="rounded-lg bg-indigo-600 px-3 py-1.5 text-sm text-white disabled:opacity-50" disabled={!text.trim()} onClick={submit}>
          {t("chat:screen.send")}
        </button>
      </div>
    </div>
  );
}

export function PlainEmptyPage() {
  return <div className="py-24 text-center text-lg text-zinc-500">{t("chat:screen.emptyTitle")}</div>;
}

// The queue's head, the same object for as long as the same request waits.
function useQueueHead<P>(queue: { snapshot(): QueuedRequest<P> | null; subscribe(l: (c: QueuedRequest<P> | null) => void): () => void } | undefined): QueuedRequest<P> | null {
  const cache = useRef<QueuedRequest<P> | null>(null);
  const subscribe = useCallback((cb: () => void) => queue?.subscribe(() => cb()) ?? (() => {}), [queue]);
  return useSyncExternalStore(subscribe, () => {
    const head = queue?.snapshot() ?? null;
    if (head?.id !== cache.current?.id) cache.current = head;
    return cache.current;
  });
}

// Approval cards over the approval queues of the running engine.
export function plainApprovalCard(approvals?: Approvals): ComponentType<CardProps> {
  return function PlainApprovalCard({ conversationId }: CardProps) {
    const shell = useQueueHead<ShellApprovalRequest>(approvals?.shellQueue);
    const action = useQueueHead<ActionRequest>(approvals?.actionQueue);
    const head = shell?.payload.sessionId === conversationId ? { id: shell.id, text: shell.payload.command, queue: approvals!.shellQueue } : action?.payload.sessionId === conversationId ? { id: action.id, text: action.payload.title, queue: approvals!.actionQueue } : null;
    if (!head) return null;
    return (
      <div className="space-y-2 rounded-xl border border-amber-300 bg-amber-50 p-3 text-sm dark:border-amber-700 dark:bg-amber-950/40" data-testid="approval-card">
        <pre className="whitespace-pre-wrap break-words font-mono text-xs">{head.text}</pre>
        <div className="flex gap-2">
          <button type="button" className="rounded-md bg-indigo-600 px-3 py-1 text-white" onClick={() => head.queue.approve(head.id)}>
            {t("chat:screen.approve")}
          </button>
          <button type="button" className="rounded-md bg-zinc-200 px-3 py-1 dark:bg-zinc-700" onClick={() => head.queue.reject(head.id)}>
            {t("chat:screen.reject")}
          </button>
        </div>
      </div>
    );
  };
}

export function plainQuestionCard(approvals?: Approvals): ComponentType<CardProps> {
  return function PlainQuestionCard({ conversationId }: CardProps) {
    const queue = approvals?.questions;
    const subscribe = useCallback((cb: () => void) => queue?.subscribe(() => cb()) ?? (() => {}), [queue]);
    const head = useSyncExternalStore<PendingQuestion | null>(subscribe, () => queue?.snapshot() ?? null);
    const [picked, setPicked] = useState<string[][]>([]);
    useEffect(() => setPicked([]), [head?.id]);
    if (!head || head.sessionId !== conversationId || !queue) return null;
    const choose = (qi: number, label: string, multi: boolean) => {
      const next = head.questions.map((_, i) => picked[i] ?? []);
      next[qi] = multi ? (next[qi]!.includes(label) ? next[qi]!.filter((l) => l !== label) : [...next[qi]!, label]) : [label];
      setPicked(next);
    };
    const complete = head.questions.every((_, i) => (picked[i]?.length ?? 0) > 0);
    return (
      <div className="space-y-3 rounded-xl border border-indigo-300 bg-indigo-50 p-3 text-sm dark:border-indigo-700 dark:bg-indigo-950/40" data-testid="question-card">
        {head.questions.map((q, qi) => (
          <div key={qi} className="space-y-1.5">
            <div className="font-medium">{q.question}</div>
            <div className="flex flex-wrap gap-1.5">
              {q.options.map((o) => (
                <button
                  key={o.label}
                  type="button"
                  aria-pressed={picked[qi]?.includes(o.label) ?? false}
                  className={`rounded-md border px-2 py-0.5 ${picked[qi]?.includes(o.label) ? "border-indigo-500 bg-indigo-100 dark:bg-indigo-900" : "border-zinc-300 dark:border-zinc-600"}`}
                  onClick={() => choose(qi, o.label, q.multiSelect)}
                >
                  {o.label}
                </button>
              ))}
            </div>
          </div>
        ))}
        <div className="flex gap-2">
          <button type="button" disabled={!complete} className="rounded-md bg-indigo-600 px-3 py-1 text-white disabled:opacity-50" onClick={() => queue.answer(picked, head.id)}>
            {t("chat:screen.answer")}
          </button>
          <button type="button" className="rounded-md bg-zinc-200 px-3 py-1 dark:bg-zinc-700" onClick={() => queue.answer(null, head.id)}>
            {t("chat:screen.skip")}
          </button>
        </div>
      </div>
    );
  };
}

export function defaultSlots(approvals?: Approvals): ConversationSlots {
  return {
    MessageBody: PlainMessageBody,
    UserMessage: PlainUserMessage,
    MessageActions: NoActions,
    ApprovalCard: plainApprovalCard(approvals),
    QuestionCard: plainQuestionCard(approvals),
    Composer: PlainComposer,
    EmptyPage: PlainEmptyPage,
  };
}
