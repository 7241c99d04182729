// File classification, short texts, the input-method guard and the toast store.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileExtension, fileKind, highlightLanguage, imageMediaType, looksBinary, renderedView } from "./file_kind";
import { loadOnce } from "./load_once";
import { formatDuration, formatElapsed, formatSize, hostText, ImeGuard, randomId } from "./format";
import { createToaster, swipeDismissal } from "./toasts";

describe("file classification", () => {
  it.each([
    ["src/app.TS", "ts", "text", null, null, "typescript"],
    [".env", null, "text", null, null, "ini"],
    ["dir.v2/.env", null, "text", null, null, "ini"],
    ["docs/Notes.MD", "md", "text", null, "markdown", "markdown"],
    ["photo.HEIC", "heic", "text", null, null, null],
    ["a/b/logo.svg", "svg", "image", "image/svg+xml", "svg", "xml"],
    ["shot.jpeg", "jpeg", "image", "image/jpeg", null, null],
    ["paper.pdf", "pdf", "pdf", null, null, null],
    ["lib.so", "so", "binary", null, null, null],
    ["data.tsv", "tsv", "text", null, "csv", null],
    ["Dockerfile", null, "text", null, null, "dockerfile"],
    ["x/Makefile", null, "text", null, null, "makefile"],
    ["yarn.lock", "lock", "text", null, null, "yaml"],
    ["README", null, "text", null, null, null],
    ["notes.txt", "txt", "text", null, null, null],
  ])("%s", (path, ext, kind, media, view, lang) => {
    expect(fileExtension(path)).toBe(ext);
    expect(fileKind(path)).toBe(kind);
    expect(imageMediaType(path)).toBe(media);
    expect(renderedView(path)).toBe(view);
    expect(highlightLanguage(path)).toBe(lang);
  });

  it.each([
    [null, false],
    ["", false],
    ["plain text", false],
    ["a\u0000b", true],
    ["\uFFFD" + "a".repeat(49), false],
    ["\uFFFD\uFFFD" + "a".repeat(48), true],
    ["a".repeat(4096) + "\u0000", false],
  ])("looks binary %#", (text, binary) => {
    expect(looksBinary(text)).toBe(binary);
  });
});

describe("short texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
  ])("size %i", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [undefined, ""],
    [0, ""],
    [999, "999ms"],
    [1000, "1.0s"],
    [12345, "12.3s"],
  ])("duration %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [0, "0s"],
    [59, "59s"],
    [75, "1m15s"],
    [3605, "60m05s"],
  ])("elapsed %i", (s, text) => {
    expect(formatElapsed(s)).toBe(text);
  });

  it.each([
    ["https://www.example.com/a", "example.com"],
    ["http://docs.example.com:8080/", "docs.example.com"],
    ["not an address", "not an address"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["https://wwwx.example.com", "wwwx.example.com"],
  ])("host of %s", (address, host) => {
    expect(hostText(address)).toBe(host);
  });

  it("random ids are 16 characters of a-z and 0-9", () => {
    const ids = new Set(Array.from({ length: 50 }, randomId));
    for (const id of ids) expect(id).toMatch(/^[a-z0-9]{16}$/);
    expect(ids.size).toBe(50);
  });
});

