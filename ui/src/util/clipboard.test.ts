// @vitest-environment jsdom
// Clipboard fallbacks in a real DOM: plugin, then web clipboard, then the hidden text area
// with the copy command (focus given back), and the collected reasons when all fail.
import { afterEach, describe, expect, it, vi } from "vitest";
import { openExternalLink, tryWriteClipboardText, writeClipboardText, type ClipboardDeps } from "./clipboard";

type Step = "ok" | "fail" | "absent";

function setup(plugin: Step, web: Step, copy: Step) {
  const calls: string[] = [];
  const writer = (name: string, step: Step) =>
    step === "absent"
      ? null
      : async (text: string) => {
          calls.push(`${name}:${text}`);
          if (step === "fail") throw new Error(`${name} refused`);
        };
  const copied: string[] = [];
  if (copy === "absent") {
    (document as { execCommand?: unknown }).execCommand = undefined;
  } else {
    document.execCommand = ((command: string) => {
      const area = document.activeElement as HTMLTextAreaElement;
      copied.push(`${command}:${area.value}`);
      return copy === "ok";
    }) as typeof document.execCommand;
  }
  const deps: ClipboardDeps = { plugin: writer("plugin", plugin), web: writer("web", web), document };
  return { deps, calls, copied };
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("clipboard write", () => {
  it.each([
    ["plugin first", "ok", "ok", "ok", ["plugin:t"], []],
    ["web clipboard after a failing plugin", "fail", "ok", "ok", ["plugin:t", "web:t"], []],
    ["web clipboard outside the host", "absent", "ok", "ok", ["web:t"], []],
    ["copy command last", "fail", "fail", "ok", ["plugin:t", "web:t"], ["copy:t"]],
    ["copy command without a web clipboard", "absent", "absent", "ok", [], ["copy:t"]],
  ] as const)("%s", async (_name, plugin, web, copy, calls, copied) => {
    const s = setup(plugin, web, copy);
    await writeClipboardText("t", s.deps);
    expect(s.calls).toEqual(calls);
    expect(s.copied).toEqual(copied);
    expect(document.querySelector("textarea")).toBeNull();
  });

  it.each([
    ["every way fails", "fail", "fail", "fail",
      "clipboard write failed (plugin: plugin refused; web clipboard: web refused; copy command: copy command refused)"],
    ["nothing available", "absent", "absent", "absent",
      "clipboard write failed (web clipboard: unavailable; copy command: copy command unavailable)"],
  ] as const)("%s: one error with the reasons", async (_name, plugin, web, copy, message) => {
    const s = setup(plugin, web, copy);
    await expect(writeClipboardText("t", s.deps)).rejects.toThrow(message);
    expect(await tryWriteClipboardText("t", s.deps)).toBe(false);
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("the copy command gives the focus back", async () => {
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.focus();
    const s = setup("absent", "fail", "ok");
    expect(await tryWriteClipboardText("text", s.deps)).toBe(true);
    expect(s.copied).toEqual(["copy:text"]);
    expect(document.activeElement).toBe(input);
  });
});

describe("external links", () => {
  it.each([
    ["https://example.com/a", false, true, [], ["tab:https://example.com/a"]],
    ["HTTP://example.com", true, true, ["open:HTTP://example.com"], []],
    ["file:///etc/passwd", true, false, [], []],
    ["javascript:alert(1)", false, false, [], []],
  ])("%s (in host: %s)", async (url, native, opened, viaOpener, viaTab) => {
    const opener: string[] = [];
    const tabs: string[] = [];
    const ok = await openExternalLink(url, {
      native,
      openUrl: async (u) => void opener.push(`open:${u}`),
      openTab: (u) => void tabs.push(`tab:${u}`),
    });
    expect(ok).toBe(opened);
    expect(opener).toEqual(viaOpener);
    expect(tabs).toEqual(viaTab);
  });

  it("outside the host a new tab opens without access to this page", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    expect(await openExternalLink("https://example.com")).toBe(true);
    expect(open).toHaveBeenCalledWith("https://example.com", "_blank", "noopener,noreferrer");
    open.mockRestore();
  });
});

describe("inside the native host", () => {
  it("the web clipboard's writeText goes through the plugin; the browser's own is the fallback", async () => {
    const browserWrites: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void browserWrites.push(t) },
    });
    const requests: Array<{ url: string; body: string }> = [];
    let pluginFails = false;
    const fetchStub = vi.spyOn(globalThis, "fetch").mockImplementation(async (url, init) => {
      requests.push({ url: String(url), body: String(init?.body) });
      return pluginFails
        ? new Response("clipboard unavailable", { status: 200, headers: { "x-vek-answer": "error" } })
        : new Response("null", { status: 200, headers: { "x-vek-answer": "json" } });
    });
    window.__VEK_IPC__ = { key: "k" };
    try {
      const { installClipboardSupport, writeClipboardText: write } = await import("./clipboard");
      installClipboardSupport();
      await navigator.clipboard.writeText("via plugin");
      expect(requests).toEqual([{ url: "ipc://localhost/plugin%3Aclipboard-manager%7Cwrite_text", body: '{"text":"via plugin"}' }]);
      pluginFails = true;
      await write("fallback");
      expect(browserWrites).toEqual(["fallback"]);
    } finally {
      delete window.__VEK_IPC__;
      fetchStub.mockRestore();
    }
  });
});
