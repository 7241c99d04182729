// The actions of a message: the footer of a finished answer (copy, quote, feedback,
// regenerate, a menu with saving images and deleting the exchange, the usage chip), the
// answer's context menu, and the actions of a question (copy, edit and ask again, rewind).
import "./message.css";
import * as ContextMenu from "@radix-ui/react-context-menu";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Copy, ImageDown, MoreHorizontal, PencilLine, Quote, RotateCcw, ThumbsDown, ThumbsUp, Trash2, Undo2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { ChatMessage } from "../agent/chat/types";
import { t } from "../i18n";
import { createStore, useStore } from "../stores/store";
import { tryWriteClipboardText } from "../util/clipboard";
import { toaster } from "../util/toasts";
import { IconButton } from "./buttons";
import type { ResumeHandlers } from "./end_cards";
import { imagesOfAnswer, saveMessageImages, type SaveImagesDeps } from "./save_images";

export type Feedback = "good" | "bad";

// Answers whose rating was sent, by message key: pressing a thumb only opens the feedback
// dialog, and the answer shows as rated once that feedback went out.
const answerRatings = createStore<Record<string, Feedback>>({});
export const markAnswerRated = (key: string, kind: Feedback) => answerRatings.set({ [key]: kind });

// The actions the conversation screen hands in.
export interface MessageActions extends ResumeHandlers {
  edit?: (message: ChatMessage) => void;
  rewind?: (message: ChatMessage) => void;
  rewindCount?: (message: ChatMessage) => number;
  remove?: (message: ChatMessage) => void;
  quote?: (text: string) => void;
  feedback?: (message: ChatMessage, kind: Feedback) => void;
  hydrateTool?: (message: ChatMessage, toolId: string) => void;
}

export interface AssistantMenuEntry {
  id: "copySelection" | "copyWhole" | "quote" | "regenerate" | "saveImages" | "delete";
  label: string;
}

// The entries of an answer's context menu, in order; the footer's menu holds the last two.
export function assistantMenuEntries(opts: { selection: string; isLast: boolean; imageCount: number; canRemove: boolean; canRetry: boolean }): AssistantMenuEntry[] {
  const entries: AssistantMenuEntry[] = [];
  if (opts.selection) entries.push({ id: "copySelection", label: t("message:menu.copySelection") });
  entries.push({ id: "copyWhole", label: t("message:menu.copyWhole") }, { id: "quote", label: t("message:menu.quote") });
  if (opts.isLast && opts.canRetry) entries.push({ id: "regenerate", label: t("message:menu.regenerate") });
  entries.push(...moreEntries(opts.imageCount, opts.canRemove));
  return entries;
}

function moreEntries(imageCount: number, canRemove: boolean): AssistantMenuEntry[] {
  const entries: AssistantMenuEntry[] = [];
  if (imageCount === 1) entries.push({ id: "saveImages", label: t("message:footer.saveImage") });
  if (imageCount > 1) entries.push({ id: "saveImages", label: t("message:footer.saveImages", { count: imageCount }) });
  if (canRemove) entries.push({ id: "delete", label: t("message:footer.deleteExchange") });
  return entries;
}

async function copyText(text: string): Promise<void> {
  if (await tryWriteClipboardText(text)) toaster.push("ok", t("message:copied"));
}

export async function saveAnswerImages(message: ChatMessage, workspaceRoot: string | null, deps?: SaveImagesDeps): Promise<void> {
  if (!workspaceRoot) {
    toaster.push("warn", t("message:save.needWorkspace"));
    return;
  }
  try {
    const result = await saveMessageImages(imagesOfAnswer(message.content), message.timestamp, workspaceRoot, deps);
    if (result.ok) toaster.push("ok", t("message:save.saved", { count: result.count }), { description: result.lastPath });
  } catch (err) {
    const detail = err instanceof Error ? err.message : String(err ?? "");
    toaster.push("danger", t("message:save.failed"), detail ? { description: detail } : {});
  }
}

interface AnswerProps {
  message: ChatMessage;
  isLast: boolean;
  actions: MessageActions;
  workspaceRoot?: string | null;
  // The cited sources (Part of turn rendering) and the usage chip (usage panel).
  sources?: ReactNode;
  usageChip?: ReactNode;
  saveDeps?: SaveImagesDeps;
}

function entryRunner(props: AnswerProps) {
  const { message, actions, workspaceRoot, saveDeps } = props;
  return (id: AssistantMenuEntry["id"], selection = "") => {
    if (id === "copySelection") void copyText(selection);
    if (id === "copyWhole") void copyText(message.content);
    if (id === "quote") actions.quote?.(message.content);
    if (id === "regenerate") actions.retry?.(message);
    if (id === "saveImages") void saveAnswerImages(message, workspaceRoot ?? null, saveDeps);
    if (id === "delete") actions.remove?.(message);
  };
}

