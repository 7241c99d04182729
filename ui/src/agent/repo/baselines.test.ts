// Baseline rows over the real database and the native snapshot commands: capture once per
// conversation and turn, files that did not exist, ordered reads, usage and purges.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { baselineBudgetBytes, BaselineStore, isAbsentBaseline, nativeBaselinePurge } from "./baselines";
import { SqliteConversationRepository } from "./sqlite_repository";
import { conversation, message } from "./test_fixtures";

describe("baseline budget", () => {
  it.each([
    [undefined, 1e9],
    [2.5, 2.5e9],
    [-1, 0],
    [Number.NaN, 1e9],
  ])("%s GB is %s bytes", (gb, bytes) => expect(baselineBudgetBytes(gb)).toBe(bytes));
});

describe.skipIf(!HAVE_VEKCTL)("baseline rows", () => {
  let runner: Vekctl;
  let repo: SqliteConversationRepository;
  let store: BaselineStore;
  let root: string;

  beforeEach(async () => {
    runner = startVekctl();
    const adapter = createNativeAdapter(runner.invoke);
    repo = new SqliteConversationRepository((url) => adapter.sql.load(url), nativeBaselinePurge(runner.invoke));
    await repo.init();
    store = new BaselineStore({ database: () => repo.database(), invoke: runner.invoke, now: () => 42 });
    root = mkdtempSync(join(tmpdir(), "vek-base-"));
    await repo.putConversation(conversation("c"));
    for (const seq of [1, 3]) await repo.putMessage(message("c", seq));
  });
  afterEach(async () => {
    await runner.stop();
    removeHome(runner.home);
    removeHome(root);
  });

  it("captures a file once per conversation and once per turn, and reads turns in the order asked", async () => {
    writeFileSync(join(root, "a.txt"), "first");
    writeFileSync(join(root, "b.txt"), "bee");
    await store.captureBaseline("c", root, "b.txt", "c-m3");
    await store.captureBaseline("c", root, "a.txt", "c-m1");
    writeFileSync(join(root, "a.txt"), "changed by the turn");
    await store.captureBaseline("c", root, "a.txt", "c-m3");
    await store.captureBaseline("c", root, "a.txt", "c-m1");
    const file = await store.readFileBaseline("c", "a.txt");
    expect(file).toMatchObject({ path: "a.txt", bytes: 5 });
    expect(file?.snapshot).toMatch(/^c\//);
    const text = (await runner.invoke("baseline_read_text", { snapshot: file!.snapshot, maxBytes: 100 })) as { text: string };
    expect(text.text).toBe("first");
    const rows = await store.readMessageBaselines("c", ["c-m3", "c-m1"]);
    expect(rows.map((r) => [r.messageId, r.path, r.bytes])).toEqual([
      ["c-m3", "a.txt", 19],
      ["c-m3", "b.txt", 3],
      ["c-m1", "a.txt", 5],
    ]);
    expect(await store.baselineUsage()).toMatchObject({ rows: 5 });
    expect((await store.baselineUsage()).bytes).toBeGreaterThan(0);
  });

  it("records a file that did not exist as absent", async () => {
    await store.captureBaseline("c", root, join(root, "new.txt"), "c-m1");
    const row = await store.readFileBaseline("c", join(root, "new.txt"));
    expect(row).toEqual({ path: join(root, "new.txt"), bytes: 0 });
    expect(isAbsentBaseline(row!)).toBe(true);
    expect(isAbsentBaseline({ path: "x", bytes: 0, skipped: "binary" })).toBe(false);
  });

  it("records a capture that failed as failed, never as a file that did not exist", async () => {
    writeFileSync(join(root, "plain"), "a file, not a folder");
    // The native stat fails (not a directory) rather than finding nothing.
    const path = join(root, "plain", "inner.txt");
    await store.captureBaseline("c", root, path, "c-m1");
    for (const row of [await store.readFileBaseline("c", path), (await store.readMessageBaselines("c", ["c-m1"]))[0]]) {
      expect(row).toMatchObject({ path, skipped: "failed" });
      expect(isAbsentBaseline(row!)).toBe(false);
    }
  });

  it("purges rows and files of one conversation, and deleting a conversation removes its files", async () => {
    writeFileSync(join(root, "a.txt"), "x".repeat(1000));
    await repo.putConversation(conversation("other"));
    await store.captureBaseline("c", root, "a.txt");
    await store.captureBaseline("other", root, "a.txt");
    await store.purgeBaselines("c");
    expect(await store.readFileBaseline("c", "a.txt")).toBeNull();
    expect(await store.readFileBaseline("other", "a.txt")).not.toBeNull();
    await repo.deleteConversation("other");
    expect(await store.baselineUsage()).toEqual({ rows: 0, bytes: 0 });
  });

  it("answers nothing before the database is open", async () => {
    const closed = new BaselineStore({ database: () => null, invoke: runner.invoke });
    await closed.captureBaseline("c", root, "a.txt");
    expect(await closed.readMessageBaselines("c", ["c-m1"])).toEqual([]);
    expect(await closed.readFileBaseline("c", "a.txt")).toBeNull();
  });
});
