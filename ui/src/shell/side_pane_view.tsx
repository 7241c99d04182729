// The side pane beside the conversation: its tab strip, the expand and close controls, the
// resize handle on its left edge (drag, or the arrow keys in 16 px steps), and the open tab's
// view. In the compact layout it is a page over the conversation with a way back, showing the
// tab its address names. The board view is not in this version; its tab says so rather than
// show anything made up.
import { ArrowLeft, FileDiff, Files, FolderCog, LayoutDashboard, Maximize2, Minimize2, Palette, SquareTerminal, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ComponentType, type KeyboardEvent, type PointerEvent } from "react";
import { conversationService } from "../agent/repo/shared";
import { sessionBinding, workspaceStore } from "../agent/workspaces/shared";
import { dirExists, pickWorkspaceDir } from "../platform/native";
import { t } from "../i18n";
import { navigate, router } from "../router/router";
import { isPanelFile, isPanelLine, type Search } from "../router/routes";
import { useStore } from "../stores/store";
import { RESIZE_STEP_PX, SIDE_PANE_TABS, type SidePaneTab } from "./layout";
import { FilesPane, type PaneRoot } from "./panes/files_pane";
import { ReviewPane } from "./panes/review_pane";
import { VisualPane } from "./panes/visual_pane";
import { TerminalPanel } from "./terminal/terminal_panel";
import { isRunId } from "./terminal_runs";
import { useCompact, useWindowWidth } from "./viewport";
import { openUserShellIn } from "./terminal/terminal_panel";
import { capabilities } from "../platform/capabilities";
import { WorkspacePane, type WorkspacePaneSource } from "./panes/workspace_pane";
import type { DirectorySource } from "./panes/workspace_dirs";
import { appReportSources } from "./panes/workspace_report_sources";
import { hideSidePane, persistSidePaneWidth, setSidePaneWidth, showSidePane, sidePane, TAB_PANELS, toggleSidePaneExpand } from "./side_pane";

export interface PaneViewProps {
  conversationId: string;
  roots: readonly PaneRoot[] | null;
  // The target the address names for this tab (a file, a terminal's run).
  target: Search;
}

// The Files tab shows the file its address names, and the address follows the file shown.
function FilesView({ roots, target }: PaneViewProps) {
  const file = typeof target.file === "string" && isPanelFile(target.file) ? target.file : null;
  const line = file !== null && isPanelLine(target.line) ? Number(target.line) : null;
  const follow = useCallback((path: string | null) => {
    const here = router().store.get().location;
    if (here.search.panel !== TAB_PANELS.files || here.search.file === (path ?? undefined)) return;
    const search = { ...here.search };
    // The line belonged to the file the address named, not to the one shown now.
    delete search.line;
    if (path !== null && isPanelFile(path)) search.file = path;
    else delete search.file;
    navigate(here.path, { search, replace: true });
  }, []);
  return <FilesPane roots={roots} file={file} line={line} onShowFile={follow} />;
}

const workspaceSource: WorkspacePaneSource = {
  load: () => workspaceStore().load(),
  subscribe: (listener) => workspaceStore().subscribe(listener),
  resolve: (id) => sessionBinding().resolveSessionWorkspace(id),
  effectiveSecurityOf: (id) => workspaceStore().effectiveSecurityOf(id),
  dirExists,
  sessionCount: (id) => conversationService().snapshot().filter((r) => r.workspaceId === id).length,
  setWorkspacePinned: (id, on) => workspaceStore().setWorkspacePinned(id, on),
  setCurrentWorkspace: (id) => workspaceStore().setCurrentWorkspace(id),
  setWorkspaceArchived: (id, on) => workspaceStore().setWorkspaceArchived(id, on),
};

const directorySource: DirectorySource = {
  pickDir: () => pickWorkspaceDir(),
  addRoot: (id, path) => workspaceStore().addWorkspaceRoot(id, path),
  removeRoot: (id, path) => workspaceStore().removeWorkspaceRoot(id, path),
  moveRoot: (id, path, direction) => workspaceStore().moveWorkspaceRoot(id, path, direction),
  renameRoot: (id, path, name) => workspaceStore().renameWorkspaceRoot(id, path, name),
  replaceFirstRoot: (id, path) => workspaceStore().replaceFirstRoot(id, path),
};

