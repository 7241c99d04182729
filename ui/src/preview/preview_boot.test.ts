// The preview bootstrap in a page: the bridge objects are gone before page scripts run, the
// host hears "bridge" first, errors and progress are posted, links never navigate the frame,
// and stream frames render posted HTML without its scripts and handlers.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";

const BOOT = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "preview_boot.js"), "utf8");

let posted: Array<Record<string, unknown>>;
let win: Window & typeof globalThis & Record<string, unknown>;
let document: Document;

// A page of its own for every run: the bootstrap installs its listeners once per page.
function runBoot(mode: "doc" | "stream", setup: (w: Window & Record<string, unknown>) => void = () => {}, body = "", search = ""): void {
  const dom = new JSDOM(`<!doctype html><html><head></head><body>${body}</body></html>`, { runScripts: "outside-only", url: `https://frame.test/${search}` });
  win = dom.window as unknown as typeof win;
  document = win.document;
  posted = [];
  // The page's own window stands in for the parent: what the frame posts arrives here.
  win.postMessage = ((data: Record<string, unknown>) => posted.push(data)) as typeof win.postMessage;
  setup(win);
  const script = document.createElement("script");
  script.setAttribute("data-mode", mode);
  Object.defineProperty(document, "currentScript", { value: script, configurable: true });
  dom.window.eval(BOOT);
  Object.defineProperty(document, "currentScript", { value: null, configurable: true });
}

