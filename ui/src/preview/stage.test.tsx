// @vitest-environment jsdom
// The visual stage: a document is stored before its frame loads and dropped with it, the frame
// comes forward once loaded, and only its own frame's messages are answered: file reads for the
// paths its page names, web links, errors; a frame whose bridge stayed reachable stops the stage.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { container, mountPerTest, root } from "../test_support/dom";
import type { FileAnswer, FileRequest } from "./host";
import { VisualStage, type DocumentHost, type StageDoc } from "./stage";

mountPerTest();

const THEME = { dark: false, vars: {} };
const TEXTS = { bridgeFailed: "not secured" };

function fakeHost() {
  const log: string[] = [];
  const host: DocumentHost = {
    put: async (doc) => void log.push(`put ${doc.id}`),
    drop: (id) => void log.push(`drop ${id}`),
    frame: () => ({ src: "about:blank" }),
  };
  return { host, log };
}

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

function frames(): HTMLIFrameElement[] {
  return [...container.querySelectorAll("iframe")];
}

// A message as the frame would post it.
function fromFrame(frame: HTMLIFrameElement | Window | null, data: Record<string, unknown>, origin = "vekpreview://localhost") {
  const source = frame instanceof HTMLIFrameElement ? frame.contentWindow : frame;
  act(() => void window.dispatchEvent(new MessageEvent("message", { data: { __va: 1, ...data }, source, origin })));
}

async function mount(doc: StageDoc, props: Partial<Parameters<typeof VisualStage>[0]> = {}) {
  const { host, log } = fakeHost();
  await act(async () => root.render(<VisualStage doc={doc} theme={THEME} texts={TEXTS} host={host} {...props} />));
  await flush();
  return log;
}

describe("the visual stage", () => {
  it("stores the document, shows its frame sandboxed and brings it forward once loaded", async () => {
    const log = await mount({ id: "v_a", html: "<p>a</p>" });
    expect(log).toEqual(["put v_a"]);
    const [frame] = frames();
    expect(frame!.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin");
    expect(frame!.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(frame!.title).toBe("visual");
    expect(frame!.hasAttribute("data-front")).toBe(false);
    fromFrame(frame!, { type: "loaded", mode: "doc" });
    expect(frames()[0]!.hasAttribute("data-front")).toBe(true);
    act(() => root.unmount());
    expect(log).toContain("drop v_a");
  });

  it("answers file requests only for paths the page names", async () => {
    const asked: FileRequest[] = [];
    const onFileRequest = async (r: FileRequest): Promise<FileAnswer> => {
      asked.push(r);
      return { ok: true, text: "hello", from: 3 };
    };
    await mount({ id: "v_b", html: `<va-code path="src/a.ts" lines="3-4"></va-code>` }, { onFileRequest });
    const frame = frames()[0]!;
    const post = vi.spyOn(frame.contentWindow!, "postMessage");
    fromFrame(frame, { type: "file-request", id: 1, path: "src/a.ts", kind: "text", lines: "3-4" });
    fromFrame(frame, { type: "file-request", id: 2, path: "/etc/passwd", kind: "bytes" });
    await flush();
    expect(asked).toEqual([{ path: "src/a.ts", kind: "text", lines: "3-4" }]);
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      { __va: 1, type: "file-data", id: 1, ok: true, text: "hello", from: 3 },
      { __va: 1, type: "file-data", id: 2, ok: false, reason: "missing" },
    ]);
  });

  it("hears nothing from other windows or from a frame that left its origin", async () => {
    const onOpenUrl = vi.fn();
    const onError = vi.fn();
    await mount({ id: "v_c", html: "<p>c</p>" }, { onOpenUrl, onError });
    const frame = frames()[0]!;
    fromFrame(window, { type: "open", url: "https://a.example/" });
    fromFrame(frame, { type: "open", url: "https://b.example/" }, "https://evil.example");
    fromFrame(frame, { type: "open", url: "javascript:alert(1)" });
    fromFrame(frame, { type: "open", url: "https://c.example/" });
    fromFrame(frame, { type: "error", kind: "js", message: "x".repeat(3000), line: 4 });
    expect(onOpenUrl.mock.calls).toEqual([["https://c.example/"]]);
    expect(onError).toHaveBeenCalledWith("v_c", { kind: "js", message: "x".repeat(2000), line: 4 });
  });

  it("stops rendering when a frame could not close the bridge", async () => {
    await mount({ id: "v_d", html: "<p>d</p>" });
    fromFrame(frames()[0]!, { type: "bridge", ok: false });
    expect(frames()).toHaveLength(0);
    expect(container.querySelector("[data-stage-refused]")!.textContent).toBe("not secured");
  });

  it("passes file cards' actions on", async () => {
    const onFileAction = vi.fn();
    await mount({ id: "v_e", html: "<va-file path='a.md'></va-file>" }, { onFileAction });
    fromFrame(frames()[0]!, { type: "file-open", path: "a.md", line: 2 });
    fromFrame(frames()[0]!, { type: "file-menu", path: "a.md", line: 0, x: 1, y: 2, w: 3, h: 4 });
    expect(onFileAction.mock.calls).toEqual([
      [{ action: "open", path: "a.md", line: 2 }],
      [{ action: "menu", path: "a.md", rect: { x: 1, y: 2, w: 3, h: 4 } }],
    ]);
  });

  it("reports a document the store refused as a host error", async () => {
    const onError = vi.fn();
    const host: DocumentHost = { put: () => Promise.reject(new Error("PAYLOAD_TOO_LARGE: big")), drop: () => {}, frame: () => ({ src: "about:blank" }) };
    await act(async () => root.render(<VisualStage doc={{ id: "v_f", html: "x" }} theme={THEME} texts={TEXTS} host={host} onError={onError} />));
    await flush();
    expect(onError).toHaveBeenCalledWith("v_f", { kind: "host", message: "PAYLOAD_TOO_LARGE: big" });
    expect(frames()).toHaveLength(0);
  });
});
