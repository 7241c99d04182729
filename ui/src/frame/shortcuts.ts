// Keyboard shortcuts of the desktop frame: which key does what (a pure table) and the window
// key listener that runs the actions.
import { isLocalCall } from "../platform/native_call";
import { capabilities } from "../platform/capabilities";
import { isChatRoute, router } from "../router/router";
import { toggleTerminalTab } from "../shell/side_pane";
import { compactNow } from "../shell/viewport";
import { settings } from "../stores/settings";
import { toggleContextPanel } from "./frame_state";
import { newChat, requestQuickOpen } from "./navigation";

export type FrameAction = "toggleTerminal" | "toggleContextPanel" | "newChat" | "quickOpen" | "zoomIn" | "zoomOut" | "zoomReset";

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface ShortcutContext {
  path: string;
  // Remote mode, or a local machine that can run a shell.
  terminalAvailable: boolean;
}

export function frameShortcut(e: KeyLike, ctx: ShortcutContext): FrameAction | null {
  const mod = e.ctrlKey || e.metaKey;
  if (!mod) return null;
  const key = e.key.toLowerCase();
  const terminal = ctx.terminalAvailable && isChatRoute({ path: ctx.path, search: {} });
  if (terminal && e.ctrlKey && !e.metaKey && !e.altKey && (e.code === "Backquote" || e.key === "`")) return "toggleTerminal";
  if (terminal && !e.altKey && !e.shiftKey && (key === "j" || e.code === "KeyJ")) return "toggleTerminal";
  if (e.key === "\\" || e.code === "Backslash") return "toggleContextPanel";
  if (!e.shiftKey && !e.altKey && (key === "n" || e.code === "KeyN")) return "newChat";
  if (!e.shiftKey && (key === "p" || e.code === "KeyP")) return "quickOpen";
  if (e.key === "=" || e.key === "+") return "zoomIn";
  if (e.key === "-" || e.key === "_") return "zoomOut";
  if (e.key === "0") return "zoomReset";
  return null;
}

export interface FrameActions {
  toggleTerminal(): void;
  toggleContextPanel(): void;
  newChat(): void;
  quickOpen(): void;
  zoom(step: "in" | "out" | 1): void;
}

export function defaultFrameActions(): FrameActions {
  return {
    toggleTerminal: () => toggleTerminalTab(compactNow()),
    toggleContextPanel,
    newChat: () => newChat({ forceWelcome: true }),
    quickOpen: () => requestQuickOpen(),
    // The settings store steps along its zoom list; the appearance tracker sends the web
    // view zoom to the window.
    zoom: (step) => settings().setUiZoom(step),
  };
}

export function runFrameAction(action: FrameAction, a: FrameActions): void {
  if (action === "toggleTerminal") a.toggleTerminal();
  else if (action === "toggleContextPanel") a.toggleContextPanel();
  else if (action === "newChat") a.newChat();
  else if (action === "quickOpen") a.quickOpen();
  else a.zoom(action === "zoomIn" ? "in" : action === "zoomOut" ? "out" : 1);
}

export function currentShortcutContext(): ShortcutContext {
  return {
    path: router().store.get().location.path,
    terminalAvailable: !isLocalCall() || capabilities().canRunShell,
  };
}

// The window key listener of the desktop frame; returns its removal.
export function installFrameShortcuts(
  target: Pick<Window, "addEventListener" | "removeEventListener"> = window,
  context: () => ShortcutContext = currentShortcutContext,
  actions: FrameActions = defaultFrameActions(),
): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    const action = frameShortcut(e, context());
    if (!action) return;
    e.preventDefault();
    runFrameAction(action, actions);
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
