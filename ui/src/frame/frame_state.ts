// The desktop frame's own state and geometry: whether the context panel is open and how wide
// it is, when it overlays the page instead of pushing it, and the last conversation opened
// (what "New chat" without the force-welcome flag returns to).
import { createStore } from "../stores/store";

export const RAIL_WIDTH_PX = 56;
export const CONTEXT_PANEL_MIN_PX = 240;
export const CONTEXT_PANEL_MAX_PX = 480;
export const CONTEXT_PANEL_DEFAULT_PX = 356;
// Below this window width the panel always overlays; above it, it overlays only when the
// main column would become narrower than its minimum.
export const NARROW_WINDOW_PX = 860;
export const MAIN_COLUMN_MIN_PX = 420;

export interface FrameState {
  contextPanelOpen: boolean;
  contextPanelWidth: number;
  lastSessionId: string | null;
}

export const frameState = createStore<FrameState>({
  contextPanelOpen: true,
  contextPanelWidth: CONTEXT_PANEL_DEFAULT_PX,
  lastSessionId: null,
});

export function clampPanelWidth(width: number): number {
  if (!Number.isFinite(width)) return CONTEXT_PANEL_DEFAULT_PX;
  return Math.round(Math.min(CONTEXT_PANEL_MAX_PX, Math.max(CONTEXT_PANEL_MIN_PX, width)));
}

export type PanelMode = "docked" | "overlay";

export function panelMode(windowWidth: number, panelWidth: number): PanelMode {
  if (windowWidth < NARROW_WINDOW_PX) return "overlay";
  return windowWidth - RAIL_WIDTH_PX - clampPanelWidth(panelWidth) < MAIN_COLUMN_MIN_PX ? "overlay" : "docked";
}

export function toggleContextPanel(): void {
  frameState.set((s) => ({ contextPanelOpen: !s.contextPanelOpen }));
}

export function setContextPanelOpen(open: boolean): void {
  frameState.set({ contextPanelOpen: open });
}

export function setContextPanelWidth(width: number): void {
  frameState.set({ contextPanelWidth: clampPanelWidth(width) });
}

export function rememberSession(id: string | null): void {
  if (frameState.get().lastSessionId !== id) frameState.set({ lastSessionId: id });
}