// A tab whose view this version lacks: what it is for, and that it is not here yet.
function NotHere({ tab, Icon }: { tab: SidePaneTab; Icon: LucideIcon }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center" data-pane-unavailable={tab}>
      <Icon size={28} className="text-zinc-400" aria-hidden />
      <p className="m-0 text-[14px] font-medium">{t(`shell:pane.unavailable.${tab}.title`)}</p>
      <p className="m-0 max-w-xs text-[13px] leading-5 text-zinc-500 dark:text-zinc-400">{t(`shell:pane.unavailable.${tab}.body`)}</p>
    </div>
  );
}

// The Terminal tab: every terminal of the conversation, showing the run its address names (a
// tool card's "Open in terminal") first.
function TerminalView({ conversationId, roots, target }: PaneViewProps) {
  const runId = isRunId(target.terminal) ? target.terminal : null;
  return <TerminalPanel conversationId={conversationId} target={runId} cwd={roots?.[0]?.path ?? null} />;
}

// The Review tab shows the conversation's changes, at the file its address names.
function ReviewView({ conversationId, roots, target }: PaneViewProps) {
  const file = typeof target.file === "string" && isPanelFile(target.file) ? target.file : null;
  return <ReviewPane conversationId={conversationId} roots={roots} file={file} />;
}

// The Workspace tab; its Git section opens the review pane and a login shell in a directory.
function WorkspaceView({ conversationId }: PaneViewProps) {
  const compact = useCompact();
  const openTerminal = useCallback((root: string) => {
    void openUserShellIn(conversationId, root).then(() => showSidePane("terminal", compact));
  }, [conversationId, compact]);
  return (
    <WorkspacePane conversationId={conversationId} source={workspaceSource} showGit={capabilities().canRunShell} dirs={directorySource} report={appReportSources}
      onReview={() => showSidePane("changes", compact)} onOpenTerminal={openTerminal} />
  );
}

function VisualView({ conversationId, roots }: PaneViewProps) {
  return <VisualPane conversationId={conversationId} roots={roots} />;
}

const VIEWS: Record<SidePaneTab, { label: string; Icon: LucideIcon; View: ComponentType<PaneViewProps> }> = {
  files: { label: "shell:pane.tabs.files", Icon: Files, View: FilesView },
  changes: { label: "shell:pane.tabs.changes", Icon: FileDiff, View: ReviewView },
  terminal: { label: "shell:pane.tabs.terminal", Icon: SquareTerminal, View: TerminalView },
  workspace: { label: "shell:pane.tabs.workspace", Icon: FolderCog, View: WorkspaceView },
  visual: { label: "shell:pane.tabs.visual", Icon: Palette, View: VisualView },
  board: { label: "shell:pane.tabs.board", Icon: LayoutDashboard, View: () => <NotHere tab="board" Icon={LayoutDashboard} /> },
};

const NO_TARGET: Search = {};

// Below this width only the open tab keeps its name; the others are icons with a tooltip.
const ALL_LABELS_MIN_PX = 600;

// The directories of the conversation's workspace (its binding, else where it would go);
// null while they load, empty when it has none.
type ResolveWorkspace = (id: string) => Promise<{ roots: Array<{ path: string; name?: string }> } | undefined>;
const boundWorkspace: ResolveWorkspace = (id) => sessionBinding().resolveSessionWorkspace(id);

export function useConversationRoots(conversationId: string, resolve: ResolveWorkspace | null = boundWorkspace): readonly PaneRoot[] | null {
  const [roots, setRoots] = useState<readonly PaneRoot[] | null>(null);
  useEffect(() => {
    if (!resolve) return;
    let live = true;
    setRoots(null);
    resolve(conversationId).then(
      (ws) => live && setRoots(ws ? ws.roots.map((r) => ({ path: r.path, name: r.name })) : []),
      () => live && setRoots([]),
    );
    return () => {
      live = false;
    };
  }, [conversationId, resolve]);
  return roots;
}

const controlClass =
  "inline-flex size-7 shrink-0 items-center justify-center rounded-md border-0 bg-transparent text-zinc-500 hover:bg-zinc-500/12 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100";

