// The host side of preview frames: ids and addresses, file references of a page, and the
// answers to file requests, which never read outside the conversation's workspace.
import { describe, expect, it } from "vitest";
import {
  answerFileRequest,
  BYTES_LIMIT,
  BYTES_LIMIT_REMOTE,
  docFrameUrl,
  isEnvelope,
  isOpenableUrl,
  isPreviewDocId,
  lineRange,
  mediaTypeOf,
  pageFilePaths,
  parseFileRef,
  reloadDocId,
  resolvePagePath,
  rewriteMediaRefs,
  streamFrameUrl,
  stripLineMarkers,
  visualDocId,
  type FileReader,
} from "./host";

describe("document ids and frame addresses", () => {
  it("builds visual ids from the allowed characters and the last 32 of each part", () => {
    expect(visualDocId("c-1/x", "call_9")).toBe("v_c-1x_call_9");
    const long = "a".repeat(40) + "Z";
    const id = visualDocId(long, "t:" + "b".repeat(50));
    expect(id).toBe(`v_${"a".repeat(31)}Z_${"b".repeat(32)}`);
    expect(isPreviewDocId(id)).toBe(true);
  });

  it.each([
    ["v_ok", true],
    ["", false],
    ["x".repeat(80), true],
    ["x".repeat(81), false],
    ["a b", false],
    ["../x", false],
  ])("id %j valid: %s", (id, ok) => expect(isPreviewDocId(id)).toBe(ok));

  it("keeps a reload id within the limit", () => {
    expect(reloadDocId("v_a", 2)).toBe("v_a_r2");
    expect(reloadDocId("x".repeat(80), 12)).toHaveLength(80);
  });

  it("puts the theme as URL-encoded JSON into the address", () => {
    const theme = { dark: true, vars: { bg: "#000" } };
    expect(docFrameUrl("v_a", theme, 3)).toBe(`vekpreview://localhost/doc/v_a?t=${encodeURIComponent(JSON.stringify(theme))}&n=3`);
    expect(streamFrameUrl(theme)).toMatch(/^vekpreview:\/\/localhost\/stream\?t=%7B/);
  });
});

