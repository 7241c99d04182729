// @vitest-environment jsdom
// The preview bootstrap in a page: the bridge objects are gone before page scripts run, the
// host hears "bridge" first, errors and progress are posted, links never navigate the frame,
// and stream frames render posted HTML without its scripts and handlers.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeEach, describe, expect, it } from "vitest";

const BOOT = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "preview_boot.js"), "utf8");

let posted: Array<Record<string, unknown>>;

function runBoot(mode: "doc" | "stream", setup: (w: Window & Record<string, unknown>) => void = () => {}): void {
  const w = window as unknown as Window & Record<string, unknown>;
  setup(w);
  const script = document.createElement("script");
  script.setAttribute("data-mode", mode);
  Object.defineProperty(document, "currentScript", { value: script, configurable: true });
  // The page's own window stands in for the parent: what the frame posts arrives here.
  // eslint-disable-next-line no-new-func
  new Function(BOOT)();
  Object.defineProperty(document, "currentScript", { value: null, configurable: true });
}

beforeEach(() => {
  posted = [];
  window.parent.postMessage = ((data: Record<string, unknown>) => posted.push(data)) as typeof window.postMessage;
  document.body.innerHTML = "";
});

describe("the preview bootstrap", () => {
  it("removes the bridge objects and reports the bridge closed first", () => {
    runBoot("doc", (w) => {
      w.__VEK_IPC__ = { key: "k" };
      w.__VEK_EVENTS__ = () => {};
      w.VekAgentShare = {};
      (w as unknown as { webkit: unknown }).webkit = { messageHandlers: { x: {} } };
    });
    const w = window as unknown as Record<string, unknown>;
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
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", lineno: 7 }));
    console.error("bad", { a: 1 });
    const link = document.createElement("a");
    link.href = "https://example.com/x";
    document.body.append(link);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(window.open("mailto:a@b.c")).toBeNull();
    expect(posted).toContainEqual({ __va: 1, type: "error", kind: "js", message: "boom", line: 7 });
    expect(posted).toContainEqual({ __va: 1, type: "error", kind: "console", message: 'bad {"a":1}' });
    expect(posted).toContainEqual({ __va: 1, type: "open", url: "https://example.com/x" });
    expect(posted).toContainEqual({ __va: 1, type: "open", url: "mailto:a@b.c" });
  });

  it("renders streamed HTML without scripts or inline handlers", async () => {
    runBoot("stream");
    window.dispatchEvent(new MessageEvent("message", {
      source: window.parent,
      data: { __va: 1, type: "stream", html: '<h1 onclick="x()">Title</h1><script>window.ran = 1</script><p>body</p>', css: ".a{}" },
    }));
    expect(document.body.innerHTML).toBe("<h1>Title</h1><p>body</p>");
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
    expect(document.head.querySelector("style[data-va-kit]")!.textContent).toBe(".a{}");
  });
});