function PaneResizer({ width }: { width: number }) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    drag.current = { x: e.clientX, width };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.documentElement.dataset.resizing = "";
  };
  // The handle sits on the pane's left edge: moving it left widens the pane.
  const onMove = (e: PointerEvent) => {
    if (drag.current) setSidePaneWidth(drag.current.width - (e.clientX - drag.current.x), false);
  };
  const onUp = () => {
    if (drag.current) persistSidePaneWidth();
    drag.current = null;
    delete document.documentElement.dataset.resizing;
  };
  const onKey = (e: KeyboardEvent) => {
    const step = e.key === "ArrowLeft" ? RESIZE_STEP_PX : e.key === "ArrowRight" ? -RESIZE_STEP_PX : 0;
    if (!step) return;
    e.preventDefault();
    setSidePaneWidth(width + step);
  };
  return (
    <div className="side-pane-resizer" role="separator" aria-orientation="vertical" aria-label={t("shell:pane.resize")} tabIndex={0} data-pane-resizer=""
      onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onKeyDown={onKey} />
  );
}

export interface SidePaneProps {
  conversationId: string;
  compact: boolean;
  // The width it takes on the desktop, and the largest it may take (the expand control's).
  width?: number;
  maxWidth?: number;
  roots?: readonly PaneRoot[] | null;
  // The tab the compact page's address names; the docked pane shows the stored one.
  tab?: SidePaneTab | null;
}

export function SidePane({ conversationId, compact, width = 0, maxWidth = 0, roots: given, tab: named = null }: SidePaneProps) {
  const stored = useStore(sidePane, (s) => s.tab);
  const tab = (compact ? named : null) ?? stored ?? SIDE_PANE_TABS[0];
  const windowWidth = useWindowWidth();
  const roomy = (compact ? windowWidth : width) >= ALL_LABELS_MIN_PX;
  const expanded = useStore(sidePane, (s) => s.beforeExpand !== null);
  const resolved = useConversationRoots(conversationId, given === undefined ? boundWorkspace : null);
  const roots = given === undefined ? resolved : given;
  const { View } = VIEWS[tab];
  const search = useStore(router().store, (s) => s.location.search);
  const target = search.panel === TAB_PANELS[tab] ? search : NO_TARGET;
  return (
    <aside className={compact ? "side-pane compact" : "side-pane"} data-side-pane={compact ? "page" : "docked"} data-tab={tab}
      style={compact ? undefined : { width, flex: `0 0 ${width}px` }} aria-label={t(VIEWS[tab].label)}>
      {!compact && <PaneResizer width={width} />}
      <div className="flex h-11 shrink-0 items-center gap-1 border-b border-zinc-200/70 px-2 dark:border-zinc-800">
        {compact && (
          <button type="button" className={controlClass} title={t("shell:pane.back")} aria-label={t("shell:pane.back")} data-action="pane-back" onClick={() => hideSidePane(true)}>
            <ArrowLeft size={16} aria-hidden />
          </button>
        )}
        <div className="flex min-w-0 flex-1 items-center gap-0.5" role="tablist">
          {SIDE_PANE_TABS.map((id) => {
            const { label, Icon } = VIEWS[id];
            const active = id === tab;
            const named = active || roomy;
            return (
              <button key={id} type="button" role="tab" aria-selected={active} data-pane-tab={id} title={t(label)} aria-label={t(label)}
                className={`inline-flex h-7 items-center gap-1.5 rounded-md border-0 px-2 text-[13px] ${named ? "min-w-0" : "shrink-0"} ${active ? "bg-zinc-500/12 font-medium text-zinc-900 dark:text-zinc-100" : "bg-transparent text-zinc-500 hover:bg-zinc-500/10 dark:text-zinc-400"}`}
                onClick={() => (compact && active ? undefined : showSidePane(id, compact))}>
                <Icon size={14} aria-hidden className="shrink-0" />
                {named && <span className="truncate">{t(label)}</span>}
              </button>
            );
          })}
        </div>
        {!compact && (
          <button type="button" className={controlClass} data-action="pane-expand" aria-pressed={expanded}
            title={t(expanded ? "shell:pane.restoreWidth" : "shell:pane.expand")} aria-label={t(expanded ? "shell:pane.restoreWidth" : "shell:pane.expand")}
            onClick={() => toggleSidePaneExpand(maxWidth)}>
            {expanded ? <Minimize2 size={14} aria-hidden /> : <Maximize2 size={14} aria-hidden />}
          </button>
        )}
        {!compact && (
          <button type="button" className={controlClass} title={t("common:frame.closePanel")} aria-label={t("common:frame.closePanel")} data-action="pane-close" onClick={() => hideSidePane(false)}>
            <X size={15} aria-hidden />
          </button>
        )}
      </div>
      <div className="min-h-0 flex-1" data-pane-body={tab}>
        <View conversationId={conversationId} roots={roots} target={target} />
      </div>
    </aside>
  );
}