describe("the preview bootstrap", () => {
  it("removes the bridge objects and reports the bridge closed first", () => {
    runBoot("doc", (w) => {
      w.__VEK_IPC__ = { key: "k" };
      w.__VEK_EVENTS__ = () => {};
      w.VekAgentShare = {};
      (w as unknown as { webkit: unknown }).webkit = { messageHandlers: { x: {} } };
    });
    const w = win as unknown as Record<string, unknown>;
    expect(w.__VEK_IPC__).toBeUndefined();
    expect(w.__VEK_EVENTS__).toBeUndefined();
    expect(w.VekAgentShare).toBeUndefined();
    expect(w.webkit).toBeUndefined();
    expect(posted[0]).toEqual({ __va: 1, type: "bridge", ok: true });
  });

  it("reports a bridge object it could not remove", () => {
    runBoot("doc", (w) => {
      Object.defineProperty(w, "__VEK_IPC__", { value: { key: "k" }, writable: false, configurable: false });
    });
    expect(posted[0]).toEqual({ __va: 1, type: "bridge", ok: false });
  });

  it("posts errors and keeps links out of the frame", () => {
    runBoot("doc");
    win.dispatchEvent(new win.ErrorEvent("error", { message: "boom", lineno: 7 }));
    (win.console as Console).error("bad", { a: 1 });
    const link = document.createElement("a");
    link.href = "https://example.com/x";
    document.body.append(link);
    const click = new win.MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(win.open("mailto:a@b.c")).toBeNull();
    expect(posted).toContainEqual({ __va: 1, type: "error", kind: "js", message: "boom", line: 7 });
    expect(posted).toContainEqual({ __va: 1, type: "error", kind: "console", message: 'bad {"a":1}' });
    expect(posted).toContainEqual({ __va: 1, type: "open", url: "https://example.com/x" });
    expect(posted).toContainEqual({ __va: 1, type: "open", url: "mailto:a@b.c" });
  });

  it("renders streamed HTML without scripts or inline handlers", async () => {
    runBoot("stream");
    win.dispatchEvent(new win.MessageEvent("message", {
      source: win,
      data: { __va: 1, type: "stream", html: '<h1 onclick="x()">Title</h1><script>window.ran = 1</script><p>body</p>', css: ".a{}" },
    }));
    expect(document.body.innerHTML).toBe("<h1>Title</h1><p>body</p>");
    expect(win.ran).toBeUndefined();
    expect(document.head.querySelector("style[data-va-kit]")!.textContent).toBe(".a{}");
  });

  it("applies the theme as --va- variables and marks the root", () => {
    const theme = { dark: true, vars: { bg: "#000", fg: "x;}body{" }, text: { "file-more": "More" } };
    runBoot("doc", () => {}, "", "?t=" + encodeURIComponent(JSON.stringify(theme)));
    const css = document.head.querySelector("style[data-va-theme-vars]")!.textContent!;
    expect(document.documentElement.getAttribute("data-va-theme")).toBe("dark");
    expect(css).toContain("--va-bg:#000;");
    expect(css).toContain('--va-t-file-more:"More";');
    expect(css).toContain("color-scheme:dark");
    // A value that would close the rule is left out.
    expect(css).not.toContain("body{;");
    expect(css).not.toContain("--va-fg:");
  });

  it("reports at most 50 errors a page", () => {
    runBoot("doc");
    for (let i = 0; i < 60; i++) win.dispatchEvent(new win.ErrorEvent("error", { message: "e" + i }));
    expect(posted.filter((m) => m.type === "error")).toHaveLength(50);
  });

  it("asks the host for local files and fills cards, excerpts and media", async () => {
    runBoot("doc", () => {}, `<va-code path="src/a.ts" lines="12-20"></va-code><va-file path="gone.md"></va-file>
      <img data-va-src="va-file:img/p.png"><a id="l" href="va-file:src/a.ts#L3">a</a>`);
    document.dispatchEvent(new win.Event("DOMContentLoaded"));
    const requests = posted.filter((m) => m.type === "file-request");
    expect(requests.map((r) => [r.path, r.kind, r.lines])).toEqual([
      ["gone.md", "stat", undefined],
      ["src/a.ts", "text", "12-20"],
      ["img/p.png", "bytes", undefined],
    ]);
    const answer = (path: string, data: Record<string, unknown>) => {
      const id = requests.find((r) => r.path === path)!.id;
      win.dispatchEvent(new win.MessageEvent("message", { source: win, data: { __va: 1, type: "file-data", id, ...data } }));
    };
    answer("src/a.ts", { ok: true, text: "const a = 1;\nconst b = 2;", from: 12 });
    answer("gone.md", { ok: false, reason: "missing" });
    answer("img/p.png", { ok: false, reason: "toolarge" });
    await new Promise((r) => setTimeout(r, 0));
    const code = document.querySelector("va-code")!;
    expect(code.hasAttribute("loaded")).toBe(true);
    expect([...code.querySelectorAll("pre span")].map((s) => [s.getAttribute("data-n"), s.textContent])).toEqual([
      ["12", "const a = 1;"],
      ["13", "const b = 2;"],
    ]);
    expect(code.querySelector("va-file .va-file-name")!.textContent).toBe("a.ts:12");
    expect(document.querySelector('va-file[path="gone.md"]')!.hasAttribute("missing")).toBe(true);
    // Media that cannot load become a card with the reason.
    expect(document.querySelector("img")).toBeNull();
    expect(document.querySelector('va-file[path="img/p.png"]')!.hasAttribute("toolarge")).toBe(true);
    // A file link opens the file in the interface; a missing card opens nothing.
    posted.length = 0;
    document.getElementById("l")!.dispatchEvent(new win.MouseEvent("click", { bubbles: true, cancelable: true }));
    (document.querySelector('va-file[path="gone.md"] .va-file-name') as HTMLElement).click();
    expect(posted.filter((m) => m.type === "file-open")).toEqual([{ __va: 1, type: "file-open", path: "src/a.ts", line: 3 }]);
    expect(posted.some((m) => m.type === "open")).toBe(false);
  });

  it("ignores file answers from anywhere but the parent", () => {
    runBoot("doc", () => {}, `<va-file path="x.md"></va-file>`);
    document.dispatchEvent(new win.Event("DOMContentLoaded"));
    const id = posted.find((m) => m.type === "file-request")!.id;
    win.dispatchEvent(new win.MessageEvent("message", { source: null, data: { __va: 1, type: "file-data", id, ok: false, reason: "missing" } }));
    return new Promise<void>((done) => setTimeout(() => {
      expect(document.querySelector("va-file")!.hasAttribute("missing")).toBe(false);
      done();
    }, 0));
  });
});
