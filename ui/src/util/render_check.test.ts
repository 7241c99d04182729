// @vitest-environment jsdom
// Render check in a real DOM with fake time: the hidden frame, the messages it listens to
// (only from its own frame), the 600 ms settle after `loaded`, the 5 s limit and the clean-up.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkVisualRender, renderErrorLine, type RenderCheckHost } from "./render_check";

function memoryHost(kind: "src" | "srcdoc" = "srcdoc") {
  const docs = new Map<string, string>();
  const seen: { island?: string; ids: string[]; frameNumbers: number[] } = { ids: [], frameNumbers: [] };
  const host: RenderCheckHost = {
    prepare: async (html, island) => {
      seen.island = island;
      return `<!doctype html><body>${html}</body>`;
    },
    put: async (id, html) => {
      seen.ids.push(id);
      docs.set(id, html);
    },
    drop: (id) => void docs.delete(id),
    frameSource: (id, n) => {
      seen.frameNumbers.push(n);
      return kind === "src" ? { src: `vekpreview://localhost/doc/${id}?t=%7B%7D&n=${n}` } : { srcdoc: docs.get(id)! };
    },
  };
  return { host, docs, seen };
}

async function started(): Promise<HTMLIFrameElement> {
  for (let i = 0; i < 20; i++) {
    const frame = document.querySelector("iframe");
    if (frame) return frame;
    await Promise.resolve();
  }
  throw new Error("no frame");
}

function post(from: Window | null, data: unknown): void {
  window.dispatchEvent(new MessageEvent("message", { data, source: from }));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("render check", () => {
  it("a page that loads without errors gives an empty list about 600 ms later", async () => {
    const { host, docs, seen } = memoryHost();
    let result: string[] | null = null;
    void checkVisualRender("<div>hi</div>", host).then((r) => (result = r));
    const frame = await started();
    expect(seen.island).toBe("Island error");
    expect(seen.ids[0]).toMatch(/^chk_[0-9a-z]+_\d+$/);
    // A srcdoc page never shares the interface's origin.
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(frame.getAttribute("aria-hidden")).toBe("true");
    expect(frame.tabIndex).toBe(-1);
    expect(frame.style).toMatchObject({ position: "fixed", left: "-10000px", top: "0px", width: "800px", height: "600px", opacity: "0" });
    expect(frame.srcdoc).toContain("<div>hi</div>");

    post(frame.contentWindow, { __va: 1, type: "loaded", mode: "doc" });
    await vi.advanceTimersByTimeAsync(599);
    expect(result).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual([]);
    expect(document.querySelector("iframe")).toBeNull();
    expect(docs.size).toBe(0);
  });

  it("a frame that never loads answers what it reported after 5 s", async () => {
    const { host } = memoryHost("src");
    let result: string[] | null = null;
    void checkVisualRender("<x>", host).then((r) => (result = r));
    const frame = await started();
    expect(frame.getAttribute("src")).toMatch(/^vekpreview:\/\/localhost\/doc\/chk_/);
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin");
    post(frame.contentWindow, { __va: 1, type: "error", kind: "promise", message: "boom" });
    post(window, { __va: 1, type: "error", message: "from elsewhere" });
    post(frame.contentWindow, { type: "error", message: "no envelope" });
    post(frame.contentWindow, { __va: 2, type: "error", message: "wrong tag" });
    await vi.advanceTimersByTimeAsync(4999);
    expect(result).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual(["[promise] boom"]);
  });

  it("errors after `loaded` still count until the check ends; a second `loaded` does not extend it", async () => {
    const { host } = memoryHost();
    let result: string[] | null = null;
    void checkVisualRender("<x>", host).then((r) => (result = r));
    const frame = await started();
    post(frame.contentWindow, { __va: 1, type: "loaded" });
    await vi.advanceTimersByTimeAsync(300);
    post(frame.contentWindow, { __va: 1, type: "error", kind: "js", message: "late", line: 7 });
    post(frame.contentWindow, { __va: 1, type: "loaded" });
    await vi.advanceTimersByTimeAsync(300);
    expect(result).toEqual(["[js] late (line 7)"]);
    post(frame.contentWindow, { __va: 1, type: "error", message: "after the end" });
    expect(result).toEqual(["[js] late (line 7)"]);
  });

  it("a frame that could not be secured ends the check at once", async () => {
    const { host, docs } = memoryHost();
    let result: string[] | null = null;
    void checkVisualRender("<x>", host).then((r) => (result = r));
    const frame = await started();
    post(frame.contentWindow, { __va: 1, type: "error", message: "first" });
    post(frame.contentWindow, { __va: 1, type: "bridge", ok: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toBeNull();
    post(frame.contentWindow, { __va: 1, type: "bridge", ok: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toEqual(["[js] first"]);
    expect(docs.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("frame numbers count the checks", async () => {
    const { host, seen } = memoryHost();
    const first = checkVisualRender("<a>", host);
    await started();
    await vi.advanceTimersByTimeAsync(5000);
    await first;
    const second = checkVisualRender("<b>", host);
    await started();
    await vi.advanceTimersByTimeAsync(5000);
    await second;
    expect(seen.frameNumbers[1]).toBe(seen.frameNumbers[0] + 1);
    expect(seen.ids[1].endsWith(`_${seen.frameNumbers[1]}`)).toBe(true);
  });
});

describe("error lines", () => {
  it.each([
    [{ kind: "js", message: "x is not defined", line: 12 }, "[js] x is not defined (line 12)"],
    [{ message: "no kind" }, "[js] no kind"],
    [{ kind: "resource", message: "Failed to load img a.png", line: 0 }, "[resource] Failed to load img a.png"],
    [{ kind: "js", message: "at vekpreview://localhost/doc/chk_ab12_3?t=%7B%7D&n=3:4:5 oops" }, "[js] at document oops"],
    [{ kind: "csp", message: "http://vekpreview.localhost/doc/v_a-b and vekpreview://localhost/doc/x" }, "[csp] document and document"],
    [{ kind: "js", message: "https://example.com/doc/x stays" }, "[js] https://example.com/doc/x stays"],
  ])("%j", (e, line) => {
    expect(renderErrorLine(e)).toBe(line);
  });
});
