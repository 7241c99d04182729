// The application frame. On the desktop: the navigation rail (56 px), the page's context panel
// (275 px by default, 240-520 px and never more than leaves the page 320 px; an overlay with a
// dimming backdrop when the page would keep less than 300 px, the side pane counted), the page
// column and, beside a conversation, the side pane. In the compact layout (a narrow window or a
// phone): no rail and no docked panel; a bar with the menu that opens the navigation drawer,
// and the side pane as a page over the conversation. The frame's keyboard shortcuts live as
// long as it is mounted.
import { Menu, SquarePen, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { clampPanelWidth, followStoredLayout, frameState, RAIL_WIDTH_PX, setContextPanelOpen } from "../frame/frame_state";
import { applyRailDecision, newChat, onQuickOpen, railClick } from "../frame/navigation";
import { PanelResizer } from "../frame/panel_resizer";
import { Rail, railIcon, railLabel } from "../frame/rail";
import { installFrameShortcuts } from "../frame/shortcuts";
import { t } from "../i18n";
import { navigate } from "../router/router";
import { activeSection, RAIL_BOTTOM, RAIL_TOP } from "../router/routes";
import { chatGeometry, sidePaneMaxWidth } from "../shell/layout";
import { followSidePaneLayout, isBuiltTab, openSidePane, showSidePane, sidePane, tabOfPanel } from "../shell/side_pane";
import { NotificationBell } from "../shell/notification_bell";
import { SidePane } from "../shell/side_pane_view";
import { compactNow, useCompact, useWindowWidth } from "../shell/viewport";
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
  const compact = useCompact();
  const pane = useRef(props.paneConversation);
  pane.current = props.paneConversation;
  useEffect(() => installFrameShortcuts(), []);
  useEffect(() => followStoredLayout(), []);
  useEffect(() => followSidePaneLayout(), []);
  // An address that names a pane (a link, a notification, a tool card) opens it on the desktop;
  // after the stored layout was taken, so that the address wins.
  const { panel, paneConversation } = props;
  useEffect(() => {
    const tab = tabOfPanel(panel);
    if (!compact && paneConversation && tab) openSidePane(tab);
  }, [panel, paneConversation, compact]);
  // Quick open (mod+P) beside a conversation shows its files.
  useEffect(() => onQuickOpen(() => void (pane.current && showSidePane("files", compactNow()))), []);
  return compact ? <CompactFrame {...props} /> : <DesktopFrame {...props} />;
}