describe("messages", () => {
  it.each([
    [{ __va: 1, type: "ready" }, true],
    [{ __va: "1", type: "ready" }, false],
    [{ __va: 1 }, false],
    [null, false],
    [[1], false],
    ["x", false],
  ])("%j is an envelope: %s", (data, ok) => expect(isEnvelope(data)).toBe(ok));

  it.each([
    ["https://a.b/", true],
    ["HTTP://a.b", true],
    ["mailto:a@b.c", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["vekpreview://localhost/doc/x", false],
    [42, false],
  ])("%j opens outside: %s", (url, ok) => expect(isOpenableUrl(url)).toBe(ok));
});

describe("file references", () => {
  it.each([
    ["va-file:src/a.ts", { path: "src/a.ts" }],
    ["va-file:src/a.ts#L12", { path: "src/a.ts", line: 12 }],
    ["va-file:src/a.ts#L12-20", { path: "src/a.ts", line: 12 }],
    ["va-file:src/a.ts#L12-L20", { path: "src/a.ts", line: 12 }],
    ["va-file:src/a.ts:7", { path: "src/a.ts", line: 7 }],
    ["va-file:my%20file.png", { path: "my file.png" }],
    ["va-file:/abs/x.md", { path: "/abs/x.md" }],
    ["https://x", null],
    ["va-file:", null],
  ])("%j -> %j", (ref, want) => expect(parseFileRef(ref)).toEqual(want));

  it("collects the paths the page names, and only those", () => {
    const html = `<a href="va-file:src/a.ts#L3">a</a><img src='va-file:img/p.png'><video poster="va-file:v.jpg">
      <va-file path="notes.md" line="2"></va-file><va-code path="src/b.ts" lines="1-4"></va-code>
      <img src="https://x/y.png"><a href="#top">top</a><p data-va-src="va-file:q&amp;r.png"></p>`;
    expect([...pageFilePaths(html)].sort()).toEqual(["img/p.png", "notes.md", "q&r.png", "src/a.ts", "src/b.ts", "v.jpg"]);
  });

  it("moves va-file media attributes aside, and leaves others alone", () => {
    expect(rewriteMediaRefs(`<img src="va-file:a.png" alt="x"><video poster='va-file:b.jpg'></video><img src="https://x/c.png">`)).toBe(
      `<img data-va-src="va-file:a.png" alt="x"><video data-va-poster='va-file:b.jpg'></video><img src="https://x/c.png">`,
    );
  });

  it.each([
    ["a.PNG", "image/png"],
    ["b.svg", "image/svg+xml"],
    ["c.webm", "video/webm"],
    ["d.flac", "audio/flac"],
    ["e.bin", "application/octet-stream"],
    ["noext", "application/octet-stream"],
  ])("%s is %s", (path, type) => expect(mediaTypeOf(path)).toBe(type));
});

describe("paths a page may read", () => {
  const roots = ["/w/one", "/w/two/"];
  it.each([
    ["notes.md", "/w/one/notes.md"],
    ["./src/a.ts", "/w/one/src/a.ts"],
    ["/w/two/x.png", "/w/two/x.png"],
    ["/w/one", "/w/one"],
    ["/w/one/./a", "/w/one/a"],
    ["/w/onex/secret", null],
    ["/etc/passwd", null],
    ["../outside", null],
    ["src/../../x", null],
    ["/w/one/../../etc/passwd", null],
    ["~/x", null],
    ["", null],
  ])("%j -> %j", (path, want) => expect(resolvePagePath(path, roots)).toBe(want));

  it("reads nothing without a workspace, absolute or not", () => {
    expect(resolvePagePath("/tmp/x.png", [])).toBeNull();
    expect(resolvePagePath("x.png", [])).toBeNull();
  });

  it.each([
    [undefined, { first: 1, count: 400 }],
    ["12-20", { first: 12, count: 9 }],
    ["12:20", { first: 12, count: 9 }],
    ["5", { first: 5, count: 1 }],
    ["0-3", { first: 1, count: 3 }],
    ["1-5000", { first: 1, count: 400 }],
    ["abc", { first: 1, count: 400 }],
  ])("lines %j -> %j", (lines, want) => expect(lineRange(lines)).toEqual(want));

  it("strips exactly the reader's line markers", () => {
    expect(stripLineMarkers("12→a\nb\n14→c", 12)).toBe("a\nb\n14→c");
    expect(stripLineMarkers("9→x\n10→y\n11→z", 9)).toBe("x\ny\n11→z");
  });
});

describe("answering file requests", () => {
  const files: Record<string, string> = { "/w/a.txt": "alpha\nbeta\ngamma", "/w/p.png": "PNG", "/w/empty": "", "/w/big.mp4": "x" };
  const reads: string[] = [];
  // link.txt lies in the workspace but leads out of it.
  const links: Record<string, string> = { "/w/link.txt": "/etc/secret" };
  const contentReads: string[] = [];
  const reader: FileReader = {
    realPath: async (p) => links[p] ?? p,
    size: async (p) => {
      reads.push(p);
      if (p === "/w/big.mp4") return BYTES_LIMIT + 1;
      return files[p]?.length ?? 0;
    },
    readLines: async (p, first, limit) => {
      contentReads.push(p);
      const lines = files[p]!.split("\n").slice(first - 1, first - 1 + limit);
      return { content: lines.map((l, i) => (i === 0 ? `${first}→${l}` : l)).join("\n") };
    },
    readBytes: async (p) => {
      contentReads.push(p);
      return new TextEncoder().encode(files[p]!);
    },
  };
  files["/w/link.txt"] = "secret";
  const scope = { roots: ["/w"] };
  const named = new Set(["a.txt", "p.png", "empty", "big.mp4", "/etc/passwd", "/w/a.txt", "link.txt"]);

  it("answers text from the first requested line, numbered from there", async () => {
    expect(await answerFileRequest({ path: "a.txt", kind: "text", lines: "2-3" }, named, scope, reader)).toEqual({ ok: true, text: "beta\ngamma", from: 2 });
    expect(await answerFileRequest({ path: "/w/a.txt", kind: "stat" }, named, scope, reader)).toEqual({ ok: true });
  });

  it("answers bytes with their media type, and refuses large files", async () => {
    const got = await answerFileRequest({ path: "p.png", kind: "bytes" }, named, scope, reader);
    expect(got).toMatchObject({ ok: true, mime: "image/png" });
    expect(await answerFileRequest({ path: "big.mp4", kind: "bytes" }, named, scope, reader)).toEqual({ ok: false, reason: "toolarge" });
    files["/w/mid.mp4"] = "y";
    const mid: FileReader = { ...reader, size: async () => BYTES_LIMIT_REMOTE + 1 };
    expect(await answerFileRequest({ path: "p.png", kind: "bytes" }, named, { ...scope, remote: true }, mid)).toEqual({ ok: false, reason: "toolarge" });
    expect(await answerFileRequest({ path: "p.png", kind: "bytes" }, named, scope, mid)).toMatchObject({ ok: true });
  });

  it("answers missing for unnamed paths, empty files and paths outside the workspace, without reading them", async () => {
    reads.length = 0;
    expect(await answerFileRequest({ path: "p.png", kind: "bytes" }, new Set(["other"]), scope, reader)).toEqual({ ok: false, reason: "missing" });
    expect(await answerFileRequest({ path: "/etc/passwd", kind: "text" }, named, scope, reader)).toEqual({ ok: false, reason: "missing" });
    expect(await answerFileRequest({ path: "/etc/passwd", kind: "text" }, named, { roots: [] }, reader)).toEqual({ ok: false, reason: "missing" });
    expect(reads).toEqual([]);
    expect(await answerFileRequest({ path: "empty", kind: "stat" }, named, scope, reader)).toEqual({ ok: false, reason: "missing" });
  });

  it("answers missing for a link in the workspace that leads out of it, without reading it", async () => {
    contentReads.length = 0;
    for (const kind of ["text", "bytes", "stat"] as const) {
      expect(await answerFileRequest({ path: "link.txt", kind }, named, scope, reader)).toEqual({ ok: false, reason: "missing" });
    }
    expect(contentReads).toEqual([]);
    const unknown: FileReader = { ...reader, realPath: async () => null };
    expect(await answerFileRequest({ path: "a.txt", kind: "text" }, named, scope, unknown)).toEqual({ ok: false, reason: "missing" });
  });

  it("turns a failed read into missing", async () => {
    const broken: FileReader = { ...reader, readBytes: async () => Promise.reject(new Error("NOT_FOUND: gone")) };
    expect(await answerFileRequest({ path: "p.png", kind: "bytes" }, named, scope, broken)).toEqual({ ok: false, reason: "missing" });
  });
});
