// The conversation service over a real database file: start-up repair, runs and their
// debounced checkpoints, drafts, tags, bulk changes, export, and the workspace binding.
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { HAVE_VEKCTL, removeHome } from "../../test_support/vekctl";
import { SessionBinding } from "../workspaces/binding";
import { NO_WORKSPACE } from "../workspaces/errors";
import { WorkspaceStore } from "../workspaces/store";
import type { CheckpointInput, LiveMessage } from "./checkpoint";
import { LocalConversationError } from "./errors";
import { ConversationService } from "./service";
import { conversation, message, openRepo, run, type OpenRepo } from "./test_fixtures";

const live = (key: string, role: "user" | "assistant", content: unknown, over: Partial<LiveMessage> = {}): LiveMessage => ({
  key,
  role,
  content,
  status: role === "user" ? "done" : "streaming",
  timestamp: 500,
  ...over,
});

describe.skipIf(!HAVE_VEKCTL)("conversation service", () => {
  let open: OpenRepo;
  let service: ConversationService;
  let clock: number;
  const ended: string[] = [];

  const makeService = (o: OpenRepo) =>
    new ConversationService({
      repository: o.repo,
      now: () => ++clock,
      hooks: { sessionEnd: (reason, id, ws) => ended.push(`${reason}:${id}:${ws ?? ""}`) },
    });

  beforeEach(async () => {
    clock = 10_000;
    ended.length = 0;
    open = await openRepo();
    service = makeService(open);
  });
  afterEach(async () => {
    await open.runner.stop();
    removeHome(open.runner.home);
  });

  async function started(id = "s1") {
    await service.startRun({
      sessionId: id,
      title: "  Fix   the build\nplease and make it fast and reliable forever ",
      model: "m1",
      modelBinding: { model: "m1", groupCode: "g" },
      localRuntime: true,
      workspaceId: "ws1",
      userMessage: live(`${id}-u`, "user", "fix it"),
      assistantMessage: live(`${id}-a`, "assistant", ""),
      sequenceStart: 0,
      runId: `${id}-run`,
    });
    const input = (over: Partial<CheckpointInput> = {}, message: Partial<LiveMessage> = {}): CheckpointInput => ({
      sessionId: id,
      runId: `${id}-run`,
      assistantMessage: live(`${id}-a`, "assistant", "working", { model: "m1", ...message }),
      sequence: 1,
      runStatus: "running",
      startedAt: 1,
      ...over,
    });
    return input;
  }

  it("repairs interrupted runs at start and loads the index in order", async () => {
    await open.repo.putConversation(conversation("old", { updatedAt: 5, lastRunStatus: "running" }));
    await open.repo.putMessage(message("old", 1, { status: "streaming" }));
    await open.repo.putRun(run("old", "old-m1"));
    await open.repo.putConversation(conversation("new", { updatedAt: 9 }));
    const seen: number[] = [];
    service.subscribe(() => seen.push(service.snapshot().length));
    await service.init();
    expect(service.recoveredAtStartup).toEqual(["old"]);
    expect(service.indexReady()).toBe(true);
    expect(service.snapshot().map((r) => [r.id, r.lastRunStatus])).toEqual([
      ["old", "interrupted"],
      ["new", "idle"],
    ]);
    expect(seen.length).toBeGreaterThan(0);
  });

  it("derives again titles that still show a raw reference, unless the row changed", async () => {
    const raw = "@/p/src/main.ts fix the crash";
    const rawTitle = raw.slice(0, 40);
    for (const id of ["stale", "renamed", "edited"]) {
      await open.repo.putConversation(conversation(id, { title: id === "renamed" ? "@mine" : rawTitle }));
      await open.repo.putMessage(message(id, 0, { content: id === "edited" ? "@/p/other.ts" : raw }));
    }
    await service.init();
    await service.repairTitles();
    const titles = Object.fromEntries((await service.list()).map((r) => [r.id, [r.title, r.updatedAt]]));
    expect(titles).toEqual({
      stale: ["main.ts fix the crash", 1000],
      renamed: ["@mine", 1000],
      edited: [rawTitle, 1000],
    });
    expect(await service.loadToolDetail("stale", "k", "t")).toBeNull();
  });

  it("a load that read the table before a write does not undo the write in the index", async () => {
    await service.saveDraft("old", { title: "old" });
    let release = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const repo = open.repo;
    let armed = false;
    const slow = Object.assign(Object.create(repo) as typeof repo, {
      listConversations: async () => {
        const rows = await repo.listConversations();
        if (armed) await gate;
        return rows;
      },
    });
    service.setRepository(slow);
    await service.init();
    armed = true;
    const loading = service.refresh();
    await new Promise((r) => setTimeout(r, 50));
    await service.saveDraft("fresh", { title: "fresh" });
    release();
    await loading;
    expect(service.snapshot().map((r) => r.id)).toEqual(["fresh", "old"]);
  });

  it("keeps the load error and tries again on the next call", async () => {
    let fail = true;
    const repo = open.repo;
    const flaky = new ConversationService({
      repository: Object.assign(Object.create(repo) as typeof repo, {
        init: () => (fail ? Promise.reject(new Error("disk gone")) : repo.init()),
      }),
    });
    await expect(flaky.init()).rejects.toThrow("disk gone");
    expect(flaky.loadError()).toBe("disk gone");
    fail = false;
    await flaky.init();
    expect(flaky.loadError()).toBeNull();
  });

  it("starts a run, debounces checkpoints and finishes with every tool event written once", async () => {
    const input = await started();
    const row = await service.loadRow("s1");
    expect(row).toMatchObject({
      title: "Fix the build please and make it fast an",
      lastRunStatus: "running",
      localRuntime: true,
      workspaceId: "ws1",
      modelBinding: { model: "m1", groupCode: "g" },
    });
    const tools = [{ id: "c1", name: "list_dir", args: { path: "." }, status: "running", step: 1 }];
    for (let i = 0; i < 5; i++) service.scheduleCheckpoint(input({}, { content: "part " + i, process: { agentTools: tools } }));
    // Nothing is written before the quiet spell.
    expect((await open.repo.getConversation("s1"))?.messages[1]?.content).toBe("");
    await new Promise((r) => setTimeout(r, 600));
    let bundle = await service.load("s1");
    expect(bundle?.messages[1]?.content).toBe("part 4");
    expect(bundle?.toolEvents.map((e) => [e.id, e.status])).toEqual([["s1-run:tool:c1", "running"]]);
    const firstWrite = bundle!.toolEvents[0]!.updatedAt;
    // An unchanged call is not written again while the run lasts.
    await service.finishRun(input({}, { content: "more", process: { agentTools: tools } }));
    expect((await service.load("s1"))?.toolEvents[0]?.updatedAt).toBe(firstWrite);
    const done = [{ ...tools[0]!, status: "done", ms: 12 }];
    const final = await service.finishRun(
      input({ runStatus: "done", completedAt: 99 }, { content: "all done", status: "done", process: { agentTools: done, artifacts: [{ path: "/w/out.txt", bytes: 3 }] } }),
    );
    expect(final).toMatchObject({ lastRunStatus: "done", model: "m1" });
    bundle = await service.load("s1");
    expect(bundle?.runs[0]).toMatchObject({ status: "done", completedAt: 99, route: "local" });
    expect(bundle?.toolEvents[0]).toMatchObject({ status: "done", durationMs: 12 });
    expect(bundle?.artifacts[0]).toMatchObject({ id: "s1-run:artifact:0", filename: "out.txt", bytes: 3 });
    expect(service.snapshot().find((r) => r.id === "s1")?.lastRunStatus).toBe("done");
  });

  it("a failed final checkpoint is an error and leaves the previous checkpoint whole", async () => {
    const input = await started();
    await service.finishRun(input({}, { content: "kept" }));
    const clash = [{ path: "/same" }, { path: "/same" }];
    await expect(
      service.finishRun(input({ runStatus: "done" }, { content: "lost", status: "done", process: { agentTools: [{ id: "t", name: "x", status: "done" }], artifacts: clash } })),
    ).rejects.toThrow(/UNIQUE constraint failed: artifacts/);
    const bundle = await service.load("s1");
    expect(bundle?.messages[1]?.content).toBe("kept");
    expect(bundle?.runs[0]?.status).toBe("running");
    expect(bundle?.toolEvents).toEqual([]);
    expect((await service.loadRow("s1"))?.lastRunStatus).toBe("running");
  });

  it("writes at least every two seconds while checkpoints keep coming", async () => {
    // This case measures real waiting, so the service reads the real clock.
    service = new ConversationService({ repository: open.repo });
    const input = await started();
    for (let i = 0; i < 30; i++) {
      service.scheduleCheckpoint(input({}, { content: "chunk " + i }));
      await new Promise((r) => setTimeout(r, 100));
    }
    const written = (await open.repo.getConversation("s1"))?.messages[1]?.content;
    expect(written).toMatch(/^chunk \d+$/);
    expect(written).not.toBe("chunk 29");
    await service.finishRun(input({ runStatus: "done" }, { content: "end", status: "done" }));
  });

  it("keeps a scheduled checkpoint's failure for the run and writes every tool event again after it", async () => {
    const input = await started();
    const tools = [{ id: "a", name: "read_file", status: "done" }];
    service.scheduleCheckpoint(input({}, { content: "one", process: { agentTools: tools } }));
    await new Promise((r) => setTimeout(r, 600));
    expect(service.checkpointFailure("s1")).toBeNull();
    await open.repo.deleteMessages("s1", []);
    service.scheduleCheckpoint(
      input({}, { content: "two", process: { agentTools: tools, artifacts: [{ path: "/same" }, { path: "/same" }] } }),
    );
    await new Promise((r) => setTimeout(r, 600));
    expect(service.checkpointFailure("s1")).toMatch(/UNIQUE constraint failed/);
    expect((await service.load("s1"))?.messages[1]?.content).toBe("one");
    await (open.repo as unknown as { exec(q: string): Promise<void> }).exec("DELETE FROM tool_events");
    await service.finishRun(input({}, { content: "three", process: { agentTools: tools } }));
    expect(service.checkpointFailure("s1")).toBeNull();
    expect((await service.load("s1"))?.toolEvents.map((e) => e.id)).toEqual(["s1-run:tool:a"]);
  });

  it("swapping the repository starts afresh over the new one", async () => {
    await started("here");
    expect(service.snapshot().map((r) => r.id)).toEqual(["here"]);
    const other = await openRepo();
    try {
      await other.repo.putConversation(conversation("there"));
      service.setRepository(other.repo);
      expect(service.snapshot()).toEqual([]);
      expect(service.indexReady()).toBe(false);
      await service.init();
      expect(service.snapshot().map((r) => r.id)).toEqual(["there"]);
    } finally {
      await other.runner.stop();
      removeHome(other.runner.home);
    }
  });

  it("after a restart in the middle of a run, the next process resumes from the last checkpoint", async () => {
    const input = await started();
    const tools = [{ id: "c1", name: "list_dir", args: { path: "." }, status: "done", step: 1 }];
    await service.finishRun(input({}, { content: "half way", process: { agentTools: tools } }));
    await service.putTranscript("s1", "s1-a", [{ role: "user", content: "fix it" }]);
    await open.runner.stop();
    const second = await openRepo(open.runner.home);
    open = { ...second, runner: { ...second.runner, home: open.runner.home } };
    const resumed = makeService(second);
    await resumed.init();
    expect(resumed.recoveredAtStartup).toEqual(["s1"]);
    const bundle = await resumed.load("s1");
    expect(bundle?.conversation.lastRunStatus).toBe("interrupted");
    expect(bundle?.messages[1]).toMatchObject({ content: "half way", status: "done", interrupted: true });
    expect(bundle?.runs[0]?.status).toBe("interrupted");
    expect(bundle?.toolEvents.map((e) => e.id)).toEqual(["s1-run:tool:c1"]);
    expect([...(await resumed.getTranscripts("s1", ["s1-a"])).keys()]).toEqual(["s1-a"]);
    await resumed.markRunResumed("s1");
    expect((await resumed.loadRow("s1"))?.lastRunStatus).toBe("running");
  });

  it("writes drafts only until the conversation runs, and discards only idle ones", async () => {
    await service.saveDraft("d", { title: "  draft   one ", workspaceId: "w" });
    expect(await service.loadRow("d")).toMatchObject({ title: "draft one", lastRunStatus: "idle", workspaceId: "w" });
    await service.discardDraft("d");
    expect(await service.has("d")).toBe(false);
    await started("ran");
    await service.saveDraft("ran", { title: "new title" });
    await service.discardDraft("ran");
    expect((await service.loadRow("ran"))?.title).toBe("Fix the build please and make it fast an");
    await service.saveDraft("e", { title: "" });
    expect((await service.loadRow("e"))?.title).toBe("Local conversation");
  });

  it("tags: one per slug, at most eight per conversation, merges and renames with their errors", async () => {
    await service.saveDraft("c", { title: "c" });
    const a = await service.createTag("  Work  Items ");
    expect(a).toMatchObject({ name: "Work Items", slug: "work items", sortIndex: 0 });
    expect((await service.createTag("work   ITEMS")).id).toBe(a.id);
    const more = [];
    for (let i = 0; i < 8; i++) more.push(await service.createTag("t" + i));
    expect(more[7]!.sortIndex).toBe(8);
    await service.setTags("c", more.map((t) => t.id), "add");
    const err = await service.setTags("c", [a.id], "add").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(LocalConversationError);
    expect((err as LocalConversationError).code).toBe("too_many_tags");
    await expect(service.setTags("c", ["nope", "nah"], "add")).rejects.toThrow("Tag(s) not found: nope, nah");
    expect(await service.mergeTags(a.id, a.id)).toBe(0);
    expect(await service.mergeTags(more[0]!.id, a.id)).toBe(1);
    expect((await service.loadRow("c"))?.tagIds).toContain(a.id);
    await expect(service.mergeTags("gone", a.id)).rejects.toThrow("The tag to merge does not exist");
    await expect(service.mergeTags(a.id, "gone")).rejects.toThrow("The merge target tag does not exist");
    await expect(service.renameTag(more[1]!.id, " WORK items")).rejects.toThrow('A tag named "WORK items" already exists');
    await expect(service.renameTag("gone", "x")).rejects.toThrow("Tag not found");
  });

  it("bulk changes skip missing conversations and those that would pass eight tags", async () => {
    await service.saveDraft("x", { title: "x" });
    await service.saveDraft("y", { title: "y" });
    const tags = [];
    for (let i = 0; i < 8; i++) tags.push(await service.createTag("n" + i));
    await service.setTags("y", tags.slice(0, 7).map((t) => t.id), "add");
    const extra = await service.createTag("extra");
    expect(await service.updateMany(["x", "y", "ghost"], { tag: { op: "add", tagIds: [extra.id, tags[7]!.id] } })).toEqual({
      updated: 1,
      skipped: [
        { id: "y", reason: "Would exceed the limit of 8 tags per session" },
        { id: "ghost", reason: "Session not found" },
      ],
    });
    await expect(service.updateMany(["x"], { tag: { op: "add", tagIds: ["zz"] } })).rejects.toThrow("Tag(s) not found: zz");
    const before = (await service.loadRow("x"))!.updatedAt;
    await service.updateMany(["x", "y"], { archived: true });
    const x = await service.loadRow("x");
    expect(x).toMatchObject({ status: "archived", updatedAt: before });
  });

  it("binds models only when they change, fires the end hook on delete and archive, and exports", async () => {
    await started("b");
    const row = (await service.loadRow("b"))!;
    expect(await service.setModelBinding("b", { model: "m1", groupCode: "g" })).toBe(true);
    expect((await service.loadRow("b"))?.modelBinding?.at).toBe(row.modelBinding?.at);
    expect(await service.setModelBinding("b", { model: "m2", groupCode: "g" })).toBe(true);
    expect(await service.setModelBinding("ghost", { model: "m2", groupCode: "g" })).toBe(false);
    await service.finishRun({
      sessionId: "b",
      runId: "b-run",
      assistantMessage: live("b-a", "assistant", [{ type: "text", text: "answer <b>bold</b>" }], { status: "done", interrupted: true }),
      sequence: 1,
      runStatus: "done",
      startedAt: 1,
    });
    expect(await service.exportMarkdown("b")).toBe(
      [
        "# Fix the build please and make it fast an",
        "",
        "> Exported from the Vek Agent local session library.",
        "",
        "## User",
        "",
        "fix it",
        "",
        "## Agent",
        "",
        "answer <b>bold</b>",
        "",
        "_The previous run was interrupted_",
        "",
      ].join("\n"),
    );
    const exported = JSON.parse(await service.exportJson("b"));
    expect(exported).toMatchObject({ schemaVersion: 1, bundle: { conversation: { id: "b" } } });
    await service.setArchived("b", true);
    await service.delete("b");
    expect(ended).toEqual(["archive:b:ws1", "delete:b:ws1"]);
    expect(service.snapshot()).toEqual([]);
  });

  it("imports bundles together, and one by one when one of them is refused, leaving nothing of the refused one", async () => {
    const bundle = (id: string, originId: string, messages = [message(id, 0), message(id, 1)]) =>
      ({ conversation: conversation(id, { origin: "cli", originId, title: id }), messages, runs: [], toolEvents: [], artifacts: [] });
    const steps: string[] = [];
    const together = await service.importBundles([bundle("a1", "1"), bundle("a2", "2")], (d, t) => steps.push(`${d}/${t}`));
    expect(together).toEqual({ imported: 2, failed: [] });
    expect(steps).toEqual(["2/2"]);
    // The index holds the written rows as the database has them, without a reload.
    for (const id of ["a1", "a2"]) {
      expect(service.snapshot().find((r) => r.id === id)).toEqual(await open.repo.getConversationRow(id));
    }

    steps.length = 0;
    const bad = bundle("bad", "3", [message("bad", 0), message("bad", 1), message("bad", 1, { id: "dup" })]);
    const result = await service.importBundles([bundle("b1", "4"), bad, bundle("b2", "5")], (d, t) => steps.push(`${d}/${t}`));
    expect(result.imported).toBe(2);
    expect(result.failed).toEqual([{ id: "bad", title: "bad", error: expect.stringMatching(/UNIQUE constraint failed/) }]);
    expect(steps).toEqual(["1/3", "2/3", "3/3"]);
    expect(await service.importedOriginKeys()).toEqual(new Set(["cli:1", "cli:2", "cli:4", "cli:5"]));
    expect(await open.repo.getConversationRow("bad")).toBeNull();
    expect((await open.repo.getConversation("b2"))!.messages).toHaveLength(2);
  });

  describe("workspace binding", () => {
    let base: string;
    beforeEach(() => {
      base = mkdtempSync(join(tmpdir(), "vek-bind-"));
      for (const d of ["one", "two"]) mkdirSync(join(base, d));
    });
    afterEach(() => removeHome(base));

    it.each([
      ["the stored row's workspace", "row", { row: "B" }, "B"],
      ["the metadata's workspace when the row has none", "meta", { meta: "B" }, "B"],
      ["the stored row over the metadata", "both", { row: "A", meta: "B" }, "A"],
      ["a missing stored workspace falls to the metadata", "stale", { row: "gone", meta: "B" }, "B"],
      ["the parent's workspace for a subagent", "parent#sub", { parentRow: "B" }, "B"],
      ["the current workspace otherwise", "plain", {}, "current"],
      ["a leading # is not a subagent", "#x", {}, "current"],
    ])("%s", async (_case, id, setup: { row?: string; meta?: string; parentRow?: string }, expected) => {
      const adapter = createNativeAdapter(open.runner.invoke);
      const store = new WorkspaceStore({ openDocument: (f) => adapter.kv.load(f, { autoSave: false }), checkDirectory: async () => null });
      const a = await store.createWorkspace([join(base, "one")], "A");
      const b = await store.createWorkspace([join(base, "two")], "B");
      const current = (await store.current())!.id;
      const ids: Record<string, string> = { A: a.id, B: b.id, gone: "gone" };
      const metaEntries = new Map<string, string>();
      const meta = {
        sessionWorkspaceId: (c: string) => metaEntries.get(c),
        setSessionWorkspaceId: (c: string, w: string) => void metaEntries.set(c, w),
        backfillSessionWorkspaces: () => 0,
      };
      if (setup.row) await service.saveDraft(id, { title: "t", workspaceId: ids[setup.row] });
      if (setup.meta) metaEntries.set(id, ids[setup.meta]!);
      if (setup.parentRow) await service.saveDraft("parent", { title: "p", workspaceId: ids[setup.parentRow] });
      const binding = new SessionBinding({ workspaces: store, rows: service, meta });
      const ws = await binding.resolveSessionWorkspace(id);
      expect(ws?.id).toBe(expected === "current" ? current : ids[expected]);
    });

    it("binds a conversation once, backfills the rest except imports, and fails without any workspace", async () => {
      const adapter = createNativeAdapter(open.runner.invoke);
      const store = new WorkspaceStore({ openDocument: (f) => adapter.kv.load(f, { autoSave: false }), checkDirectory: async () => null });
      const metaEntries = new Map<string, string | undefined>([["m1", undefined], ["imp", undefined]]);
      const meta = {
        sessionWorkspaceId: (c: string) => metaEntries.get(c),
        setSessionWorkspaceId: (c: string, w: string) => void metaEntries.set(c, w),
        backfillSessionWorkspaces: (w: string, skip: Iterable<string>) => {
          const s = new Set(skip);
          for (const [k, v] of metaEntries) if (!v && !s.has(k)) metaEntries.set(k, w);
          return 0;
        },
      };
      const binding = new SessionBinding({ workspaces: store, rows: service, meta });
      await expect(binding.requireSessionWorkspace("none")).rejects.toThrow(NO_WORKSPACE);
      const ws = await store.createWorkspace([join(base, "one")]);
      await service.saveDraft("c", { title: "c" });
      await binding.bindSessionWorkspace("c", ws.id);
      await binding.bindSessionWorkspace("c", "other");
      expect((await service.loadRow("c"))?.workspaceId).toBe(ws.id);
      expect(metaEntries.get("c")).toBe(ws.id);
      await open.repo.putConversation(conversation("imp", { origin: "cli", originId: "9" }));
      await service.saveDraft("loose", { title: "l" });
      await binding.backfillWorkspaceOwnership();
      expect((await service.loadRow("loose"))?.workspaceId).toBe(ws.id);
      expect((await service.loadRow("imp"))?.workspaceId).toBeUndefined();
      expect(metaEntries.get("m1")).toBe(ws.id);
      expect(metaEntries.get("imp")).toBeUndefined();
      expect(await binding.requireSessionWorkspacePath("loose")).toBe(join(base, "one"));
    });

    it("moves a conversation it already resolved to another workspace at once", async () => {
      const adapter = createNativeAdapter(open.runner.invoke);
      const store = new WorkspaceStore({ openDocument: (f) => adapter.kv.load(f, { autoSave: false }), checkDirectory: async () => null });
      const a = await store.createWorkspace([join(base, "one")], "A");
      const b = await store.createWorkspace([join(base, "two")], "B");
      const metaEntries = new Map<string, string>();
      const meta = {
        sessionWorkspaceId: (c: string) => metaEntries.get(c),
        setSessionWorkspaceId: (c: string, w: string) => void metaEntries.set(c, w),
        backfillSessionWorkspaces: () => 0,
      };
      const binding = new SessionBinding({ workspaces: store, rows: service, meta });
      await service.saveDraft("c", { title: "c", workspaceId: a.id });
      expect(await binding.requireSessionWorkspacePath("c")).toBe(join(base, "one"));
      await binding.moveSessionWorkspace("c", b.id);
      expect(await binding.requireSessionWorkspacePath("c")).toBe(join(base, "two"));
      expect((await service.loadRow("c"))?.workspaceId).toBe(b.id);
      expect(metaEntries.get("c")).toBe(b.id);
      // A binding that starts afresh (a new window) reads the same.
      expect((await new SessionBinding({ workspaces: store, rows: service, meta }).resolveSessionWorkspace("c"))?.id).toBe(b.id);
    });
  });
});
