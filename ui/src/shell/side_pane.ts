// The side pane beside a conversation: whether it is open, which tab it shows, its stored width
// (automatic by default) and the expand toggle, kept in the layout state; the panel search
// parameters that open a tab; and, in the compact layout, the pane as a page of its own whose
// address carries those parameters.
import { LAYOUT_KEY, type LayoutStore } from "../frame/frame_state";
import { navigate, router } from "../router/router";
import type { Search } from "../router/routes";
import { settings } from "../stores/settings";
import { createStore } from "../stores/store";
import { sanitizeLayout, SIDE_PANE_MIN_PX, SIDE_PANE_STORED_MAX_PX, SIDE_PANE_TABS, type SidePaneTab } from "./layout";

export function isSidePaneTab(tab: unknown): tab is SidePaneTab {
  return SIDE_PANE_TABS.includes(tab as SidePaneTab);
}

// The `panel` search parameter of a conversation route for each tab.
export const TAB_PANELS: Record<SidePaneTab, string> = {
  files: "fileview", changes: "changes", terminal: "terminal", workspace: "workspace", visual: "visual", board: "board",
};

export function tabOfPanel(panel: string | undefined): SidePaneTab | null {
  return SIDE_PANE_TABS.find((tab) => TAB_PANELS[tab] === panel) ?? null;
}

export interface SidePaneState {
  open: boolean;
  tab: SidePaneTab | null;
  // The stored width; 0 is automatic.
  width: number;
  // The width before the expand control took the maximum, null while not expanded.
  beforeExpand: number | null;
  everOpened: boolean;
}

export const sidePane = createStore<SidePaneState>({ open: false, tab: null, width: 0, beforeExpand: null, everOpened: false });

let layout: LayoutStore | null = null;

function store(): void {
  const { open, tab, width } = sidePane.get();
  layout?.setLayoutState(LAYOUT_KEY, { sidePaneOpen: open, sidePaneTab: tab, sidePaneWidth: width });
}

// The tab shown for a stored choice: that tab, else the first one.
function shownTab(tab: SidePaneTab | null): SidePaneTab {
  return isSidePaneTab(tab) ? tab : SIDE_PANE_TABS[0];
}

export function openSidePane(tab: SidePaneTab): boolean {
  if (!isSidePaneTab(tab)) return false;
  sidePane.set({ open: true, tab, everOpened: true });
  store();
  return true;
}

export function closeSidePane(): void {
  if (!sidePane.get().open) return;
  sidePane.set({ open: false });
  store();
}

// A tab's control: opens the pane on that tab, or closes it when that tab already shows.
export function toggleSidePane(tab: SidePaneTab = shownTab(sidePane.get().tab)): boolean {
  const s = sidePane.get();
  if (s.open && s.tab === tab) {
    closeSidePane();
    return true;
  }
  return openSidePane(tab);
}

const clampStored = (px: number) => Math.round(Math.min(SIDE_PANE_STORED_MAX_PX, Math.max(SIDE_PANE_MIN_PX, px)));

// A width chosen by dragging or the arrow keys; `persist` at the end of the move.
export function setSidePaneWidth(px: number, persist = true): void {
  if (!Number.isFinite(px)) return;
  sidePane.set({ width: clampStored(px), beforeExpand: null });
  if (persist) store();
}

export function persistSidePaneWidth(): void {
  store();
}

// Switches between the largest width and the width the pane had before (automatic included).
export function toggleSidePaneExpand(maxWidth: number): void {
  const s = sidePane.get();
  if (s.beforeExpand !== null) sidePane.set({ width: s.beforeExpand, beforeExpand: null });
  else sidePane.set({ width: clampStored(maxWidth), beforeExpand: s.width });
  store();
}

// Takes the pane's stored state, now and whenever it changes there.
export function followSidePaneLayout(source: LayoutStore | null = defaultLayoutStore()): () => void {
  layout = source;
  if (!source) return () => {};
  const apply = () => {
    const stored = sanitizeLayout(source.get().layoutState[LAYOUT_KEY]);
    const s = sidePane.get();
    const tab = stored.sidePaneTab === null ? s.tab : shownTab(stored.sidePaneTab);
    const open = stored.sidePaneOpen && tab !== null;
    const width = s.beforeExpand !== null && stored.sidePaneWidth === s.width ? s.width : stored.sidePaneWidth;
    if (s.open !== open || s.tab !== tab || s.width !== width) {
      sidePane.set({ open, tab, width, everOpened: s.everOpened || open, beforeExpand: width === s.width ? s.beforeExpand : null });
    }
  };
  apply();
  const stop = source.subscribe(apply);
  return () => {
    stop();
    if (layout === source) layout = null;
  };
}

function defaultLayoutStore(): LayoutStore {
  const s = settings();
  return { get: () => s.store.get(), subscribe: (l) => s.store.subscribe(() => l()), setLayoutState: (key, partial) => s.setLayoutState(key, partial) };
}

// The panel parameters of a route without those of the side pane.
export function withoutPanel(search: Search): Search {
  const out: Search = {};
  for (const [k, v] of Object.entries(search)) if (!["panel", "file", "line", "terminal", "board", "tile", "run"].includes(k)) out[k] = v;
  return out;
}

// The target a panel address may carry besides its tab.
const PANEL_TARGETS: Partial<Record<SidePaneTab, readonly string[]>> = { files: ["file", "line"], changes: ["file"], terminal: ["terminal"], board: ["board", "tile", "run"] };

function targetOf(tab: SidePaneTab, extra: Search): Search {
  const out: Search = {};
  for (const key of PANEL_TARGETS[tab] ?? []) if (extra[key] !== undefined && extra[key] !== "") out[key] = extra[key];
  return out;
}

// Opening a tab from anywhere (the header menu, a link, a tool card, the tray): in the compact
// layout the pane is a page, so its parameters are pushed onto the address; otherwise the pane
// opens, and a target (a file to view or review, a terminal's run, a board's tile or run) goes into the
// address, where the tab's view reads it.
export function showSidePane(tab: SidePaneTab, compact: boolean, extra: Search = {}): boolean {
  if (!isSidePaneTab(tab)) return false;
  const here = router().store.get().location;
  const target = targetOf(tab, extra);
  const search = { ...withoutPanel(here.search), panel: TAB_PANELS[tab], ...target };
  if (compact) {
    // Moving between tabs of the pane's page stays one step away from the conversation.
    navigate(here.path, { search, replace: here.search.panel !== undefined });
    return true;
  }
  if (Object.keys(target).length > 0) navigate(here.path, { search, replace: true });
  else if (here.search.panel !== undefined && here.search.panel !== TAB_PANELS[tab]) navigate(here.path, { search: withoutPanel(here.search), replace: true });
  return openSidePane(tab);
}

// Control and the backquote key beside a conversation: shows the terminal tab, or puts it away
// when it shows.
export function toggleTerminalTab(compact: boolean): void {
  const here = router().store.get().location;
  const showing = compact ? here.search.panel === TAB_PANELS.terminal : sidePane.get().open && sidePane.get().tab === "terminal";
  if (showing) hideSidePane(compact);
  else showSidePane("terminal", compact);
}

// Leaves the pane: the compact page removes its parameters from the address.
export function hideSidePane(compact: boolean): void {
  const here = router().store.get().location;
  if (here.search.panel !== undefined) navigate(here.path, { search: withoutPanel(here.search), replace: true });
  if (!compact) closeSidePane();
}