export function AssistantFooter(props: AnswerProps) {
  const { message, isLast, actions, sources, usageChip } = props;
  const given = useStore(answerRatings, (s) => s[message.key] ?? null);
  const runEntry = entryRunner(props);
  if (message.status !== "done" && message.status !== "error") return null;
  const more = moreEntries(imagesOfAnswer(message.content).length, Boolean(actions.remove));
  const give = (kind: Feedback) => actions.feedback?.(message, kind);
  return (
    <div className="mt-2 flex flex-col gap-1" data-message-footer="">
      {sources}
      <div className="flex items-center gap-0.5 text-zinc-500">
        <IconButton label={t("message:footer.copyAnswer")} data-action="copy-answer" onClick={() => void copyText(message.content)}>
          <Copy size={15} aria-hidden />
        </IconButton>
        {actions.quote && (
          <IconButton label={t("message:footer.quote")} data-action="quote" onClick={() => actions.quote?.(message.content)}>
            <Quote size={15} aria-hidden />
          </IconButton>
        )}
        <IconButton label={t(given === "good" ? "message:footer.goodPressed" : "message:footer.good")} pressed={given === "good"} data-action="good" onClick={() => give("good")}>
          <ThumbsUp size={15} aria-hidden />
        </IconButton>
        <IconButton label={t(given === "bad" ? "message:footer.badPressed" : "message:footer.bad")} pressed={given === "bad"} data-action="bad" onClick={() => give("bad")}>
          <ThumbsDown size={15} aria-hidden />
        </IconButton>
        {isLast && actions.retry && (
          <IconButton label={t("message:footer.regenerate")} data-action="regenerate" onClick={() => actions.retry?.(message)}>
            <RotateCcw size={15} aria-hidden />
          </IconButton>
        )}
        {more.length > 0 && (
          <DropdownMenu.Root modal={false}>
            <DropdownMenu.Trigger asChild>
              <IconButton label={t("message:footer.more")} data-action="more">
                <MoreHorizontal size={15} aria-hidden />
              </IconButton>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content align="start" sideOffset={4} className="msg-menu">
                {more.map((entry) => (
                  <DropdownMenu.Item key={entry.id} className="msg-menu-item" data-danger={entry.id === "delete" ? "" : undefined} onSelect={() => runEntry(entry.id)}>
                    {entry.id === "delete" ? <Trash2 size={14} aria-hidden /> : <ImageDown size={14} aria-hidden />}
                    {entry.label}
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        )}
        {usageChip && <span className="ml-1">{usageChip}</span>}
      </div>
    </div>
  );
}

function selectionIn(element: Element | null): string {
  const selection = typeof window !== "undefined" ? window.getSelection() : null;
  if (!selection || selection.isCollapsed || !element) return "";
  const node = selection.anchorNode;
  return node && element.contains(node) ? selection.toString() : "";
}

// Wraps an answer so that a right click offers the answer's entries.
export function AssistantContextMenu(props: AnswerProps & { children: ReactNode }) {
  const { message, isLast, actions, children } = props;
  const [selection, setSelection] = useState("");
  const runEntry = entryRunner(props);
  const entries = assistantMenuEntries({
    selection,
    isLast,
    imageCount: imagesOfAnswer(message.content).length,
    canRemove: Boolean(actions.remove),
    canRetry: Boolean(actions.retry),
  });
  return (
    <ContextMenu.Root onOpenChange={(open) => open || setSelection("")}>
      <ContextMenu.Trigger asChild onContextMenu={(e) => setSelection(selectionIn(e.currentTarget as Element))}>
        <div>{children}</div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="msg-menu">
          {entries.map((entry) => (
            <ContextMenu.Item key={entry.id} className="msg-menu-item" data-danger={entry.id === "delete" ? "" : undefined} onSelect={() => runEntry(entry.id, selection)}>
              {entry.label}
            </ContextMenu.Item>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export function UserMessageActions({ message, ready, running, actions }: { message: ChatMessage; ready: boolean; running: boolean; actions: MessageActions }) {
  return (
    <div className="flex items-center justify-end gap-0.5" data-user-actions="">
      <IconButton label={t("message:user.copyQuestion")} data-action="copy-question" onClick={() => void copyText(message.content)}>
        <Copy size={15} aria-hidden />
      </IconButton>
      {actions.edit && (
        <IconButton label={t("message:user.editKeeps")} data-action="edit" onClick={() => actions.edit?.(message)}>
          <PencilLine size={15} aria-hidden />
        </IconButton>
      )}
      {actions.rewind && ready && !running && (
        <IconButton label={t("message:user.rewind")} data-action="rewind" onClick={() => actions.rewind?.(message)}>
          <Undo2 size={15} aria-hidden />
        </IconButton>
      )}
    </div>
  );
}
