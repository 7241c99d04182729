// Review, undo and rewind over real files, the real baseline rows in the local database and
// the real native snapshot commands of a `vekctl` child: an agent's writes are played the way
// the file tools do them (capture, then write), and the review reads them back.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { ChatMessage, ToolRecord } from "../agent/chat/types";
import { BaselineStore, nativeBaselinePurge } from "../agent/repo/baselines";
import { SqliteConversationRepository } from "../agent/repo/sqlite_repository";
import { conversation, message } from "../agent/repo/test_fixtures";
import { initI18n } from "../i18n";
import { createNativeAdapter } from "../platform/adapter";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../test_support/vekctl";
import { gatherChanges, type FileEntry } from "./aggregate";
import { ChangeCache, computeChange, isListed, rewindFiles, undoMany, undoOne, type ReviewIo, type UndoContext } from "./changes";
import { describeBatch, describeRewind, describeUndo } from "./describe";
import { nativeReviewIo } from "./native_io";

const C = "c";

beforeAll(async () => {
  await initI18n();
});

describe.skipIf(!HAVE_VEKCTL)("changes against baselines", () => {
  let runner: Vekctl;
  let store: BaselineStore;
  let io: ReviewIo;
  let root: string;
  let second: string;
  let calls: Map<string, ToolRecord[]>;

  beforeEach(async () => {
    runner = startVekctl();
    const adapter = createNativeAdapter(runner.invoke);
    const repo = new SqliteConversationRepository((url) => adapter.sql.load(url), nativeBaselinePurge(runner.invoke));
    await repo.init();
    store = new BaselineStore({ database: () => repo.database(), invoke: runner.invoke });
    io = nativeReviewIo(runner.invoke, store);
    root = mkdtempSync(join(tmpdir(), "vek-review-"));
    second = mkdtempSync(join(tmpdir(), "vek-review-2-"));
    await repo.putConversation(conversation(C));
    for (const seq of [1, 2, 3, 4, 5, 6]) await repo.putMessage(message(C, seq));
    calls = new Map();
  });
  afterEach(async () => {
    await runner.stop();
    removeHome(runner.home);
    removeHome(root);
    removeHome(second);
  });

  const ctx = (roots = [root]): UndoContext => ({ io, conversationId: C, workspace: { roots } });
  const turn = (seq: number) => `${C}-m${seq}`;

  // What the file tools do: the baseline first (once per conversation and turn), then the write.
  async function agentWrites(seq: number, rel: string, content: string, dir = root): Promise<void> {
    const path = join(dir, rel);
    const existed = existsSync(path);
    await store.captureBaseline(C, dir, path, turn(seq));
    writeFileSync(path, content);
    const list = calls.get(turn(seq)) ?? [];
    list.push({ id: `call_${seq}_${list.length}`, name: "write_file", status: "done", args: { path: rel },
      meta: { path: rel, relPath: rel, bytes: Buffer.byteLength(content), created: !existed }, startedAt: 1000 * seq + list.length });
    calls.set(turn(seq), list);
  }

  function messages(): ChatMessage[] {
    return [...calls.entries()].map(([key, agentTools], i) => ({ key, role: "assistant", content: "", status: "done", timestamp: i, process: { agentTools } }));
  }
  const entry = (rel: string): FileEntry => gatherChanges(messages()).files.find((f) => f.path === rel)!;

  it("shows an edit as a line diff and undo puts the file back byte for byte", async () => {
    const before = "one\ntwo\nthree\n";
    writeFileSync(join(root, "a.txt"), before);
    await agentWrites(1, "a.txt", "one\n2\nthree\nfour\n");
    const state = await computeChange(io, C, [root], entry("a.txt"));
    expect(state.phase).toBe("ready");
    if (state.phase !== "ready") return;
    expect([state.diff.adds, state.diff.dels, state.changedSince]).toEqual([2, 1, false]);
    expect(isListed(state)).toBe(true);
    const undone = await undoOne(ctx(), entry("a.txt"));
    expect(undone).toMatchObject({ ok: true, action: "restored", bytes: before.length });
    expect(undone.ok && undone.changedSince).toBeFalsy();
    expect(readFileSync(join(root, "a.txt"), "utf8")).toBe(before);
    expect(describeUndo(undone).text).toBe("Restored a.txt to its content before this session");
  });

  it("says when the file changed after the agent's last edit, and undo says so too", async () => {
    writeFileSync(join(root, "a.txt"), "base\n");
    await agentWrites(1, "a.txt", "agent\n");
    writeFileSync(join(root, "a.txt"), "agent\nand the user's own line\n");
    const state = await computeChange(io, C, [root], entry("a.txt"));
    expect(state).toMatchObject({ phase: "ready", changedSince: true });
    const undone = await undoOne(ctx(), entry("a.txt"));
    expect(undone).toMatchObject({ ok: true, action: "restored", changedSince: true });
    expect(describeUndo(undone).detail).toMatch(/changed after the agent's last edit/);
    expect(readFileSync(join(root, "a.txt"), "utf8")).toBe("base\n");
  });

  it("deletes a file the conversation created, and a second undo finds it gone", async () => {
    await agentWrites(1, "new.txt", "fresh\n");
    expect(entry("new.txt").created).toBe(true);
    expect(await undoOne(ctx(), entry("new.txt"))).toMatchObject({ ok: true, action: "deleted" });
    expect(existsSync(join(root, "new.txt"))).toBe(false);
    const again = await undoOne(ctx(), entry("new.txt"));
    expect(again).toMatchObject({ ok: true, action: "already_gone" });
    expect(describeUndo(again).text).toBe("new.txt didn't exist anyway");
  });

  it("does not list a file created and deleted again in the conversation", async () => {
    await agentWrites(1, "tmp.txt", "scratch\n");
    rmSync(join(root, "tmp.txt"));
    const state = await computeChange(io, C, [root], entry("tmp.txt"));
    expect(state).toMatchObject({ phase: "ready", diff: { identical: true } });
    expect(isListed(state)).toBe(false);
  });

  it("shows a file the agent's command deleted as deleted, every old line removed", async () => {
    writeFileSync(join(root, "gone.txt"), "a\nb\nc\n");
    await agentWrites(1, "gone.txt", "a\nb\n");
    rmSync(join(root, "gone.txt"));
    expect(await computeChange(io, C, [root], entry("gone.txt"))).toMatchObject({ phase: "ready", deleted: true, diff: { dels: 3, adds: 0 } });
  });

  it("reports a file without a baseline, and refuses to undo it", async () => {
    writeFileSync(join(root, "x.txt"), "x\n");
    calls.set(turn(1), [{ id: "call_x", name: "edit", status: "done", args: { path: "x.txt" }, meta: { relPath: "x.txt", bytes: 2 } }]);
    expect(await computeChange(io, C, [root], entry("x.txt"))).toEqual({ phase: "unavailable", reason: "no_baseline" });
    expect(await undoOne(ctx(), entry("x.txt"))).toMatchObject({ ok: false, reason: expect.stringMatching(/^No baseline snapshot/) });
    expect(readFileSync(join(root, "x.txt"), "utf8")).toBe("x\n");
  });

  it("never deletes a file whose baseline could not be taken", async () => {
    const rows: ReviewIo = { ...io, readFileBaseline: async (_c, path) => ({ path, bytes: 0, skipped: "failed" }) };
    writeFileSync(join(root, "kept.txt"), "precious\n");
    calls.set(turn(1), [{ id: "call_k", name: "write_file", status: "done", args: { path: "kept.txt" }, meta: { relPath: "kept.txt", bytes: 9 } }]);
    expect(await computeChange(rows, C, [root], entry("kept.txt"))).toEqual({ phase: "unavailable", reason: "no_baseline" });
    expect(await undoOne({ ...ctx(), io: rows }, entry("kept.txt"))).toMatchObject({ ok: false });
    expect(readFileSync(join(root, "kept.txt"), "utf8")).toBe("precious\n");
  });

  it("shows a too-large baseline as such, with the edits' snippets kept in the touches", async () => {
    const rows: ReviewIo = { ...io, readFileBaseline: async (_c, path) => ({ path, bytes: 300000, skipped: "too_large" }) };
    calls.set(turn(1), [{ id: "call_big", name: "edit", status: "done", args: { path: "big.log" },
      meta: { relPath: "big.log", bytes: 300001, hunk: { line: 7, before: "old", after: "new", truncated: false } } }]);
    expect(await computeChange(rows, C, [root], entry("big.log"))).toEqual({ phase: "unavailable", reason: "too_large" });
    expect(entry("big.log").touches[0]!.hunk).toEqual({ line: 7, before: "old", after: "new", truncated: false });
    expect(await undoOne({ ...ctx(), io: rows }, entry("big.log"))).toMatchObject({ ok: false, reason: "File exceeds 256KB; the original wasn't saved, so it can't be reverted" });
  });

  it("undoes a file in the workspace's second directory there", async () => {
    writeFileSync(join(second, "b.txt"), "second before\n");
    await agentWrites(1, "b.txt", "second after\n", second);
    writeFileSync(join(root, "b.txt"), "same name in the first directory\n");
    const summary = await undoMany(ctx([root, second]), [entry("b.txt")]);
    expect(summary).toEqual({ restored: ["b.txt"], deleted: [], failed: [] });
    expect(readFileSync(join(second, "b.txt"), "utf8")).toBe("second before\n");
    expect(readFileSync(join(root, "b.txt"), "utf8")).toBe("same name in the first directory\n");
  });

  it("undoes many files, going on after a failure, and sums them up", async () => {
    writeFileSync(join(root, "a.txt"), "a\n");
    await agentWrites(1, "a.txt", "A\n");
    await agentWrites(1, "made.txt", "m\n");
    calls.get(turn(1))!.push({ id: "call_nb", name: "edit", status: "done", args: { path: "nb.txt" }, meta: { relPath: "nb.txt", bytes: 1 } });
    const files = gatherChanges(messages()).files;
    const summary = await undoMany(ctx(), files);
    expect(summary.restored).toEqual(["a.txt"]);
    expect(summary.deleted).toEqual(["made.txt"]);
    expect(summary.failed.map((f) => f.path)).toEqual(["nb.txt"]);
    expect(describeBatch(summary)).toMatchObject({ tone: "warn", text: "Restored 1 file, Deleted 1 new file, 1 failed" });
    expect(describeBatch({ restored: [], deleted: [], failed: [] }).text).toBe("Nothing to revert");
  });

  it("rewinds to before the second of three turns: the content from before that turn", async () => {
    writeFileSync(join(root, "a.txt"), "v0\n");
    await agentWrites(1, "a.txt", "v1\n");
    await agentWrites(2, "a.txt", "v2\n");
    await agentWrites(2, "fresh.txt", "made in turn 2\n");
    await agentWrites(3, "a.txt", "v3\n");
    const summary = await rewindFiles(ctx(), [turn(2), turn(3)]);
    expect(summary).toEqual({ restored: ["a.txt"], deleted: ["fresh.txt"], failed: [], planned: 2 });
    expect(readFileSync(join(root, "a.txt"), "utf8")).toBe("v1\n");
    expect(existsSync(join(root, "fresh.txt"))).toBe(false);
    expect(describeRewind(3, summary)).toMatchObject({ tone: "ok", text: "Removed 3 messages; Restored 1 file; Deleted 1 new file" });
    expect(describeRewind(1, await rewindFiles(ctx(), [turn(6)])).text).toBe("Removed 1 message; No files were changed in those turns");
  });

  it("refuses to rewind a file whose turn baseline was skipped, and warns about it", async () => {
    const rows: ReviewIo = { ...io, readMessageBaselines: async () => [{ messageId: turn(1), path: join(root, "bin.dat"), bytes: 9, skipped: "binary" }] };
    writeFileSync(join(root, "bin.dat"), "keep me");
    const summary = await rewindFiles({ ...ctx(), io: rows }, [turn(1)]);
    expect(summary.failed).toHaveLength(1);
    expect(readFileSync(join(root, "bin.dat"), "utf8")).toBe("keep me");
    const told = describeRewind(2, summary);
    expect(told).toMatchObject({ tone: "warn", text: "Removed 2 messages; 1 file couldn't be restored" });
    expect(told.warnings).toEqual(["bin.dat: Binary file; the original wasn't saved, so it can't be reverted"]);
  });

  it("needs a conversation and a workspace to undo", async () => {
    calls.set(turn(1), [{ id: "call_1", name: "edit", status: "done", args: { path: "a.txt" }, meta: { relPath: "a.txt" } }]);
    expect(await undoOne({ io, conversationId: C, workspace: null }, entry("a.txt"))).toMatchObject({ ok: false, reason: "Missing session or workspace; can't revert" });
    expect(await rewindFiles({ io, conversationId: C, workspace: null }, [turn(1)])).toEqual({ restored: [], deleted: [], failed: [], planned: 0 });
  });

  it("caches a change until the file's touches move on or the cache is invalidated", async () => {
    writeFileSync(join(root, "a.txt"), "a\n");
    await agentWrites(1, "a.txt", "b\n");
    const cache = new ChangeCache();
    const first = await cache.get(io, C, [root], entry("a.txt"));
    writeFileSync(join(root, "a.txt"), "a\n");
    expect(await cache.get(io, C, [root], entry("a.txt"))).toBe(first);
    cache.invalidate();
    expect(isListed(await cache.get(io, C, [root], entry("a.txt")))).toBe(false);
  });

  it("computes a touch again once it has run: a running touch has no baseline or write yet", async () => {
    writeFileSync(join(root, "r.txt"), "before\n");
    const cache = new ChangeCache();
    calls.set(turn(1), [{ id: "call_r", name: "write_file", status: "running", startedAt: 5, args: { path: "r.txt" }, meta: {} }]);
    expect(await cache.get(io, C, [root], entry("r.txt"))).toEqual({ phase: "unavailable", reason: "no_baseline" });
    calls.clear();
    await agentWrites(1, "r.txt", "after\n");
    const done = entry("r.txt");
    expect(await cache.get(io, C, [root], { ...done, lastAt: 5 })).toMatchObject({ phase: "ready", diff: { adds: 1, dels: 1 } });
  });
});

describe("remote review", () => {
  it("asks the controlled computer and fails every path with its error", async () => {
    const entries = [{ path: "a.txt" }, { path: "b.txt" }] as FileEntry[];
    const remote = { revert: async () => Promise.reject(new Error("offline")), rewind: async () => Promise.reject(new Error("offline")) };
    const ctx: UndoContext = { io: {} as ReviewIo, conversationId: C, workspace: null, remote };
    expect(await undoMany(ctx, entries)).toEqual({ restored: [], deleted: [], failed: [{ path: "a.txt", reason: "offline" }, { path: "b.txt", reason: "offline" }] });
    expect(await rewindFiles(ctx, ["m"])).toEqual({ restored: [], deleted: [], failed: [{ path: "", reason: "offline" }], planned: 0 });
  });
});
