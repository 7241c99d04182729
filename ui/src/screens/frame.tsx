// The desktop application frame: the title bar drawn by the interface (drag region, window
// controls) and the navigation rail with its two groups and the new-chat button.
import { useRef, type PointerEvent, type ReactNode } from "react";
import { t } from "../i18n";
import { platform } from "../platform/adapter";
import { navigate } from "../router/router";
import { activeSection, RAIL_BOTTOM, RAIL_TOP } from "../router/routes";

const LABELS: Record<string, string> = {
  "/chat": "common:nav.chat", "/agents": "common:nav.agents", "/skills": "common:nav.skills", "/mcp": "common:nav.mcp",
  "/hooks": "common:nav.hooks", "/tasks": "common:nav.tasks", "/settings": "common:nav.settings",
};
export const DRAG_THRESHOLD_PX = 3;

function windowCommand(name: string): void {
  if (platform().kind !== "native") return;
  platform().native(`plugin:window|${name}`).catch((err) => console.warn(`[titlebar] ${name} failed`, err));
}

export function TitleBar() {
  const start = useRef<{ x: number; y: number; dragging: boolean } | null>(null);
  const down = (e: PointerEvent) => {
    if (e.button === 0) start.current = { x: e.clientX, y: e.clientY, dragging: false };
  };
  const move = (e: PointerEvent) => {
    const s = start.current;
    if (!s || s.dragging || !(e.buttons & 1)) return;
    if (Math.hypot(e.clientX - s.x, e.clientY - s.y) > DRAG_THRESHOLD_PX) {
      s.dragging = true;
      windowCommand("start_dragging");
    }
  };
  return (
    <header className="titlebar" data-boundary="titlebar">
      <div className="titlebar-drag" onPointerDown={down} onPointerMove={move} onPointerUp={() => (start.current = null)}
        onDoubleClick={() => windowCommand("toggle_maximize")}>
        Vek Agent
      </div>
      <div className="titlebar-controls">
        <button type="button" aria-label={t("common:nav.minimize")} onClick={() => windowCommand("minimize")}>–</button>
        <button type="button" aria-label={t("common:nav.maximize")} onClick={() => windowCommand("toggle_maximize")}>□</button>
        <button type="button" aria-label={t("common:nav.close")} onClick={() => windowCommand("close")}>×</button>
      </div>
    </header>
  );
}

function RailItem({ path, active }: { path: string; active: boolean }) {
  const label = t(LABELS[path]);
  return (
    <button type="button" className={active ? "rail-item active" : "rail-item"} aria-current={active ? "page" : undefined}
      aria-label={t("common:nav.navigate", { label })} title={label} data-rail={path} onClick={() => navigate(path)}>
      {label}
    </button>
  );
}

export function Frame({ path, children }: { path: string; children: ReactNode }) {
  const section = activeSection(path);
  return (
    <div className="frame" data-frame="desktop">
      <nav className="rail" aria-label="rail">
        <button type="button" className="rail-new" id="rail-new-chat" onClick={() => navigate("/chat")}>
          {t("common:nav.newChat")}
        </button>
        <div className="rail-group">{RAIL_TOP.map((p) => <RailItem key={p} path={p} active={section === p} />)}</div>
        <div className="rail-group rail-bottom">{RAIL_BOTTOM.map((p) => <RailItem key={p} path={p} active={section === p} />)}</div>
      </nav>
      <section className="frame-main">{children}</section>
    </div>
  );
}
