// The desktop frame's own state and geometry: whether the context panel (the session sidebar
// on the chat pages) is open and how wide it is, when it overlays the page instead of pushing
// it, and the last conversation opened (what "New chat" without the force-welcome flag returns
// to). The widths follow the shell's layout rules; the rail counts as the window's own edge.
import { sanitizeLayout, SIDEBAR_DEFAULT_PX, SIDEBAR_MAX_PX, SIDEBAR_MIN_PX, sidebarMaxWidth, sidebarOverlays } from "../shell/layout";
import { settings } from "../stores/settings";
import { createStore } from "../stores/store";

export const RAIL_WIDTH_PX = 56;
export const CONTEXT_PANEL_MIN_PX = SIDEBAR_MIN_PX;
export const CONTEXT_PANEL_MAX_PX = SIDEBAR_MAX_PX;
export const CONTEXT_PANEL_DEFAULT_PX = SIDEBAR_DEFAULT_PX;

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

// The width shown: the stored width within 240-520 px and, given the window's width, at most
// what leaves the page 320 px.
export function clampPanelWidth(width: number, windowWidth?: number): number {
  if (!Number.isFinite(width)) return CONTEXT_PANEL_DEFAULT_PX;
  const max = windowWidth === undefined ? CONTEXT_PANEL_MAX_PX : sidebarMaxWidth(windowWidth - RAIL_WIDTH_PX);
  return Math.round(Math.min(max, Math.max(CONTEXT_PANEL_MIN_PX, width)));
}

export type PanelMode = "docked" | "overlay";

export function panelMode(windowWidth: number, panelWidth: number, sidePane: number | null = null): PanelMode {
  return sidebarOverlays(windowWidth - RAIL_WIDTH_PX, clampPanelWidth(panelWidth, windowWidth), sidePane) ? "overlay" : "docked";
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

// The layout state's key in the settings store.
export const LAYOUT_KEY = "codex";

export interface LayoutStore {
  get(): { layoutState: Record<string, Record<string, unknown>> };
  subscribe(listener: () => void): () => void;
  setLayoutState(key: string, partial: Record<string, unknown>): void;
}

let layout: LayoutStore | null = null;

function defaultLayoutStore(): LayoutStore {
  const s = settings();
  return { get: () => s.store.get(), subscribe: (l) => s.store.subscribe(() => l()), setLayoutState: (key, partial) => s.setLayoutState(key, partial) };
}

// Takes the panel's width from the stored layout state, now and whenever it changes there.
export function followStoredLayout(store: LayoutStore | null = defaultLayoutStore()): () => void {
  layout = store;
  if (!store) return () => {};
  const apply = () => {
    const width = sanitizeLayout(store.get().layoutState[LAYOUT_KEY]).sidebarWidth;
    if (frameState.get().contextPanelWidth !== width) frameState.set({ contextPanelWidth: width });
  };
  apply();
  const stop = store.subscribe(apply);
  return () => {
    stop();
    if (layout === store) layout = null;
  };
}

// Keeps the panel's current width in the stored layout state (at the end of a resize).
export function storePanelWidth(): void {
  layout?.setLayoutState(LAYOUT_KEY, { sidebarWidth: frameState.get().contextPanelWidth });
}
