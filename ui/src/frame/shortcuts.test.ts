// @vitest-environment jsdom
// The desktop frame's shortcut table and its window listener.
import { describe, expect, it } from "vitest";
import { createSettingsStore } from "../stores/settings";
import { frameShortcut, installFrameShortcuts, runFrameAction, type FrameAction, type FrameActions, type KeyLike } from "./shortcuts";

const key = (k: string, mods: Partial<KeyLike> = {}, code?: string): KeyLike => ({
  key: k, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
});
const ctrl = { ctrlKey: true };
const cmd = { metaKey: true };

describe("shortcut table", () => {
  const onChat = { path: "/chat/s1", terminalAvailable: true };
  it.each<[string, KeyLike, { path: string; terminalAvailable: boolean }, FrameAction | null]>([
    ["Ctrl+` on a chat", key("`", ctrl, "Backquote"), onChat, "toggleTerminal"],
    ["Ctrl+` on the home route", key("`", ctrl, "Backquote"), { path: "/", terminalAvailable: true }, "toggleTerminal"],
    ["Ctrl+` off the chat", key("`", ctrl, "Backquote"), { path: "/agents", terminalAvailable: true }, null],
    ["Ctrl+` on the notifications", key("`", ctrl, "Backquote"), { path: "/notifications", terminalAvailable: true }, null],
    ["Ctrl+` without a terminal", key("`", ctrl, "Backquote"), { path: "/chat", terminalAvailable: false }, null],
    ["Cmd+` is not the terminal", key("`", cmd, "Backquote"), onChat, null],
    ["Ctrl+Alt+` is not the terminal", key("`", { ctrlKey: true, altKey: true }, "Backquote"), onChat, null],
    ["Ctrl+J", key("j", ctrl, "KeyJ"), onChat, "toggleTerminal"],
    ["Cmd+J", key("j", cmd, "KeyJ"), onChat, "toggleTerminal"],
    ["Ctrl+Shift+J", key("J", { ctrlKey: true, shiftKey: true }, "KeyJ"), onChat, null],
    ["Ctrl+J off the chat", key("j", ctrl, "KeyJ"), { path: "/settings", terminalAvailable: true }, null],
    ["Ctrl+\\", key("\\", ctrl, "Backslash"), { path: "/mcp", terminalAvailable: false }, "toggleContextPanel"],
    ["Ctrl+N", key("n", ctrl, "KeyN"), onChat, "newChat"],
    ["Ctrl+Shift+N", key("N", { ctrlKey: true, shiftKey: true }, "KeyN"), onChat, null],
    ["Ctrl+Alt+N", key("n", { ctrlKey: true, altKey: true }, "KeyN"), onChat, null],
    ["Ctrl+P", key("p", ctrl, "KeyP"), onChat, "quickOpen"],
    ["Ctrl+Shift+P", key("P", { ctrlKey: true, shiftKey: true }, "KeyP"), onChat, null],
    ["Ctrl+=", key("=", ctrl), onChat, "zoomIn"],
    ["Ctrl++", key("+", { ctrlKey: true, shiftKey: true }), onChat, "zoomIn"],
    ["Ctrl+-", key("-", ctrl), onChat, "zoomOut"],
    ["Ctrl+_", key("_", { ctrlKey: true, shiftKey: true }), onChat, "zoomOut"],
    ["Ctrl+0", key("0", ctrl), onChat, "zoomReset"],
    ["plain N", key("n"), onChat, null],
    ["plain =", key("="), onChat, null],
  ])("%s", (_name, e, ctx, action) => {
    expect(frameShortcut(e, ctx)).toBe(action);
  });
});

function recorder() {
  const calls: string[] = [];
  const actions: FrameActions = {
    toggleTerminal: () => calls.push("terminal"),
    toggleContextPanel: () => calls.push("panel"),
    newChat: () => calls.push("new"),
    quickOpen: () => calls.push("quick"),
    zoom: (step) => calls.push(`zoom ${step}`),
  };
  return { calls, actions };
}

describe("shortcut listener", () => {
  it("runs the action and claims the key; other keys pass", () => {
    const target = new EventTarget();
    const { calls, actions } = recorder();
    const stop = installFrameShortcuts(target as unknown as Window, () => ({ path: "/chat", terminalAvailable: true }), actions);
    const press = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent("keydown", { cancelable: true, ...init });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press({ key: "n", code: "KeyN", ctrlKey: true })).toBe(true);
    expect(press({ key: "=", ctrlKey: true })).toBe(true);
    expect(press({ key: "-", metaKey: true })).toBe(true);
    expect(press({ key: "0", ctrlKey: true })).toBe(true);
    expect(press({ key: "j", code: "KeyJ", ctrlKey: true })).toBe(true);
    expect(press({ key: "x", ctrlKey: true })).toBe(false);
    expect(press({ key: "n", code: "KeyN", ctrlKey: true, isComposing: true })).toBe(false);
    stop();
    expect(press({ key: "n", code: "KeyN", ctrlKey: true })).toBe(false);
    expect(calls).toEqual(["new", "zoom in", "zoom out", "zoom 1", "terminal"]);
  });

  it("zoom steps along the settings list and stops at its ends", () => {
    const s = createSettingsStore();
    const actions = { ...recorder().actions, zoom: (step: "in" | "out" | 1) => s.setUiZoom(step) };
    const zooms: number[] = [];
    for (const a of ["zoomIn", "zoomIn", "zoomIn", "zoomIn", "zoomIn", "zoomIn", "zoomReset", "zoomOut", "zoomOut", "zoomOut"] as FrameAction[]) {
      runFrameAction(a, actions);
      zooms.push(s.store.get().uiZoom);
    }
    expect(zooms).toEqual([1.1, 1.25, 1.5, 1.5, 1.5, 1.5, 1, 0.9, 0.8, 0.8]);
  });
});
