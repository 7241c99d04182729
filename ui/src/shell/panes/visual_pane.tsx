// The side pane's Visual tab: the pages the visualize tool drew in this conversation, the
// newest version unless an older one is chosen, in the visual stage. The page reads workspace
// files only inside the conversation's workspace; its links open in the user's browser and
// its file cards in the Files tab.
import { ChevronLeft, ChevronRight, Palette, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import type { ChatStore } from "../../agent/chat/chat_store";
import type { ChatMessage } from "../../agent/chat/types";
import { agentRuntime } from "../../boot/agent_handle";
import { useChatSelect } from "../../conversation/chat_hooks";
import { t } from "../../i18n";
import { workspaceFileSize, workspaceReadBytes, workspaceReadLines } from "../../platform/native";
import { isLocalCall } from "../../platform/native_call";
import { answerFileRequest, rewriteMediaRefs, themeSnapshot, visualDocId, type FileReader, type FileRequest, type PreviewTheme } from "../../preview/host";
import { VisualStage, type FileAction, type FrameError } from "../../preview/stage";
import { openExternalLink } from "../../util/clipboard";
import { showSidePane } from "../side_pane";
import { compactNow } from "../viewport";
import type { PaneRoot } from "./files_pane";
import { pageOf, visualVersions, type VisualVersion } from "./visual_versions";

const EMPTY: ChatMessage[] = [];

const nativeReader: FileReader = {
  realPath: async (path) => {
    const answer = (await workspaceReadLines(path, 1, 1)) as { realPath?: unknown };
    return typeof answer.realPath === "string" ? answer.realPath : null;
  },
  size: (path) => workspaceFileSize(path),
  readLines: (path, first, limit) => workspaceReadLines(path, first, limit) as Promise<{ content: string }>,
  readBytes: (path) => workspaceReadBytes(path),
};

function currentTheme(): PreviewTheme {
  return themeSnapshot(document.documentElement, { "file-more": t("visual:theme.fileMore") });
}

// The theme record, renewed when the interface switches between light and dark.
function usePreviewTheme(): PreviewTheme {
  const [theme, setTheme] = useState(currentTheme);
  useEffect(() => {
    const observer = new MutationObserver(() => {
      setTheme((before) => {
        const now = currentTheme();
        return JSON.stringify(now) === JSON.stringify(before) ? before : now;
      });
    });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "data-brand"] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

// The running engine's chat store once it is known; null while there is none.
function useRuntimeChat(enabled: boolean): ChatStore | null {
  const [chat, setChat] = useState<ChatStore | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void agentRuntime().then((r) => live && setChat(r?.chat ?? null));
    return () => {
      live = false;
    };
  }, [enabled]);
  return chat;
}

export interface VisualPaneProps {
  conversationId: string;
  roots: readonly PaneRoot[] | null;
  // The chat store to read; the running engine's when not given.
  chat?: ChatStore | null;
}

export function VisualPane({ conversationId, roots, chat: given }: VisualPaneProps) {
  const running = useRuntimeChat(given === undefined);
  const chat = given === undefined ? running : given;
  return chat ? <VisualPaneOf chat={chat} conversationId={conversationId} roots={roots} /> : <NoVisual />;
}

function NoVisual() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center" data-visual-empty="">
      <Palette size={28} className="text-zinc-400" aria-hidden />
      <p className="m-0 text-[14px] font-medium">{t("visual:panel.emptyTitle")}</p>
      <p className="m-0 max-w-xs text-[13px] leading-5 text-zinc-500 dark:text-zinc-400">{t("visual:panel.emptyBody")}</p>
    </div>
  );
}

const iconButton =
  "inline-flex size-6 items-center justify-center rounded-md border-0 bg-transparent text-zinc-500 hover:bg-zinc-500/12 disabled:opacity-40 dark:text-zinc-400";

