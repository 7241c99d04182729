// The side pane beside the conversation: its tab strip, the expand and close controls, the
// resize handle on its left edge (drag, or the arrow keys in 16 px steps), and the open tab's
// view. In the compact layout it is a page over the conversation with a way back.
import { ArrowLeft, Files, FolderCog, Maximize2, Minimize2, X, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent, type PointerEvent } from "react";
import { conversationService } from "../agent/repo/shared";
import { sessionBinding, workspaceStore } from "../agent/workspaces/shared";
import { dirExists } from "../platform/native";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { RESIZE_STEP_PX } from "./layout";
import { FilesPane, type PaneRoot } from "./panes/files_pane";
import { WorkspacePane, type WorkspacePaneSource } from "./panes/workspace_pane";
import { BUILT_TABS, hideSidePane, persistSidePaneWidth, setSidePaneWidth, showSidePane, sidePane, toggleSidePaneExpand, type BuiltTab } from "./side_pane";

export interface PaneViewProps {
  conversationId: string;
  roots: readonly PaneRoot[] | null;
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

const VIEWS: Record<BuiltTab, { label: string; Icon: LucideIcon; View: ComponentType<PaneViewProps> }> = {
  files: { label: "shell:pane.tabs.files", Icon: Files, View: ({ roots }) => <FilesPane roots={roots} /> },
  workspace: { label: "shell:pane.tabs.workspace", Icon: FolderCog, View: ({ conversationId }) => <WorkspacePane conversationId={conversationId} source={workspaceSource} /> },
};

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
}

export function SidePane({ conversationId, compact, width = 0, maxWidth = 0, roots: given }: SidePaneProps) {
  const tab = useStore(sidePane, (s) => s.tab) ?? BUILT_TABS[0];
  const expanded = useStore(sidePane, (s) => s.beforeExpand !== null);
  const resolved = useConversationRoots(conversationId, given === undefined ? boundWorkspace : null);
  const roots = given === undefined ? resolved : given;
  const { View } = VIEWS[tab];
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
          {BUILT_TABS.map((id) => {
            const { label, Icon } = VIEWS[id];
            const active = id === tab;
            return (
              <button key={id} type="button" role="tab" aria-selected={active} data-pane-tab={id}
                className={`inline-flex h-7 min-w-0 items-center gap-1.5 rounded-md border-0 px-2 text-[13px] ${active ? "bg-zinc-500/12 font-medium text-zinc-900 dark:text-zinc-100" : "bg-transparent text-zinc-500 hover:bg-zinc-500/10 dark:text-zinc-400"}`}
                onClick={() => showSidePane(id, compact)}>
                <Icon size={14} aria-hidden className="shrink-0" />
                <span className="truncate">{t(label)}</span>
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
        <View conversationId={conversationId} roots={roots} />
      </div>
    </aside>
  );
}
