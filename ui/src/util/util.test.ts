// File classification, short texts, the input-method guard and the toast store.
import { describe, expect, it } from "vitest";
import { fileExtension, fileKind, highlightLanguage, imageMediaType, looksBinary, renderedView } from "./file_kind";
import { formatDuration, formatElapsed, formatSize, hostText, ImeGuard, randomId } from "./format";
import { createToaster } from "./toasts";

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
  function manual() {
    const pending = new Map<number, { fn: () => void; ms: number }>();
    let n = 0;
    return {
      pending,
      timers: { set: (fn: () => void, ms: number) => (pending.set(++n, { fn, ms }), n), clear: (id: unknown) => void pending.delete(id as number) },
      fire(ms: number) {
        for (const [id, t] of [...pending]) if (t.ms === ms) {
          pending.delete(id);
          t.fn();
        }
      },
    };
  }

  it("two toasts with one key show one toast with the second text and a restarted timer", () => {
    const clock = manual();
    const t = createToaster(clock.timers);
    const a = t.push("info", "first", { key: "k" });
    const b = t.push("ok", "second", { key: "k" });
    expect(b).toBe(a);
    expect(t.store.get().toasts).toMatchObject([{ title: "second", tone: "ok", duration: 4000 }]);
    expect([...clock.pending.values()].map((p) => p.ms)).toEqual([4000]);
  });

  it("actions lengthen the life to 9 s; closing removes it 220 ms later", () => {
    const clock = manual();
    const t = createToaster(clock.timers);
    t.push("warn", "undo?", { actions: [{ label: "Undo", onClick: () => {} }] });
    expect(t.store.get().toasts[0].duration).toBe(9000);
    clock.fire(9000);
    expect(t.store.get().toasts[0]).toMatchObject({ closing: true, exit: "auto" });
    t.push("info", "other", { key: undefined });
    clock.fire(220);
    expect(t.store.get().toasts.map((x) => x.title)).toEqual(["other"]);
  });

  it("a closing toast is not reused by its key", () => {
    const clock = manual();
    const t = createToaster(clock.timers);
    const a = t.push("info", "one", { key: "k" });
    t.dismiss(a, "left");
    expect(t.push("info", "two", { key: "k" })).not.toBe(a);
  });
});