function DesktopFrame({ path, contextPanel, paneConversation, children }: FrameProps) {
  const { contextPanelOpen, contextPanelWidth } = useStore(frameState, (s) => s);
  const pane = useStore(sidePane, (s) => s);
  const windowWidth = useWindowWidth();
  const showPanel = !!contextPanel && contextPanelOpen;
  const showPane = !!paneConversation && pane.open && pane.tab !== null;
  const width = clampPanelWidth(contextPanelWidth, windowWidth);
  const viewport = windowWidth - RAIL_WIDTH_PX;
  const geometry = chatGeometry(viewport, showPanel ? width : null, showPane ? pane.width : null);
  const mode = geometry.sidebarOverlay ? "overlay" : "docked";
  // Over the page the panel is a drawer: going somewhere (a conversation picked in it) closes it.
  const shownPath = useRef(path);
  useEffect(() => {
    if (shownPath.current === path) return;
    shownPath.current = path;
    if (mode === "overlay" && frameState.get().contextPanelOpen) setContextPanelOpen(false);
  }, [path, mode]);

  // Opening the pane where the sidebar would then lie over the page closes the sidebar: it
  // stays a drawer the user can pull out again.
  const paneWasShown = useRef(showPane);
  useEffect(() => {
    if (showPane && !paneWasShown.current && mode === "overlay" && frameState.get().contextPanelOpen) setContextPanelOpen(false);
    paneWasShown.current = showPane;
  }, [showPane, mode]);

  const onSelect = (target: string) =>
    applyRailDecision(railClick(target, { path, hasContextPanel: !!contextPanel, panelOpen: contextPanelOpen, overlay: mode === "overlay" }));

  return (
    <div className="frame" data-frame="desktop" data-panel-mode={showPanel ? mode : undefined}>
      <div className="frame-rail" style={{ width: RAIL_WIDTH_PX, flex: `0 0 ${RAIL_WIDTH_PX}px` }}>
        <Rail path={path} onSelect={onSelect} onNewChat={() => newChat({ forceWelcome: true })} />
      </div>
      {showPanel && mode === "overlay" && (
        <div className="frame-backdrop" data-backdrop="" aria-label={t("common:frame.closePanel")} onClick={() => setContextPanelOpen(false)} />
      )}
      {showPanel && (
        <aside className={mode === "overlay" ? "context-panel overlay" : "context-panel"} data-context-panel={mode}
          style={{ width, flex: `0 0 ${width}px`, ...(mode === "overlay" ? { left: RAIL_WIDTH_PX } : {}) }}>
          {/* The content scrolls inside; the resize handle straddles the panel's edge outside it. */}
          <div className="context-panel-body">{contextPanel}</div>
          {mode === "docked" && <PanelResizer />}
        </aside>
      )}
      <section className="frame-main">{children}</section>
      {showPane && geometry.sidePane !== null && (
        <SidePane conversationId={paneConversation} compact={false} width={geometry.sidePane}
          maxWidth={sidePaneMaxWidth(viewport, showPanel && mode === "docked" ? width : null)} />
      )}
    </div>
  );
}

function CompactFrame({ path, paneConversation, panel, ownCompactHeader, children }: FrameProps) {
  const [drawer, setDrawer] = useState(false);
  // Going anywhere closes the drawer.
  useEffect(() => setDrawer(false), [path]);
  const paneTab = tabOfPanel(panel);
  const showPane = !!paneConversation && isBuiltTab(paneTab);
  const section = activeSection(path);
  const go = (target: string) => {
    setDrawer(false);
    navigate(target);
  };
  return (
    <div className="frame compact" data-frame="compact">
      {!ownCompactHeader && (
        <header className="compact-bar" data-compact-bar="">
          <button type="button" className="compact-bar-button" aria-label={t("common:nav.menu")} title={t("common:nav.menu")} data-action="open-drawer" onClick={() => setDrawer(true)}>
            <Menu size={18} aria-hidden />
          </button>
          <span className="compact-bar-title">{railLabel(section)}</span>
          <NotificationBell className="compact-bar-button relative" />
          <button type="button" className="compact-bar-button" aria-label={t("common:nav.newChat")} title={t("common:nav.newChat")} data-action="compact-new-chat"
            onClick={() => newChat({ forceWelcome: true })}>
            <SquarePen size={18} aria-hidden />
          </button>
        </header>
      )}
      <section className="frame-main" inert={showPane || drawer ? true : undefined}>{children}</section>
      {showPane && <SidePane conversationId={paneConversation} compact />}
      {drawer && (
        <>
          <div className="frame-backdrop" data-backdrop="" aria-label={t("common:frame.closePanel")} onClick={() => setDrawer(false)} />
          <nav className="compact-drawer" data-drawer="" aria-label={t("common:nav.rail")}>
            <div className="compact-drawer-head">
              <span className="app-mark-small" aria-hidden>V</span>
              <span className="flex-1 font-semibold">Vek Agent</span>
              <button type="button" className="compact-bar-button" aria-label={t("common:frame.closePanel")} onClick={() => setDrawer(false)}>
                <X size={16} aria-hidden />
              </button>
            </div>
            <button type="button" className="compact-drawer-item" data-drawer-item="new-chat" onClick={() => (setDrawer(false), newChat({ forceWelcome: true }))}>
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
      )}
    </div>
  );
}
