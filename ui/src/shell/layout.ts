// The desktop layout rules of the application shell: the stored layout state sanitised on read,
// the reading column, the side pane and the sidebar widths, and when the sidebar overlays the
// content instead of pushing it.
export const SIDEBAR_DEFAULT_PX = 275;
export const SIDEBAR_MIN_PX = 240;
export const SIDEBAR_MAX_PX = 520;
export const SIDE_PANE_MIN_PX = 360;
export const SIDE_PANE_STORED_MAX_PX = 6000;
// The content left beside an open sidebar and side pane below which the sidebar overlays.
export const CONTENT_MIN_PX = 300;
export const RESIZE_STEP_PX = 16;

export const SIDE_PANE_TABS = ["files", "changes", "terminal", "workspace", "visual", "board"] as const;
export type SidePaneTab = (typeof SIDE_PANE_TABS)[number];

export interface LayoutState {
  sidebarWidth: number;
  pinnedSummaryOpen: boolean;
  sidePaneOpen: boolean;
  sidePaneTab: SidePaneTab | null;
  // 0 is automatic.
  sidePaneWidth: number;
  navExtensionsOpen: boolean;
}

export const DEFAULT_LAYOUT: LayoutState = {
  sidebarWidth: SIDEBAR_DEFAULT_PX,
  pinnedSummaryOpen: true,
  sidePaneOpen: false,
  sidePaneTab: null,
  sidePaneWidth: 0,
  navExtensionsOpen: false,
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const bool = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// Every stored value is checked on read; anything unusable reads as its default.
export function sanitizeLayout(raw: unknown): LayoutState {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const tab = SIDE_PANE_TABS.find((t) => t === r.sidePaneTab) ?? null;
  return {
    sidebarWidth: finite(r.sidebarWidth) ? Math.round(clamp(r.sidebarWidth, SIDEBAR_MIN_PX, SIDEBAR_MAX_PX)) : SIDEBAR_DEFAULT_PX,
    pinnedSummaryOpen: bool(r.pinnedSummaryOpen, true),
    sidePaneOpen: bool(r.sidePaneOpen, false),
    sidePaneTab: tab,
    sidePaneWidth: finite(r.sidePaneWidth) && r.sidePaneWidth > 0 ? clamp(r.sidePaneWidth, SIDE_PANE_MIN_PX, SIDE_PANE_STORED_MAX_PX) : 0,
    navExtensionsOpen: bool(r.navExtensionsOpen, false),
  };
}

export function readingColumnWidth(available: number): number {
  return Math.min(available, Math.max(736, Math.min(960, 0.6 * available)));
}

export function sidebarMaxWidth(viewport: number): number {
  return Math.max(SIDEBAR_MIN_PX, Math.min(SIDEBAR_MAX_PX, viewport - 320));
}

// The row is the viewport less the sidebar and its 1 px border (the whole viewport when the
// sidebar is closed or overlays).
function rowWidth(viewport: number, sidebar: number | null): number {
  return sidebar === null ? viewport : viewport - sidebar - 1;
}

// The largest the pane may take; its expand control switches to it.
export function sidePaneMaxWidth(viewport: number, sidebar: number | null): number {
  return Math.max(SIDE_PANE_MIN_PX, Math.min(0.6 * viewport, rowWidth(viewport, sidebar) - 304));
}

export function sidePaneWidth(stored: number, viewport: number, sidebar: number | null): number {
  const wanted = stored > 0 ? stored : rowWidth(viewport, sidebar) - 480;
  return Math.round(clamp(wanted, SIDE_PANE_MIN_PX, sidePaneMaxWidth(viewport, sidebar)));
}

export function sidebarOverlays(viewport: number, sidebar: number, sidePane: number | null): boolean {
  const pane = sidePane === null ? 0 : sidePane + 4;
  return viewport - (sidebar + 1) - pane < CONTENT_MIN_PX;
}

// Below this window width (or on a phone) the frame takes the compact arrangement: no rail,
// the conversation list as the chat home, a drawer for navigation and the side pane as a page.
export const COMPACT_MAX_PX = 520;

export function isCompactLayout(windowWidth: number, phone: boolean): boolean {
  return phone || windowWidth < COMPACT_MAX_PX;
}

export interface ChatGeometry {
  // Whether the sidebar overlays the content instead of pushing it.
  sidebarOverlay: boolean;
  // The side pane's width when it shows, else null.
  sidePane: number | null;
}

// How an open sidebar and an open side pane share a row of `viewport` px. The pane is sized
// against the docked sidebar first; when that leaves the conversation too little, the sidebar
// overlays and the pane is sized against the whole row.
export function chatGeometry(viewport: number, sidebar: number | null, storedPane: number | null): ChatGeometry {
  if (storedPane === null) return { sidebarOverlay: sidebar !== null && sidebarOverlays(viewport, sidebar, null), sidePane: null };
  if (sidebar === null) return { sidebarOverlay: false, sidePane: sidePaneWidth(storedPane, viewport, null) };
  const docked = sidePaneWidth(storedPane, viewport, sidebar);
  if (!sidebarOverlays(viewport, sidebar, docked)) return { sidebarOverlay: false, sidePane: docked };
  return { sidebarOverlay: true, sidePane: sidePaneWidth(storedPane, viewport, null) };
}
