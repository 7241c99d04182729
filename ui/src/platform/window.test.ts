// Window controls: the shell commands and their arguments, the clamped zoom, and nothing
// sent outside the native host.
import { describe, expect, it } from "vitest";
import { createNativeAdapter, createWebAdapter } from "./adapter";
import type { InvokeFn } from "./types";
import { createWindowControls, MAIN_WINDOW_LABEL } from "./window";

function recordingHost(answer: unknown = null) {
  const sent: Array<{ command: string; args: unknown }> = [];
  const invoke = (async (command: string, args?: unknown) => {
    sent.push({ command, args });
    return answer;
  }) as InvokeFn;
  const adapter = createNativeAdapter(invoke);
  return { sent, controls: createWindowControls(() => adapter) };
}

describe("window controls", () => {
  it.each([
    ["startDragging", "plugin:window|start_dragging"],
    ["minimize", "plugin:window|minimize"],
    ["toggleMaximize", "plugin:window|toggle_maximize"],
    ["closeWindow", "plugin:window|close"],
    ["isMaximized", "plugin:window|is_maximized"],
  ] as const)("%s sends %s with the window label", async (name, command) => {
    const { sent, controls } = recordingHost();
    await controls[name]();
    expect(sent).toEqual([{ command, args: { label: MAIN_WINDOW_LABEL } }]);
  });

  it("reads the maximised state as a boolean", async () => {
    expect(await recordingHost(true).controls.isMaximized()).toBe(true);
    expect(await recordingHost("yes").controls.isMaximized()).toBe(false);
  });

  it.each([
    [1.1, 1.1],
    [0.2, 0.8],
    [9, 1.5],
    [Number.NaN, 1],
  ])("zoom %s is sent as %s", async (value, sentValue) => {
    const { sent, controls } = recordingHost();
    await controls.setWebviewZoom({ value });
    expect(sent).toEqual([{ command: "plugin:webview|set_webview_zoom", args: { label: "main", value: sentValue } }]);
  });

  it("does nothing outside the native host", async () => {
    const web = createWindowControls(() => createWebAdapter());
    await expect(web.minimize()).resolves.toBeUndefined();
    await expect(web.isMaximized()).resolves.toBe(false);
  });
});
