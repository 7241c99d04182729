// The conversation header: the title, the workspace chip and the conversation menu (the
// sidebar's actions on it, and export as Markdown or JSON into its workspace).
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { ArrowLeft, Check, FileDiff, FileJson, FileText, Files, Folder, FolderCog, LayoutDashboard, MoreHorizontal, Palette, SquareTerminal, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { ChatMessage } from "../agent/chat/types";
import type { ConversationRow } from "../agent/repo/types";
import type { Workspace, WorkspacesDocument } from "../agent/workspaces/types";
import { t } from "../i18n";
import { nativeCommand } from "../platform/native";
import { toaster } from "../util/toasts";
import { conversationJson, conversationMarkdown, exportPath, type ExportFormat } from "./conversation_export";
import { iconButton, menuContent, menuItem, SessionMenuItems, useSessionActions, type SessionActionsIndex } from "./session_actions";
import type { SidePaneTab } from "./layout";
import { showSidePane } from "./side_pane";
import { liveWorkspaces } from "./workspace_names";

export interface HeaderIndex extends SessionActionsIndex {
  subscribe(listener: () => void): () => void;
  snapshot(): ConversationRow[];
}

export interface HeaderWorkspaces {
  load(): Promise<WorkspacesDocument>;
  subscribe(listener: (doc: WorkspacesDocument) => void): () => void;
  setCurrentWorkspace(id: string): Promise<void>;
  // Asks the user for a first workspace (the workspace onboarding).
  requestWorkspace(): void;
  // Moves a conversation to a workspace, as the running engine follows it.
  moveConversation(conversationId: string, workspaceId: string): Promise<void>;
}

export interface ConversationHeaderProps {
  conversationId: string;
  index: HeaderIndex;
  workspaces: HeaderWorkspaces;
  messages: () => readonly ChatMessage[];
  running: boolean;
  onLeave: () => void;
  // The compact layout: a way back to the conversation list, and panes shown as pages.
  compact?: boolean;
  onBack?: () => void;
}

function useWorkspaces(store: HeaderWorkspaces): WorkspacesDocument | null {
  const [doc, setDoc] = useState<WorkspacesDocument | null>(null);
  useEffect(() => {
    let live = true;
    store.load().then((d) => live && setDoc(d), () => live && setDoc({ schemaVersion: 2, workspaces: [], currentId: "" } as unknown as WorkspacesDocument));
    const stop = store.subscribe((d) => setDoc(d));
    return () => {
      live = false;
      stop();
    };
  }, [store]);
  return doc;
}

async function exportConversation(row: ConversationRow, workspace: Workspace | undefined, messages: readonly ChatMessage[], format: ExportFormat) {
  const root = workspace?.roots[0]?.path;
  if (!root) return toaster.push("warn", t("shell:header.noWorkspace"));
  const conversation = { id: row.id, title: row.title, messages };
  const text = format === "md" ? conversationMarkdown(conversation, { user: t("shell:header.you"), assistant: t("shell:header.assistant") }) : conversationJson(conversation, Date.now());
  const path = exportPath(root, row.title, format);
  try {
    await nativeCommand("workspace_write_bytes", { path, contents: Array.from(new TextEncoder().encode(text)), roots: workspace.roots.map((r) => r.path) });
  } catch (err) {
    return toaster.push("danger", t("shell:header.exportFailed", { reason: err instanceof Error ? err.message : String(err) }));
  }
  const quietly = (work: Promise<unknown>) => void work.catch((err) => toaster.push("danger", err instanceof Error ? err.message : String(err)));
  toaster.push("ok", t("shell:header.exported"), {
    description: path,
    actions: [
      { label: t("shell:header.open"), onClick: () => quietly(nativeCommand("open_path", { path })) },
      { label: t("shell:header.reveal"), onClick: () => quietly(nativeCommand("reveal_path", { path })) },
    ],
  });
}

// The side pane's tabs in the menu's order: the review first, as the conversation's changes.
const PANE_ENTRIES: Array<[SidePaneTab, LucideIcon]> = [
  ["changes", FileDiff], ["files", Files], ["workspace", FolderCog], ["terminal", SquareTerminal], ["visual", Palette], ["board", LayoutDashboard],
];

export function ConversationHeader({ conversationId, index, workspaces, messages, running, onLeave, compact = false, onBack }: ConversationHeaderProps) {
  const rows = useSyncExternalStore((l) => index.subscribe(l), () => index.snapshot());
  const row = rows.find((r) => r.id === conversationId) ?? null;
  const doc = useWorkspaces(workspaces);
  const moves = useMemo(() => ({ live: doc ? liveWorkspaces(doc) : [], moveConversation: workspaces.moveConversation }), [doc, workspaces]);
  const { actions, dialogs } = useSessionActions(index, { running: () => running, selectedId: conversationId, onLeave, workspaces: moves });
  const bound = row ? doc?.workspaces.find((w) => w.id === row.workspaceId) : undefined;
  const title = row?.title.trim() || t("shell:header.newConversation");
  return (
    <header className={`${compact ? "-mx-3 px-2" : "-mx-6 px-6"} flex h-11 shrink-0 items-center gap-2 border-b border-zinc-200/70 dark:border-zinc-800`} data-testid="conversation-header">
      {onBack && (
        <button type="button" className={iconButton} aria-label={t("shell:header.back")} title={t("shell:header.back")} data-action="conversation-back" onClick={onBack}>
          <ArrowLeft size={16} />
        </button>
      )}
      <h1 className="m-0 min-w-0 truncate text-[14px] font-semibold" title={title} data-title="">{title}</h1>
      <WorkspaceChip doc={doc} row={row} bound={bound} workspaces={workspaces} />
      <div className="flex-1" />
      {row && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button type="button" className={iconButton} aria-label={t("shell:header.menu")} title={t("shell:header.menu")} data-action="conversation-menu">
              <MoreHorizontal size={16} />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className={menuContent} align="end" sideOffset={4}>
              <SessionMenuItems row={row} actions={actions} extra={
                <>
                  <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
                  {PANE_ENTRIES.map(([tab, Icon]) => (
                    <DropdownMenu.Item key={tab} className={menuItem} data-menu={`pane-${tab}`} onSelect={() => void showSidePane(tab, compact)}>
                      <Icon size={14} />{t(`shell:pane.tabs.${tab}`)}
                    </DropdownMenu.Item>
                  ))}
                  <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
                  <DropdownMenu.Item className={menuItem} data-menu="export-md" onSelect={() => void exportConversation(row, bound, messages(), "md")}>
                    <FileText size={14} />{t("shell:header.exportMarkdown")}
                  </DropdownMenu.Item>
                  <DropdownMenu.Item className={menuItem} data-menu="export-json" onSelect={() => void exportConversation(row, bound, messages(), "json")}>
                    <FileJson size={14} />{t("shell:header.exportJson")}
                  </DropdownMenu.Item>
                </>
              } />
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
      {dialogs}
    </header>
  );
}

const chipBase = "inline-flex max-w-56 shrink-0 items-center gap-1.5 rounded-full border px-2.5 py-0.5 text-[12px] outline-none focus-visible:ring-2 focus-visible:ring-indigo-500/60";
const chipTone = "border-zinc-200 text-zinc-600 hover:bg-zinc-500/10 dark:border-zinc-700 dark:text-zinc-300";
const chipWarn = "border-amber-300 text-amber-700 hover:bg-amber-500/10 dark:border-amber-500/40 dark:text-amber-300";

function directoriesOf(w: Workspace | undefined): string {
  return w ? w.roots.map((r) => r.path).join("\n") : "";
}

// The conversation's workspace: fixed once it is bound, else where the new conversation goes.
function WorkspaceChip({ doc, row, bound, workspaces }: { doc: WorkspacesDocument | null; row: ConversationRow | null; bound: Workspace | undefined; workspaces: HeaderWorkspaces }) {
  const live = doc?.workspaces.filter((w) => w.archivedAt === undefined) ?? [];
  const current = row ? bound : live.find((w) => w.id === doc?.currentId) ?? live[0];
  const label = !doc ? t("shell:chip.loading") : current ? current.name : row ? t("shell:chip.unassigned") : t("shell:chip.select");
  const tip = row
    ? [t("shell:chip.boundTip"), directoriesOf(bound)].filter(Boolean).join("\n")
    : current
      ? [t("shell:chip.newTip"), directoriesOf(current)].join("\n")
      : t("shell:chip.noneTip");
  const warn = doc !== null && !current && !row;
  if (warn) {
    return (
      <button type="button" className={`${chipBase} ${chipWarn}`} title={tip} data-testid="workspace-chip" onClick={() => workspaces.requestWorkspace()}>
        <Folder size={12} aria-hidden className="shrink-0" />
        <span className="truncate">{label}</span>
      </button>
    );
  }
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={`${chipBase} ${warn ? chipWarn : chipTone}`} title={tip} data-testid="workspace-chip" data-bound={row ? "" : undefined}>
          <Folder size={12} aria-hidden className="shrink-0" />
          <span className="truncate">{label}</span>
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className={menuContent + " max-w-80"} align="start" sideOffset={4}>
          {row ? (
            <div className="px-2 py-1.5">
              <p className="m-0 text-[11px] font-medium uppercase tracking-wide text-zinc-500">{t("shell:chip.thisWorkspace")}</p>
              <p className="m-0 mt-1 font-medium">{bound?.name ?? t("shell:chip.unassigned")}</p>
              <p className="m-0 mt-1 text-[12px] leading-5 text-zinc-500">{t("shell:chip.fixedNote")}</p>
            </div>
          ) : (
            <>
              <DropdownMenu.Label className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-zinc-500">{t("shell:chip.goesTo")}</DropdownMenu.Label>
              {live.map((w) => (
                <DropdownMenu.Item key={w.id} className={menuItem} data-workspace={w.id}
                  onSelect={() => void workspaces.setCurrentWorkspace(w.id).catch((err) => toaster.push("danger", err instanceof Error ? err.message : String(err)))}>
                  <Folder size={14} aria-hidden />
                  <span className="min-w-0 flex-1 truncate">{w.name}</span>
                  {w.roots.length > 1 && <span className="text-[11px] text-zinc-500">{t("shell:chip.directories", { count: w.roots.length })}</span>}
                  {w.id === current?.id && <Check size={14} aria-hidden />}
                </DropdownMenu.Item>
              ))}
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