function VisualPaneOf({ chat, conversationId, roots }: { chat: ChatStore; conversationId: string; roots: readonly PaneRoot[] | null }) {
  const messages = useChatSelect(chat, (s) => s.bySession[conversationId] ?? EMPTY);
  const versions = useMemo(() => visualVersions(messages), [messages]);
  const [pinned, setPinned] = useState<number | null>(null);
  const [errors, setErrors] = useState<Record<string, FrameError[]>>({});
  const [dismissed, setDismissed] = useState<string | null>(null);
  const theme = usePreviewTheme();
  const latest = versions[versions.length - 1];
  const shown: VisualVersion | undefined = (pinned !== null ? versions.find((v) => v.n === pinned) : undefined) ?? latest;
  // The same page keeps its frame while other messages of the conversation change.
  const shownId = shown?.callId;
  const shownHtml = shown?.html;
  const doc = useMemo(
    () => (shownId !== undefined && shownHtml !== undefined ? { id: visualDocId(conversationId, shownId), html: rewriteMediaRefs(shownHtml) } : null),
    [conversationId, shownId, shownHtml],
  );
  const rootPaths = useMemo(() => (roots ?? []).map((r) => r.path), [roots]);
  const onFileRequest = useCallback(
    (request: FileRequest) => answerFileRequest(request, new Set([request.path]), { roots: rootPaths, remote: !isLocalCall() }, nativeReader),
    [rootPaths],
  );
  const onError = useCallback((id: string, error: FrameError) => setErrors((all) => ({ ...all, [id]: [...(all[id] ?? []), error] })), []);
  const onFileAction = useCallback((action: FileAction) => {
    if (action.action === "open") showSidePane("files", compactNow(), { file: action.path });
  }, []);
  if (!shown || !doc) return <NoVisual />;
  const page = pageOf(versions, shown);
  const at = page.indexOf(shown);
  const go = (v: VisualVersion | undefined) => v && setPinned(v === latest ? null : v.n);
  const docErrors = errors[doc.id] ?? [];
  return (
    <div className="flex h-full min-h-0 flex-col" data-visual-pane="" data-version={shown.n}>
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-zinc-200/70 px-2 text-[13px] dark:border-zinc-800">
        <span className="min-w-0 flex-1 truncate font-medium" data-visual-title="">{shown.title}</span>
        <button type="button" className={iconButton} aria-label={t("visual:panel.previous")} title={t("visual:panel.previous")} disabled={at <= 0}
          onClick={() => go(page[at - 1])}>
          <ChevronLeft size={14} aria-hidden />
        </button>
        <span className="tabular-nums text-zinc-500" data-visual-version="">{t("visual:panel.version", { n: at + 1, total: page.length })}</span>
        <button type="button" className={iconButton} aria-label={t("visual:panel.next")} title={t("visual:panel.next")} disabled={at >= page.length - 1}
          onClick={() => go(page[at + 1])}>
          <ChevronRight size={14} aria-hidden />
        </button>
        {shown !== latest && (
          <button type="button" className="rounded-md border-0 bg-zinc-500/10 px-2 py-0.5 text-[12px]" data-action="visual-latest" onClick={() => setPinned(null)}>
            {t("visual:panel.backToLatest")}
          </button>
        )}
      </div>
      {docErrors.length > 0 && dismissed !== doc.id && (
        <div className="flex shrink-0 items-start gap-2 border-b border-amber-300/60 bg-amber-50 px-3 py-1.5 text-[12px] text-amber-900 dark:bg-amber-950/40 dark:text-amber-200" data-visual-errors={docErrors.length}>
          <span className="min-w-0 flex-1">{t("visual:panel.errors", { num: docErrors.length, first: docErrors[0]!.message })}</span>
          <button type="button" className={iconButton} aria-label={t("visual:panel.dismiss")} title={t("visual:panel.dismiss")} onClick={() => setDismissed(doc.id)}>
            <X size={12} aria-hidden />
          </button>
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        <VisualStage doc={doc} theme={theme} onError={onError} onOpenUrl={(url) => void openExternalLink(url)} onFileRequest={onFileRequest}
          onFileAction={onFileAction} texts={{ bridgeFailed: t("visual:stage.bridgeFailed") }} />
      </div>
    </div>
  );
}
