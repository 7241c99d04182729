// A conversation's changes from its tool records: one entry per file with its touches, newest
// first; one touch per listed edit; queued calls left out; outputs that are not changed files.
import { describe, expect, it } from "vitest";
import type { ChatMessage, ToolRecord } from "../agent/chat/types";
import { gatherChanges, sizeText } from "./aggregate";

function answer(key: string, agentTools: ToolRecord[], artifacts: Array<{ path: string; bytes?: number }> = []): ChatMessage {
  return { key, role: "assistant", content: "", status: "done", timestamp: 0, process: { agentTools, artifacts } };
}

describe("gatherChanges", () => {
  it("gathers touches per file, newest file first", () => {
    const changes = gatherChanges([
      { key: "u1", role: "user", content: "go", status: "done", timestamp: 0 },
      answer("m1", [
        { id: "w1", name: "write_file", status: "done", startedAt: 10, args: { path: "a.txt" }, meta: { relPath: "a.txt", bytes: 3, created: true } },
        { id: "e1", name: "edit", status: "failed", startedAt: 20, args: { path: "b.txt" } },
        { id: "r1", name: "read_file", status: "done", startedAt: 25, args: { path: "c.txt" } },
      ]),
      answer("m2", [
        { id: "e2", name: "edit", status: "done", startedAt: 30, args: { path: "a.txt" }, meta: { relPath: "a.txt", absPath: "/w/a.txt", bytes: 5, hunk: { line: 2, before: "x", after: "y" } } },
        { id: "q1", name: "edit", status: "running", queued: true, startedAt: 40, args: { path: "q.txt" } },
      ]),
    ]);
    expect(changes.files.map((f) => [f.path, f.touchCount, f.created, f.bytes, f.hasFailure, f.absPath])).toEqual([
      ["a.txt", 2, true, 5, false, "/w/a.txt"],
      ["b.txt", 1, false, null, true, undefined],
    ]);
    expect(changes.files[0]!.touches.map((t) => [t.id, t.messageKey, t.tool])).toEqual([["w1", "m1", "write_file"], ["e2", "m2", "edit"]]);
    expect(changes.files[0]!.touches[1]!.hunk).toEqual({ line: 2, before: "x", after: "y", truncated: false });
    expect(changes.stats).toEqual({ files: 2, touches: 3, outputs: 0, running: true });
  });

  it("takes one touch per listed edit of a patch", () => {
    const changes = gatherChanges([
      answer("m1", [{ id: "p1", name: "apply_patch", status: "done", startedAt: 5,
        meta: { edits: [{ relPath: "x.ts", line: 3, before: "a", after: "b" }, { path: "y.ts", created: true }, { nothing: 1 }] } }]),
    ]);
    expect(changes.files.map((f) => [f.path, f.touches[0]!.id, f.touches[0]!.tool, f.created])).toEqual([
      ["x.ts", "p1#0", "other", false],
      ["y.ts", "p1#1", "other", true],
    ]);
  });

  it("marks an edit that created its file as created", () => {
    const changes = gatherChanges([answer("m1", [{ id: "e", name: "edit", status: "done", args: { path: "n.md" }, meta: { relPath: "n.md" }, resultText: "Created n.md (3 bytes)" }])]);
    expect(changes.files[0]!.created).toBe(true);
  });

  it("lists outputs that are not changed files, the last record per path", () => {
    const changes = gatherChanges([
      answer("m1", [{ id: "w", name: "write_file", status: "done", meta: { relPath: "out/a.txt", absPath: "/w/out/a.txt" } }], [{ path: "/w/out/a.txt", bytes: 1 }, { path: "/w/chart.png", bytes: 10 }]),
      answer("m2", [], [{ path: "/w/chart.png", bytes: 2048 }]),
    ]);
    expect(changes.outputs).toEqual([{ path: "/w/chart.png", filename: "chart.png", bytes: 2048, messageKey: "m2" }]);
  });
});

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
  ])("%d bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));
});
