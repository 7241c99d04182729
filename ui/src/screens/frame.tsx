// The desktop application frame: the navigation rail (56 px), the page's context panel
// (275 px by default, 240-520 px and never more than leaves the page 320 px; an overlay with a
// dimming backdrop when the page would keep less than 300 px) and the page column; the panel's
// width is kept in the layout state; the frame's keyboard shortcuts live as long as it is mounted.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { clampPanelWidth, followStoredLayout, frameState, panelMode, RAIL_WIDTH_PX, setContextPanelOpen } from "../frame/frame_state";
import { applyRailDecision, newChat, railClick } from "../frame/navigation";
import { PanelResizer } from "../frame/panel_resizer";
import { Rail } from "../frame/rail";
import { installFrameShortcuts } from "../frame/shortcuts";
import { t } from "../i18n";
import { useStore } from "../stores/store";

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

export function Frame({ path, contextPanel, children }: { path: string; contextPanel?: ReactNode; children: ReactNode }) {
  const { contextPanelOpen, contextPanelWidth } = useStore(frameState, (s) => s);
  const windowWidth = useWindowWidth();
  const mode = panelMode(windowWidth, contextPanelWidth);
  const width = clampPanelWidth(contextPanelWidth, windowWidth);
  useEffect(() => installFrameShortcuts(), []);
  useEffect(() => followStoredLayout(), []);
  // Over the page the panel is a drawer: going somewhere (a conversation picked in it) closes it.
  const shownPath = useRef(path);
  useEffect(() => {
    if (shownPath.current === path) return;
    shownPath.current = path;
    if (mode === "overlay" && frameState.get().contextPanelOpen) setContextPanelOpen(false);
  }, [path, mode]);

  const onSelect = (target: string) =>
    applyRailDecision(railClick(target, { path, hasContextPanel: !!contextPanel, panelOpen: contextPanelOpen, overlay: mode === "overlay" }));
  const showPanel = !!contextPanel && contextPanelOpen;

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
    </div>
  );
}
