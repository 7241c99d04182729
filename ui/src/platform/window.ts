// Window controls of the desktop host: drag, minimise, maximise, close and the web view's
// zoom, as the shell's window and webview plugin commands. They act on this machine's window
// only (never routed to a controlled computer), and do nothing outside the native host.
import { platform } from "./adapter";
import type { PlatformAdapter } from "./types";

// The interface runs in one web view inside one window, both labelled "main".
export const MAIN_WINDOW_LABEL = "main";

// Zoom steps of the web view. They match the settings store's `uiZoom` list (0.8, 0.9, 1,
// 1.1, 1.25, 1.5): below 0.8 the interface's 11 px labels become unreadable and above 1.5
// the rail and the composer no longer fit a 1280 px wide window. Values sent to the host
// are clamped into that range, whatever the caller asks for.
export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5] as const;
export const ZOOM_MIN = ZOOM_STEPS[0];
export const ZOOM_MAX = ZOOM_STEPS[ZOOM_STEPS.length - 1];

export function clampZoom(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, value));
}

type Native = Pick<PlatformAdapter, "kind" | "native">;

export interface WindowControls {
  startDragging(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  closeWindow(): Promise<void>;
  isMaximized(): Promise<boolean>;
  setWebviewZoom(o: { label?: string; value: number }): Promise<void>;
}

export function createWindowControls(host: () => Native = platform, label = MAIN_WINDOW_LABEL): WindowControls {
  const run = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    const p = host();
    if (p.kind !== "native") return undefined;
    return p.native(command, args);
  };
  const windowCommand = (name: string) => async () => {
    await run(`plugin:window|${name}`, { label });
  };
  return {
    startDragging: windowCommand("start_dragging"),
    minimize: windowCommand("minimize"),
    toggleMaximize: windowCommand("toggle_maximize"),
    closeWindow: windowCommand("close"),
    isMaximized: async () => (await run("plugin:window|is_maximized", { label })) === true,
    setWebviewZoom: async (o) => {
      await run("plugin:webview|set_webview_zoom", { label: o.label ?? label, value: clampZoom(o.value) });
    },
  };
}

const shared = createWindowControls();

export const startDragging = shared.startDragging;
export const minimize = shared.minimize;
export const toggleMaximize = shared.toggleMaximize;
export const closeWindow = shared.closeWindow;
export const isMaximized = shared.isMaximized;
export const setWebviewZoom = shared.setWebviewZoom;