describe("input-method guard", () => {
  it.each([
    [{ isComposing: true }, 1000, true],
    [{ keyCode: 229 }, 1000, true],
    [{}, 1050, true],
    [{}, 1100, false],
    [{ keyCode: 13 }, 2000, false],
  ])("%j at %i ms after an end at 1000", (event, now, composing) => {
    const g = new ImeGuard();
    g.compositionEnded(1000);
    expect(g.isComposing(event, now)).toBe(composing);
  });
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const titles = (t: ReturnType<typeof createToaster>) => t.store.get().toasts.map((x) => x.title);

  it("two toasts with one key show one toast with the second text and a restarted timer", () => {
    const t = createToaster();
    const a = t.push("info", "first", { key: "k" });
    vi.advanceTimersByTime(3000);
    const b = t.push("ok", "second", { key: "k" });
    expect(b).toBe(a);
    expect(t.store.get().toasts).toMatchObject([{ title: "second", tone: "ok", duration: 4000, closing: false }]);
    vi.advanceTimersByTime(3999);
    expect(t.store.get().toasts[0].closing).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.store.get().toasts[0]).toMatchObject({ closing: true, exit: "auto" });
  });

  it("actions lengthen the life to 9 s; closing removes it 220 ms later", () => {
    const t = createToaster();
    t.push("warn", "undo?", { actions: [{ label: "Undo", onClick: () => {} }] });
    expect(t.store.get().toasts[0].duration).toBe(9000);
    vi.advanceTimersByTime(8999);
    expect(t.store.get().toasts[0].closing).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.store.get().toasts[0]).toMatchObject({ closing: true, exit: "auto" });
    t.push("info", "other");
    vi.advanceTimersByTime(219);
    expect(titles(t)).toEqual(["undo?", "other"]);
    vi.advanceTimersByTime(1);
    expect(titles(t)).toEqual(["other"]);
  });

  it("a closing toast is not reused by its key", () => {
    const t = createToaster();
    const a = t.push("info", "one", { key: "k" });
    t.dismiss(a, "left");
    expect(t.store.get().toasts[0]).toMatchObject({ closing: true, exit: "left" });
    expect(t.push("info", "two", { key: "k" })).not.toBe(a);
    expect(titles(t)).toEqual(["one", "two"]);
  });

  it("an action closes the toast unless it keeps it open", () => {
    const t = createToaster();
    const clicks: string[] = [];
    const id = t.push("info", "saved", {
      actions: [{ label: "Open", onClick: () => clicks.push("open"), keepOpen: true }, { label: "Undo", onClick: () => clicks.push("undo") }],
    });
    t.runAction(id, 0);
    expect(t.store.get().toasts[0].closing).toBe(false);
    t.runAction(id, 1);
    expect(clicks).toEqual(["open", "undo"]);
    expect(t.store.get().toasts[0]).toMatchObject({ closing: true, exit: "auto" });
  });

  it.each([
    ["plain toast, 4 s left", [], 0, 2000],
    ["plain toast, 1.5 s left", [], 2500, 1500],
    ["with actions, 9 s left", [{ label: "Undo", onClick: () => {} }], 0, 4000],
    ["with actions, 3 s left", [{ label: "Undo", onClick: () => {} }], 6000, 3000],
  ])("a tap shortens the remaining time: %s", (_name, actions, waited, remaining) => {
    const t = createToaster();
    const id = t.push("info", "x", { actions });
    vi.advanceTimersByTime(waited);
    t.tapped(id);
    vi.advanceTimersByTime(remaining - 1);
    expect(t.store.get().toasts[0].closing).toBe(false);
    vi.advanceTimersByTime(1);
    expect(t.store.get().toasts[0].closing).toBe(true);
  });

  it.each([
    [{ dx: 120, dy: 5, ms: 600, width: 360 }, "right"],
    [{ dx: -116, dy: 0, ms: 600, width: 360 }, "left"],
    [{ dx: -115, dy: 0, ms: 600, width: 360 }, null],
    [{ dx: 20, dy: 2, ms: 30, width: 360 }, "right"],
    [{ dx: 20, dy: 2, ms: 200, width: 360 }, null],
    [{ dx: 14, dy: 0, ms: 5, width: 360 }, null],
    [{ dx: 3, dy: -20, ms: 400, width: 360 }, "up"],
    [{ dx: 3, dy: 40, ms: 50, width: 360 }, null],
    [{ dx: 0, dy: -10, ms: 50, width: 360 }, null],
  ])("swipe %j", (gesture, exit) => {
    expect(swipeDismissal(gesture)).toBe(exit);
  });
});

describe("a load run once", () => {
  it("shares one load among callers, forgets a failure and keeps a success", async () => {
    const outcomes = [new Error("chunk missing"), "loaded"];
    let calls = 0;
    const load = loadOnce(async () => {
      const outcome = outcomes[calls++];
      if (outcome instanceof Error) throw outcome;
      return outcome;
    });
    const [a, b] = [load(), load()];
    expect(a).toBe(b);
    await expect(a).rejects.toThrow("chunk missing");
    await expect(load()).resolves.toBe("loaded");
    await expect(load()).resolves.toBe("loaded");
    expect(calls).toBe(2);
  });
});
