// The application frame. On the desktop: the navigation rail (56 px), the page's context panel
// (275 px by default, 240-520 px and never more than leaves the page 320 px; an overlay with a
// dimming backdrop when the page would keep less than 300 px, the side pane counted), the page
// column and, beside a conversation, the side pane. In the compact layout (a narrow window or a
// phone): no rail and no docked panel; a bar with the menu that opens the navigation drawer,
// the side pane as a page over the conversation, moves between pages animated, and in the
// code layout a swipe from the left edge that goes back. The frame's keyboard shortcuts live
// as long as it is mounted.
import { Menu, SquarePen, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { clampPanelWidth, followStoredLayout, frameState, RAIL_WIDTH_PX, setContextPanelOpen, type PanelMode } from "../frame/frame_state";
import { applyRailDecision, newChat, onQuickOpen, railClick } from "../frame/navigation";
import { PanelResizer } from "../frame/panel_resizer";
import { Rail } from "../frame/rail";
import { railIcon, railLabel } from "../frame/rail_items";
import { installFrameShortcuts } from "../frame/shortcuts";
import { t } from "../i18n";
import { navigate, router } from "../router/router";
import { activeSection, RAIL_BOTTOM, RAIL_TOP } from "../router/routes";
import { edgeBackAction, installEdgeSwipe } from "../shell/edge_swipe";
import { chatGeometry, sidePaneMaxWidth } from "../shell/layout";
import { RouteLayers } from "../shell/route_layers";
import { followSidePaneLayout, openSidePane, showSidePane, sidePane, tabOfPanel } from "../shell/side_pane";
import { NotificationBell } from "../shell/notification_bell";
import { SidePane } from "../shell/side_pane_view";
import { compactNow, useCompact, useWindowWidth } from "../shell/viewport";
import { settings } from "../stores/settings";
import { useStore } from "../stores/store";

export interface FrameProps {
  path: string;
  contextPanel?: ReactNode;
  // The conversation beside which the side pane opens (chat routes only).
  paneConversation?: string | null;
  // The route's `panel` parameter: the compact layout shows that tab as a page.
  panel?: string;
  // Pages that draw their own header in the compact layout (a conversation) leave out the bar.
  ownCompactHeader?: boolean;
  children: ReactNode;
}

export function Frame(props: FrameProps) {
  const { path, contextPanel, paneConversation, panel, ownCompactHeader, children } = props;
  const compact = useCompact();
  const paneRef = useRef(paneConversation);
  paneRef.current = paneConversation;
  useEffect(() => installFrameShortcuts(), []);
  useEffect(() => followStoredLayout(), []);
  useEffect(() => followSidePaneLayout(), []);
  // An address that names a pane (a link, a notification, a tool card) opens it on the desktop;
  // after the stored layout was taken, so that the address wins.
  useEffect(() => {
    const tab = tabOfPanel(panel);
    if (!compact && paneConversation && tab) openSidePane(tab);
  }, [panel, paneConversation, compact]);
  // Quick open (mod+P) beside a conversation shows its files.
  useEffect(() => onQuickOpen(() => void (paneRef.current && showSidePane("files", compactNow()))), []);

  const desktop = useDesktopGeometry(props, !compact);
  const [drawer, setDrawer] = useState(false);
  // Going anywhere, or leaving the compact layout, closes the drawer.
  useEffect(() => setDrawer(false), [path, compact]);
  const codeLayout = useStore(settings().store, (s) => s.visualTheme === "codex");
  useEffect(() => {
    if (!compact || !codeLayout) return;
    return installEdgeSwipe(document, () => true, () => edgeBack(() => setDrawer(true)));
  }, [compact, codeLayout]);
  const pageTab = compact && paneConversation ? tabOfPanel(panel) : null;
  const pagePane = pageTab !== null;

  // The page column keeps its place (and its state: an open dialog, a draft) when the window
  // crosses into or out of the compact layout; only what surrounds it changes.
  return (
    <div className={compact ? "frame compact" : "frame"} data-frame={compact ? "compact" : "desktop"}
      data-panel-mode={!compact && desktop.showPanel ? desktop.mode : undefined}>
      {compact
        ? !ownCompactHeader && <CompactBar key="bar" path={path} onMenu={() => setDrawer(true)} />
        : <DesktopLeft key="left" path={path} contextPanel={contextPanel} geometry={desktop} />}
      <section key="main" className="frame-main" inert={compact && (pagePane || drawer) ? true : undefined}>
        <RouteLayers path={path} animate={compact}>{children}</RouteLayers>
      </section>
      {!compact && desktop.showPane && desktop.paneWidth !== null && paneConversation && (
        <SidePane key="pane" conversationId={paneConversation} compact={false} width={desktop.paneWidth} maxWidth={desktop.paneMax} />
      )}
      {pagePane && paneConversation && <SidePane key="pane-page" conversationId={paneConversation} compact tab={pageTab} />}
      {compact && drawer && <CompactDrawer key="drawer" path={path} onClose={() => setDrawer(false)} />}
    </div>
  );
}

// What the edge swipe does where the user is: the drawer on the chat home, else one step back,
// else the chat home.
function edgeBack(openDrawer: () => void): void {
  const r = router();
  const action = edgeBackAction(r.store.get().location.path, r.currentIndex() > 0);
  if (action === "drawer") openDrawer();
  else if (action === "history") r.goBack();
  else navigate("/chat", { replace: true });
}

interface DesktopGeometry {
  showPanel: boolean;
  showPane: boolean;
  mode: PanelMode;
  panelWidth: number;
  paneWidth: number | null;
  paneMax: number;
  panelOpen: boolean;
}

// How the sidebar and the side pane share the desktop row, and the panel's drawer behaviour:
// going somewhere closes an overlaid panel; opening the pane where the sidebar would then lie
// over the page puts the sidebar away (the user can pull it out again).
function useDesktopGeometry({ path, contextPanel, paneConversation }: FrameProps, active: boolean): DesktopGeometry {
  const { contextPanelOpen, contextPanelWidth } = useStore(frameState, (s) => s);
  const pane = useStore(sidePane, (s) => s);
  const windowWidth = useWindowWidth();
  const showPanel = !!contextPanel && contextPanelOpen;
  const showPane = !!paneConversation && pane.open && pane.tab !== null;
  const panelWidth = clampPanelWidth(contextPanelWidth, windowWidth);
  const viewport = windowWidth - RAIL_WIDTH_PX;
  const geometry = chatGeometry(viewport, showPanel ? panelWidth : null, showPane ? pane.width : null);
  const mode: PanelMode = geometry.sidebarOverlay ? "overlay" : "docked";
  const shownPath = useRef(path);
  useEffect(() => {
    if (shownPath.current === path) return;
    shownPath.current = path;
    if (active && mode === "overlay" && frameState.get().contextPanelOpen) setContextPanelOpen(false);
  }, [path, mode, active]);
  const paneWasShown = useRef(showPane);
  useEffect(() => {
    if (active && showPane && !paneWasShown.current && mode === "overlay" && frameState.get().contextPanelOpen) setContextPanelOpen(false);
    paneWasShown.current = showPane;
  }, [showPane, mode, active]);
  return {
    showPanel, showPane, mode, panelWidth, panelOpen: contextPanelOpen,
    paneWidth: geometry.sidePane,
    paneMax: sidePaneMaxWidth(viewport, showPanel && mode === "docked" ? panelWidth : null),
  };
}

function DesktopLeft({ path, contextPanel, geometry: g }: { path: string; contextPanel?: ReactNode; geometry: DesktopGeometry }) {
  const onSelect = (target: string) =>
    applyRailDecision(railClick(target, { path, hasContextPanel: !!contextPanel, panelOpen: g.panelOpen, overlay: g.mode === "overlay" }));
  return (
    <>
      <div className="frame-rail" style={{ width: RAIL_WIDTH_PX, flex: `0 0 ${RAIL_WIDTH_PX}px` }}>
        <Rail path={path} onSelect={onSelect} onNewChat={() => newChat({ forceWelcome: true })} />
      </div>
      {g.showPanel && g.mode === "overlay" && (
        <div className="frame-backdrop" data-backdrop="" aria-label={t("common:frame.closePanel")} onClick={() => setContextPanelOpen(false)} />
      )}
      {g.showPanel && (
        <aside className={g.mode === "overlay" ? "context-panel overlay" : "context-panel"} data-context-panel={g.mode}
          style={{ width: g.panelWidth, flex: `0 0 ${g.panelWidth}px`, ...(g.mode === "overlay" ? { left: RAIL_WIDTH_PX } : {}) }}>
          {/* The content scrolls inside; the resize handle straddles the panel's edge outside it. */}
          <div className="context-panel-body">{contextPanel}</div>
          {g.mode === "docked" && <PanelResizer />}
        </aside>
      )}
    </>
  );
}

function CompactBar({ path, onMenu }: { path: string; onMenu: () => void }) {
  return (
    <header className="compact-bar" data-compact-bar="">
      <button type="button" className="compact-bar-button" aria-label={t("common:nav.menu")} title={t("common:nav.menu")} data-action="open-drawer" onClick={onMenu}>
        <Menu size={18} aria-hidden />
      </button>
      <span className="compact-bar-title">{railLabel(activeSection(path))}</span>
      <NotificationBell className="compact-bar-button relative" />
      <button type="button" className="compact-bar-button" aria-label={t("common:nav.newChat")} title={t("common:nav.newChat")} data-action="compact-new-chat"
        onClick={() => newChat({ forceWelcome: true })}>
        <SquarePen size={18} aria-hidden />
      </button>
    </header>
  );
}

function CompactDrawer({ path, onClose }: { path: string; onClose: () => void }) {
  const section = activeSection(path);
  const go = (target: string) => {
    onClose();
    navigate(target);
  };
  return (
    <>
      <div className="frame-backdrop" data-backdrop="" aria-label={t("common:frame.closePanel")} onClick={onClose} />
      <nav className="compact-drawer" data-drawer="" aria-label={t("common:nav.rail")}>
        <div className="compact-drawer-head">
          <span className="app-mark-small" aria-hidden>V</span>
          <span className="flex-1 font-semibold">Vek Agent</span>
          <button type="button" className="compact-bar-button" aria-label={t("common:frame.closePanel")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <button type="button" className="compact-drawer-item" data-drawer-item="new-chat" onClick={() => (onClose(), newChat({ forceWelcome: true }))}>
          <SquarePen size={16} aria-hidden />
          {t("common:nav.newChat")}
        </button>
        {[...RAIL_TOP, ...RAIL_BOTTOM].map((p) => {
          const Icon = railIcon(p)!;
          return (
            <button key={p} type="button" className={p === section ? "compact-drawer-item active" : "compact-drawer-item"} data-drawer-item={p}
              aria-current={p === section ? "page" : undefined} onClick={() => go(p)}>
              <Icon size={16} aria-hidden />
              {railLabel(p)}
            </button>
          );
        })}
      </nav>
    </>
  );
}
