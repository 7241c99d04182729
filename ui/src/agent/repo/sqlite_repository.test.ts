// The conversation repository against a real database file: each operation's round trip and
// rules, the start-up sweep, cascades, a checkpoint that fails half-way, and a restart.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { HAVE_VEKCTL, removeHome } from "../../test_support/vekctl";
import { NOT_INITIALIZED } from "./errors";
import { ROWS_PER_STATEMENT, SqliteConversationRepository } from "./sqlite_repository";
import { conversation, message, openRepo, run, toolEvent, type OpenRepo } from "./test_fixtures";
import type { ConversationRow, StoredArtifact, StoredToolEvent } from "./types";

describe.skipIf(!HAVE_VEKCTL)("conversation repository over the local database", () => {
  let open: OpenRepo;
  const extra: OpenRepo[] = [];

  beforeAll(async () => {
    open = await openRepo();
  });
  afterAll(async () => {
    for (const o of [open, ...extra]) await o.runner.stop();
    removeHome(open.runner.home);
  });
  beforeEach(async () => {
    await open.repo.clear();
  });

  it("refuses every operation before it is opened", async () => {
    const repo = new SqliteConversationRepository(() => Promise.reject(new Error("unused")));
    await expect(repo.listConversations()).rejects.toThrow(NOT_INITIALIZED);
  });

  it("reads back a conversation with its messages, runs, tool events and artifacts", async () => {
    const { repo } = open;
    const c = conversation("c1", {
      favorite: true,
      pinnedAt: 5,
      agentSnapshot: { name: "coder" },
      model: "m1",
      modelBinding: { model: "m1", groupCode: "g", effort: "high", at: 7 },
      status: "archived",
      lastRunStatus: "done",
      workspaceId: "ws1",
      origin: "cli",
      originId: "o1",
      originMeta: { cwd: "/p" },
    });
    await repo.putConversation(c);
    const m0 = message("c1", 0, { content: "héllo ✓" });
    const m1 = message("c1", 1, {
      content: [{ type: "text", text: "answer" }],
      model: "m1",
      process: { agentTools: [] },
      usage: { input: 3 },
      error: { message: "x" },
      stopped: true,
      interrupted: true,
    });
    await repo.putMessage(m0);
    await repo.putMessage(m1);
    const r = run("c1", m1.id, { route: "server", usage: { t: 1 }, completedAt: 2500, status: "done" });
    await repo.putRun(r);
    const events = [toolEvent(r, 0, { error: "boom", durationMs: 12, sources: ["s"], meta: { k: 1 } }), toolEvent(r, 1)];
    await repo.putToolEvents(events);
    const artifact: StoredArtifact = {
      id: `${r.id}:artifact:0`,
      conversationId: "c1",
      runId: r.id,
      messageId: m1.id,
      path: "/p/out.txt",
      filename: "out.txt",
      bytes: 42,
      kind: "file",
      createdAt: 4000,
    };
    await repo.putArtifacts([artifact]);

    const bundle = await repo.getConversation("c1");
    expect(bundle).toEqual({
      conversation: { ...c, lastSentAt: r.startedAt },
      messages: [m0, m1],
      runs: [r],
      toolEvents: events,
      artifacts: [artifact],
    });
    expect(await repo.getConversation("missing")).toBeNull();
    expect(await repo.getConversationRow("missing")).toBeNull();
  });

  it.each([
    ["an unknown status reads as active", { status: "weird" }, { status: "active" }],
    ["an empty run status reads as idle", { last_run_status: "" }, { lastRunStatus: "idle" }],
    ["a NULL run status reads as idle", { last_run_status: null }, { lastRunStatus: "idle" }],
  ])("%s", async (_case, column, expected) => {
    const { repo } = open;
    await repo.putConversation(conversation("odd"));
    const [key, value] = Object.entries(column)[0]!;
    await (repo as unknown as { exec(q: string, v: unknown[]): Promise<void> }).exec(
      `UPDATE local_conversations SET ${key} = ? WHERE id = 'odd'`,
      [value],
    );
    expect(await repo.getConversationRow("odd")).toMatchObject(expected);
  });

  it("reads unknown roles as user and unreadable JSON as empty content and arguments", async () => {
    const { repo } = open;
    await repo.putConversation(conversation("c"));
    const m = message("c", 1);
    await repo.putMessage(m);
    const r = run("c", m.id);
    await repo.putRun(r);
    await repo.putToolEvents([toolEvent(r, 0)]);
    const exec = (repo as unknown as { exec(q: string, v?: unknown[]): Promise<void> }).exec.bind(repo);
    await exec("UPDATE local_messages SET role = 'system', content_json = '{bad'");
    await exec("UPDATE tool_events SET args_json = 'nope'");
    const bundle = await repo.getConversation("c");
    expect(bundle?.messages[0]).toMatchObject({ role: "user", content: "" });
    expect(bundle?.toolEvents[0]?.args).toEqual({});
  });

  describe("upsert rules", () => {
    const binding = (at: number, model = "m") => ({ model, groupCode: "g", at });
    it.each([
      ["a missing workspace keeps the stored one", { workspaceId: "ws1" }, { workspaceId: undefined }, { workspaceId: "ws1" }],
      ["a new workspace replaces the stored one", { workspaceId: "ws1" }, { workspaceId: "ws2" }, { workspaceId: "ws2" }],
      ["an older binding never replaces a newer one", { modelBinding: binding(10, "new") }, { modelBinding: binding(5, "old") }, { modelBinding: binding(10, "new") }],
      ["a later binding replaces", { modelBinding: binding(10, "a") }, { modelBinding: binding(11, "b") }, { modelBinding: binding(11, "b") }],
      ["a tie takes the new binding", { modelBinding: binding(10, "a") }, { modelBinding: binding(10, "b") }, { modelBinding: binding(10, "b") }],
      ["no binding keeps the stored one", { modelBinding: binding(10, "a") }, { modelBinding: undefined }, { modelBinding: binding(10, "a") }],
      ["a binding fills an empty one", {}, { modelBinding: binding(1, "a") }, { modelBinding: binding(1, "a") }],
      [
        "creation time and origin keep their first values",
        { createdAt: 1, origin: "cli", originId: "x", originMeta: { a: 1 } },
        { createdAt: 99, origin: "other", originId: "y", originMeta: { a: 2 } },
        { createdAt: 1, origin: "cli", originId: "x", originMeta: { a: 1 } },
      ],
      [
        "the other fields take the new values",
        { title: "a", favorite: true, pinnedAt: 3, model: "m1", lastRunStatus: "done", localRuntime: true },
        { title: "b", favorite: false, pinnedAt: undefined, model: "m2", lastRunStatus: "running", localRuntime: false, updatedAt: 50 },
        { title: "b", favorite: false, pinnedAt: undefined, model: "m2", lastRunStatus: "running", localRuntime: false, updatedAt: 50 },
      ],
    ])("%s", async (_case, first, second, expected) => {
      const { repo } = open;
      await repo.putConversation(conversation("u", first));
      await repo.putConversation(conversation("u", second));
      const row = await repo.getConversationRow("u");
      for (const [k, v] of Object.entries(expected)) expect(row?.[k as keyof typeof row]).toEqual(v);
    });

    it.each([
      ["the given route", true, "server", "server"],
      ["local for a local conversation", true, undefined, "local"],
      ["server for a conversation that is not local", false, undefined, "server"],
    ] as const)("a run takes %s", async (_case, local, route, expected) => {
      const { repo } = open;
      await repo.putConversation(conversation("r", { localRuntime: local }));
      const m = message("r", 1);
      await repo.putMessage(m);
      await repo.putRun(run("r", m.id, route ? { route } : {}));
      expect((await repo.getConversation("r"))?.runs[0]?.route).toBe(expected);
    });

    it("keeps a tool event's name, step and arguments and updates the rest", async () => {
      const { repo } = open;
      await repo.putConversation(conversation("t"));
      const m = message("t", 1);
      await repo.putMessage(m);
      const r = run("t", m.id);
      await repo.putRun(r);
      await repo.putToolEvents([toolEvent(r, 0, { status: "running" })]);
      await repo.putToolEvents([toolEvent(r, 0, { name: "other", step: 9, args: { x: 1 }, status: "done", error: "e", updatedAt: 9 })]);
      expect((await repo.getConversation("t"))?.toolEvents[0]).toMatchObject({
        name: "read_file",
        step: 1,
        args: { path: "f0.txt" },
        status: "done",
        error: "e",
        updatedAt: 9,
      });
    });

    it("writes 120 tool events in statements of 50 rows", async () => {
      const { repo } = open;
      await repo.putConversation(conversation("many"));
      const m = message("many", 1);
      await repo.putMessage(m);
      const r = run("many", m.id);
      await repo.putRun(r);
      await repo.putToolEvents(Array.from({ length: 120 }, (_, i) => toolEvent(r, i)));
      const events = (await repo.getConversation("many"))?.toolEvents ?? [];
      expect(events.map((e) => e.sequence)).toEqual(Array.from({ length: 120 }, (_, i) => i));
    });
  });

  describe("lists, pages and windows", () => {
    beforeEach(async () => {
      const { repo } = open;
      // Two rows share updatedAt 300 so that the id breaks the tie.
      const times: Array<[string, number]> = [["a", 100], ["b", 300], ["c", 300], ["d", 200], ["e", 50]];
      for (const [id, t] of times) await repo.putConversation(conversation(id, { updatedAt: t }));
    });

    it("lists by update time, newest first, then by id", async () => {
      expect((await open.repo.listConversations()).map((c) => c.id)).toEqual(["b", "c", "d", "a", "e"]);
    });

    it.each([
      [2, [["b", "c"], ["d", "a"], ["e"]]],
      [3, [["b", "c", "d"], ["a", "e"]]],
      [5, [["b", "c", "d", "a", "e"]]],
      [0, [["b"], ["c"], ["d"], ["a"], ["e"]]],
    ])("pages of %i", async (limit, pages) => {
      const seen: string[][] = [];
      let cursor = null;
      do {
        const page = await open.repo.listConversationsPage(cursor, limit);
        seen.push(page.items.map((c) => c.id));
        cursor = page.nextCursor;
      } while (cursor);
      expect(seen).toEqual(pages);
    });

    it.each([
      ["the last two", { tailMessages: 2 }, [3, 4], 3],
      ["two before sequence 3", { tailMessages: 2, beforeSequence: 3 }, [1, 2], 1],
      ["more than there are", { tailMessages: 9 }, [0, 1, 2, 3, 4], 0],
      ["none below the first", { tailMessages: 2, beforeSequence: 0 }, [], 0],
    ])("a window of %s", async (_case, window, sequences, olderCount) => {
      const { repo } = open;
      for (let i = 0; i < 5; i++) await repo.putMessage(message("a", i));
      const bundle = await repo.getConversation("a", window);
      expect(bundle?.messages.map((m) => m.sequence)).toEqual(sequences);
      expect(bundle?.window?.olderCount).toBe(olderCount);
      expect(bundle?.window?.firstSequence).toBe(sequences[0]);
      expect(bundle?.runs).toEqual([]);
    });
  });

  describe("search", () => {
    beforeEach(async () => {
      const { repo } = open;
      await repo.putConversation(conversation("alpha", { title: "Rust build notes", updatedAt: 3 }));
      await repo.putMessage(message("alpha", 0, { content: "the cache hit rate is 50% now" }));
      await repo.putConversation(conversation("beta", { title: "Shopping", updatedAt: 2 }));
      await repo.putMessage(
        message("beta", 0, { content: [{ type: "text", text: "buy milk_and bread" }, { type: "image", text: "ignored" }] }),
      );
      await repo.putConversation(conversation("gamma", { title: "rust and milk", updatedAt: 1 }));
    });

    it.each([
      ["", ["alpha", "beta", "gamma"]],
      ["   ", ["alpha", "beta", "gamma"]],
      ["RUST", ["alpha", "gamma"]],
      ["rust cache", ["alpha"]],
      ["rust milk", ["gamma"]],
      ["50%", ["alpha"]],
      ["5%", []],
      ["milk_and", ["beta"]],
      ["k_a", ["beta"]],
      ["rust rust rust", ["alpha", "gamma"]],
      // A ninth term is dropped, so its absence cannot exclude anything.
      ["rust a b c d e h i zzz", ["alpha"]],
      ["rust a b c d e h zzz i", []],
    ])("%j finds %j", async (query, ids) => {
      expect((await open.repo.searchConversations(query)).map((c) => c.id)).toEqual(ids);
    });

    it("gives one snippet per conversation in the order asked, cut around the first match", async () => {
      const { repo } = open;
      const long = "x ".repeat(100) + "needle in   the\nhay " + "y ".repeat(100);
      await repo.putMessage(message("gamma", 0, { content: "one needle only" }));
      await repo.putMessage(message("gamma", 1, { content: long }));
      await repo.putMessage(message("gamma", 2, { content: "needle and hay together" }));
      const snippets = await repo.searchMessageSnippets("needle hay", ["beta", "gamma", "alpha"]);
      expect(snippets).toHaveLength(1);
      const s = snippets[0]!;
      expect(s.conversationId).toBe("gamma");
      expect(s.role).toBe("assistant");
      expect(s.text.startsWith("…x x")).toBe(true);
      expect(s.text).toContain("needle in the hay");
      expect(s.text.endsWith("…")).toBe(true);
      expect(await repo.searchMessageSnippets("milk", ["alpha", "beta"])).toEqual([
        { conversationId: "beta", role: "user", text: "buy milk_and bread" },
      ]);
      expect(await repo.searchMessageSnippets("", ["beta"])).toEqual([]);
    });
  });

  describe("tags", () => {
    it("lists tags in order, attaches them to rows in that order and hides links to deleted tags", async () => {
      const { repo } = open;
      const tag = (id: string, sortIndex: number, createdAt: number) => ({
        id,
        name: id.toUpperCase(),
        slug: id,
        sortIndex,
        createdAt,
        updatedAt: createdAt,
      });
      await repo.putTag(tag("t2", 1, 1));
      await repo.putTag(tag("t1", 0, 5));
      await repo.putTag(tag("t0", 1, 0));
      expect((await repo.listTags()).map((t) => t.id)).toEqual(["t1", "t0", "t2"]);
      await repo.putConversation(conversation("c"));
      await repo.addTagLinks([
        { conversationId: "c", tagId: "t2" },
        { conversationId: "c", tagId: "t1" },
        { conversationId: "c", tagId: "t0" },
        { conversationId: "c", tagId: "t1" },
        { conversationId: "c", tagId: "gone" },
      ]);
      expect((await repo.listConversations())[0]?.tagIds).toEqual(["t1", "t0", "t2"]);
      expect((await repo.getConversationRow("c"))?.tagIds).toEqual(["t1", "t0", "t2"]);
      await repo.removeTagLinks([{ conversationId: "c", tagId: "t0" }]);
      await repo.deleteTag("t2");
      expect((await repo.getConversationRow("c"))?.tagIds).toEqual(["t1"]);
      await repo.putTag({ ...tag("t1", 0, 5), name: "Renamed", color: "red", updatedAt: 9 });
      expect((await repo.listTags())[0]).toMatchObject({ name: "Renamed", color: "red", createdAt: 5, updatedAt: 9 });
    });

    it("refuses a second tag with the same slug with the database's own words", async () => {
      const { repo } = open;
      await repo.putTag({ id: "a", name: "A", slug: "same", sortIndex: 0, createdAt: 1, updatedAt: 1 });
      await expect(repo.putTag({ id: "b", name: "B", slug: "same", sortIndex: 0, createdAt: 1, updatedAt: 1 })).rejects.toThrow(
        /UNIQUE constraint failed: conversation_tags.slug/,
      );
    });
  });

  describe("deletes", () => {
    async function seed() {
      const { repo } = open;
      await repo.putConversation(conversation("d"));
      await repo.putTag({ id: "tg", name: "T", slug: "t", sortIndex: 0, createdAt: 1, updatedAt: 1 });
      await repo.addTagLinks([{ conversationId: "d", tagId: "tg" }]);
      const turns = [1, 3].map((seq) => {
        const m = message("d", seq);
        return { user: message("d", seq - 1), m, r: run("d", m.id, { startedAt: 2000 + seq }) };
      });
      for (const t of turns) {
        await repo.putMessage(t.user);
        await repo.putMessage(t.m);
        await repo.putRun(t.r);
        await repo.putToolEvents([toolEvent(t.r, 0)]);
        await repo.putArtifacts([
          { id: `${t.r.id}:artifact:0`, conversationId: "d", runId: t.r.id, messageId: t.m.id, path: "/x" + t.m.id, filename: "x", bytes: 1, kind: "file", createdAt: 1 },
        ]);
        await repo.putTranscript({ messageId: t.m.id, conversationId: "d", messages: [{ role: "user" }], createdAt: 1 });
      }
      return turns;
    }
    const count = async (table: string) =>
      Number(
        (await (open.repo as unknown as { select(q: string): Promise<Array<{ n: number }>> }).select(`SELECT COUNT(*) AS n FROM ${table}`))[0]
          ?.n,
      );
    const tables = ["local_messages", "agent_runs", "tool_events", "artifacts", "message_transcripts", "conversation_tag_links"];

    it("deleting a conversation removes all its rows and its tag links, keeping the tag", async () => {
      await seed();
      await open.repo.deleteConversation("d");
      for (const t of tables) expect([t, await count(t)]).toEqual([t, 0]);
      expect(await count("conversation_tags")).toBe(1);
    });

    it("deleting a turn's messages removes its run, tool events, artifacts and transcript only", async () => {
      const turns = await seed();
      const first = turns[0]!;
      await open.repo.deleteMessages("d", [first.user.id, first.m.id]);
      const bundle = await open.repo.getConversation("d");
      expect(bundle?.messages.map((m) => m.sequence)).toEqual([2, 3]);
      expect(bundle?.runs.map((r) => r.id)).toEqual([turns[1]!.r.id]);
      expect(bundle?.toolEvents.map((e) => e.runId)).toEqual([turns[1]!.r.id]);
      expect(bundle?.artifacts.map((a) => a.runId)).toEqual([turns[1]!.r.id]);
      expect((await open.repo.getTranscripts("d", [first.m.id, turns[1]!.m.id])).map((t) => t.messageId)).toEqual([turns[1]!.m.id]);
    });

    it("clear empties every table of the library", async () => {
      await seed();
      await open.repo.clear();
      for (const t of [...tables, "local_conversations", "conversation_tags"]) expect([t, await count(t)]).toEqual([t, 0]);
    });
  });

  describe("transcripts", () => {
    it("overwrites per message, skips rows that are not lists and prunes below a sequence", async () => {
      const { repo } = open;
      await repo.putConversation(conversation("tr"));
      for (const seq of [1, 3, 5]) await repo.putMessage(message("tr", seq));
      await repo.putTranscript({ messageId: "tr-m1", conversationId: "tr", messages: [1], createdAt: 1 });
      await repo.putTranscript({ messageId: "tr-m1", conversationId: "tr", messages: [1, 2], createdAt: 2 });
      await repo.putTranscript({ messageId: "tr-m3", conversationId: "tr", messages: [3], createdAt: 3 });
      await repo.putTranscript({ messageId: "tr-m5", conversationId: "tr", messages: [5], createdAt: 5 });
      await (repo as unknown as { exec(q: string): Promise<void> }).exec(
        "UPDATE message_transcripts SET transcript_json = '{\"not\":1}' WHERE message_id = 'tr-m5'",
      );
      const all = ["tr-m1", "tr-m3", "tr-m5"];
      expect(await repo.getTranscripts("tr", all)).toEqual([
        { messageId: "tr-m1", conversationId: "tr", messages: [1, 2], createdAt: 2 },
        { messageId: "tr-m3", conversationId: "tr", messages: [3], createdAt: 3 },
      ]);
      await repo.pruneTranscripts("tr", 3);
      expect((await repo.getTranscripts("tr", all)).map((t) => t.messageId)).toEqual(["tr-m3"]);
      await expect(repo.putTranscript({ messageId: "nope", conversationId: "tr", messages: [], createdAt: 1 })).rejects.toThrow(
        /FOREIGN KEY constraint failed/,
      );
    });
  });

  describe("start-up sweep of interrupted runs", () => {
    it.each([
      ["a running run", "running", ["streaming", "pending", "done"], "interrupted", ["done", "done", "done"], [true, true, false]],
      ["a conversation stuck running whose latest run failed", "failed", ["done"], "failed", ["done"], [false]],
    ])("%s", async (_case, runStatus, messageStatuses, conversationStatus, after, interrupted) => {
      const { repo } = open;
      await repo.putConversation(conversation("s", { lastRunStatus: "running", updatedAt: 1 }));
      for (const [i, status] of messageStatuses.entries()) await repo.putMessage(message("s", i, { status }));
      await repo.putRun(run("s", "s-m0", { id: "old", status: "done", startedAt: 1 }));
      await repo.putRun(run("s", "s-m0", { status: runStatus, startedAt: 5 }));
      const recovered = await repo.markRunningInterrupted(777);
      expect(recovered).toEqual(runStatus === "running" ? ["s"] : []);
      const bundle = await repo.getConversation("s");
      expect(bundle?.conversation).toMatchObject({ lastRunStatus: conversationStatus, updatedAt: 777 });
      expect(bundle?.messages.map((m) => m.status)).toEqual(after);
      expect(bundle?.messages.map((m) => m.interrupted)).toEqual(interrupted);
      const latest = bundle?.runs.find((r) => r.id !== "old");
      if (runStatus === "running") expect(latest).toMatchObject({ status: "interrupted", completedAt: 777, updatedAt: 777 });
    });

    it("gives a conversation stuck running without runs the status interrupted and leaves others alone", async () => {
      const { repo } = open;
      await repo.putConversation(conversation("stuck", { lastRunStatus: "running" }));
      await repo.putConversation(conversation("calm", { lastRunStatus: "done", updatedAt: 5 }));
      expect(await repo.markRunningInterrupted(900)).toEqual([]);
      expect(await repo.getConversationRow("stuck")).toMatchObject({ lastRunStatus: "interrupted", updatedAt: 900 });
      expect(await repo.getConversationRow("calm")).toMatchObject({ lastRunStatus: "done", updatedAt: 5 });
    });
  });

  describe("checkpoints", () => {
    async function started() {
      const { repo } = open;
      await repo.putConversation(conversation("k", { model: "m0", lastRunStatus: "running" }));
      const m = message("k", 1, { status: "streaming", content: "old" });
      await repo.putMessage(m);
      const r = run("k", m.id);
      await repo.putRun(r);
      return { m, r };
    }

    it.each([
      ["a running checkpoint updates the status and model", "running", "running", "m1", "m1", "running"],
      ["an empty model keeps the stored one", "running", "done", "", "m0", "done"],
      ["a late running checkpoint keeps a terminal status", "stopped", "running", "m1", "m1", "stopped"],
    ])("%s", async (_case, before, status, model, expectedModel, expectedStatus) => {
      const { repo } = open;
      const { m, r } = await started();
      await repo.putConversation({ ...(await repo.getConversationRow("k"))!, lastRunStatus: before });
      const row = await repo.commitCheckpoint(
        { ...m, content: "new", status: status === "running" ? "streaming" : "done" },
        { ...r, status, updatedAt: 50 },
        [toolEvent(r, 0)],
        [{ id: `${r.id}:artifact:0`, conversationId: "k", runId: r.id, messageId: m.id, path: "/a", filename: "a", bytes: 1, kind: "file", createdAt: 1 }],
        { id: "k", model, runStatus: status, updatedAt: 60 },
      );
      expect(row).toMatchObject({ id: "k", model: expectedModel, lastRunStatus: expectedStatus, updatedAt: 60, lastSentAt: 2000 });
      const bundle = await repo.getConversation("k");
      expect(bundle?.messages[0]?.content).toBe("new");
      expect(bundle?.toolEvents).toHaveLength(1);
      expect(bundle?.artifacts).toHaveLength(1);
    });

    it("returns null for a conversation that is gone", async () => {
      const { repo } = open;
      const { m, r } = await started();
      await repo.deleteConversation("k");
      await repo.putConversation(conversation("k2"));
      const moved = { ...m, conversationId: "k2" };
      const row = await repo.commitCheckpoint(moved, { ...r, conversationId: "k2" }, [], [], { id: "k", runStatus: "done", updatedAt: 1 });
      expect(row).toBeNull();
    });

    it("a checkpoint that fails half-way leaves the old message, run and status, never a mix", async () => {
      const { repo } = open;
      const { m, r } = await started();
      const good = toolEvent(r, 0);
      // The second tool event points at a message that does not exist: the batch fails there.
      const bad = toolEvent(r, 1, { messageId: "no-such-message" });
      await expect(
        repo.commitCheckpoint({ ...m, content: "half" }, { ...r, status: "done" }, [good, ...Array(60).fill(0).map((_, i) => toolEvent(r, i + 2)), bad], [], {
          id: "k",
          model: "m9",
          runStatus: "done",
          updatedAt: 99,
        }),
      ).rejects.toThrow(/FOREIGN KEY/);
      const bundle = await repo.getConversation("k");
      expect(bundle?.messages[0]?.content).toBe("old");
      expect(bundle?.runs[0]?.status).toBe("running");
      expect(bundle?.toolEvents).toEqual([]);
      expect(bundle?.conversation).toMatchObject({ model: "m0", lastRunStatus: "running", updatedAt: 1000 });
    });
  });

  describe("checkpoints written as changes", () => {
    // Each step is the whole message as the run sees it; the repository sends only what changed
    // since its last acknowledged checkpoint. `fail` makes that step's writes fail before they
    // reach the database, or after they landed (the answer lost).
    type Step = { content: unknown; process?: Record<string, unknown>; fail?: "before" | "after" };
    const tail = (n: number) =>
      Array.from({ length: n }, (_, i) =>
        i % 2 === 0
          ? { role: "assistant", content: "", tool_calls: [{ id: `t${i}`, function: { name: "read_file", arguments: `{"path":"f${i}"}` } }] }
          : { role: "tool", tool_call_id: `t${i - 1}`, content: `contents "${i}" é \u2028` },
      );
    const tools = (n: number, lastStatus = "done") =>
      Array.from({ length: n }, (_, i) => ({ id: `t${i}`, name: "read_file", status: i === n - 1 ? lastStatus : "done", args: { path: `f${i}` } }));
    const proc = (step: number, over: Record<string, unknown> = {}) => ({
      mode: "agent",
      agentStatus: "running",
      agentStep: step,
      agentTools: tools(step, "running"),
      roundNote: `step ${step}`,
      resume: { v: 1, tail: tail(step * 2), step, sources: [], todos: [] },
      ...over,
    });
    const steps: Step[] = [
      { content: "Hello", process: proc(1) },
      { content: "Hello, world", process: proc(2) },
      { content: "Hello, world \ud83d", process: proc(3), fail: "before" },
      { content: "Hello, world \ud83d\ude00 done", process: proc(4) },
      { content: "Rewritten from the start", process: proc(5, { finishReason: "tool_calls" }), fail: "after" },
      { content: "Rewritten from the start\n\n<tool_use id=\"t5\"/>", process: proc(6, { finishReason: undefined, "odd\"key": 1 }) },
      { content: "Rewritten from the start.", process: { ...proc(7), agentTools: tools(2), resume: undefined } },
      { content: [{ type: "text", text: "parts" }], process: { turnEvents: [], ...proc(8) } },
      { content: "no process" },
      { content: "no process, then one", process: proc(9) },
    ];

    async function rawRow(id: string) {
      const rows = await open.repo.database()!.select<{ content_json: string; process_json: string | null }>(
        "SELECT content_json, process_json FROM local_messages WHERE id = ?",
        [id],
      );
      return rows[0];
    }

    it("leave, step by step and through failed writes, the text a whole write leaves", async () => {
      const real = open.repo.database()!;
      let fail: Step["fail"];
      const flaky = new SqliteConversationRepository(async () => ({
        ...real,
        batch: async (statements, select) => {
          const mode = fail;
          if (mode === "before") throw new Error("the write did not start");
          const rows = await real.batch(statements, select);
          if (mode === "after") throw new Error("the answer was lost");
          return rows as never;
        },
      }));
      await flaky.init();
      await open.repo.putConversation(conversation("inc", { lastRunStatus: "running" }));
      await open.repo.putConversation(conversation("whole", { lastRunStatus: "running" }));
      const inc = message("inc", 1, { status: "streaming", content: "" });
      const whole = message("whole", 1, { status: "streaming", content: "" });
      await flaky.putMessage(inc);
      await open.repo.putMessage(whole);
      const r = run("inc", inc.id);
      await flaky.putRun(r);
      for (const [i, step] of steps.entries()) {
        fail = step.fail;
        const m = { ...inc, content: step.content, process: step.process, updatedAt: 2000 + i };
        const write = flaky.commitCheckpoint(m, { ...r, updatedAt: 2000 + i }, [], [], { id: "inc", runStatus: "running", updatedAt: 2000 + i });
        if (step.fail) await expect(write).rejects.toThrow();
        else await write;
        fail = undefined;
        await open.repo.putMessage({ ...whole, content: step.content, process: step.process, updatedAt: 2000 + i });
        if (step.fail) continue;
        expect(await rawRow(inc.id), `step ${i}`).toEqual(await rawRow(whole.id));
      }
      const [a, b] = [(await open.repo.getConversation("inc"))!.messages[0]!, (await open.repo.getConversation("whole"))!.messages[0]!];
      expect({ ...a, id: "", conversationId: "" }).toEqual({ ...b, id: "", conversationId: "" });
    });

    it("puts back a message row that went away since the last checkpoint", async () => {
      const { repo } = open;
      await repo.putConversation(conversation("gone", { lastRunStatus: "running" }));
      const m = message("gone", 1, { status: "streaming", content: "a", process: proc(1) });
      await repo.putMessage(m);
      const r = run("gone", m.id);
      await repo.putRun(r);
      const checkpoint = (content: string, step: number) =>
        repo.commitCheckpoint({ ...m, content, process: proc(step) }, r, [], [], { id: "gone", runStatus: "running", updatedAt: 3000 + step });
      await checkpoint("ab", 2);
      // Removed behind the repository's back (its run goes with it).
      await repo.database()!.execute("DELETE FROM local_messages WHERE id = ?", [m.id]);
      await checkpoint("abc", 3);
      await checkpoint("abcd", 4);
      expect((await repo.getConversation("gone"))!.messages[0]).toMatchObject({ content: "abcd", process: proc(4) });
    });
  });

  it("writes many bundles at once, rows spread over several statements of each table", async () => {
    const { repo } = open;
    // Counts that fill some statements and leave a shorter last one.
    const sizes = [ROWS_PER_STATEMENT + 7, 2 * ROWS_PER_STATEMENT + 1, 1];
    const bundles = sizes.map((count, b) => {
      const id = `bulk${b}`;
      const messages = Array.from({ length: count }, (_, i) =>
        message(id, i, { content: i % 3 === 0 ? [{ type: "text", text: `part ${i} "quoted" ✓` }] : `text ${i}`, process: i % 2 ? { agentTools: [{ id: `t${i}` }] } : undefined, stopped: i % 5 === 0 }),
      );
      // Runs without a route take their conversation's; one names its own.
      const runs = messages.filter((m) => m.role === "assistant").map((m, i) => run(id, m.id, { status: "done", completedAt: 2100 + i, route: i === 0 ? "server" : undefined }));
      const toolEvents = runs.flatMap((r) => [toolEvent(r, 0, { durationMs: 1.5 }), toolEvent(r, 1, { error: "e" })]);
      return { conversation: conversation(id, { localRuntime: b !== 1 }), messages, runs, toolEvents, artifacts: [] };
    });
    const written = await repo.putBundles!(bundles);
    const byId = (rows: Array<{ id: string } | null>) => [...rows].sort((x, y) => x!.id.localeCompare(y!.id));
    expect(byId(written as ConversationRow[])).toEqual(byId(await Promise.all(bundles.map((b) => repo.getConversationRow(b.conversation.id)))));
    for (const [b, bundle] of bundles.entries()) {
      const read = await repo.getConversation(bundle.conversation.id);
      expect(read!.messages).toEqual(bundle.messages.map((m) => ({ ...m, process: m.process ?? undefined })).map((m) => JSON.parse(JSON.stringify(m))));
      expect(read!.runs.map((r) => r.route)).toEqual(bundle.runs.map((_, i) => (i === 0 ? "server" : b === 1 ? "server" : "local")));
      expect(read!.runs.map((r) => r.completedAt)).toEqual(bundle.runs.map((r) => r.completedAt));
      expect(read!.toolEvents).toHaveLength(bundle.toolEvents.length);
      const eventRows = (events: StoredToolEvent[]) =>
        events.map((e) => [e.id, e.durationMs ?? null, e.error ?? null]).sort((x, y) => String(x[0]).localeCompare(String(y[0])));
      expect(eventRows(read!.toolEvents)).toEqual(eventRows(bundle.toolEvents));
    }
    // A refused row anywhere (a repeated sequence in the last bundle) leaves none of the batch.
    await repo.clear();
    const broken = [...bundles.slice(0, 2), { ...bundles[2]!, messages: [...bundles[2]!.messages, message("bulk2", 0, { id: "again" })] }];
    await expect(repo.putBundles!(broken)).rejects.toThrow(/UNIQUE constraint failed/);
    expect(await repo.listConversations()).toEqual([]);
  });

  it("a second process on the same HOME reads back what the first wrote", async () => {
    const { repo } = open;
    await repo.putConversation(conversation("keep", { workspaceId: "ws" }));
    const m = message("keep", 1, { content: [{ type: "text", text: "kept ✓" }] });
    await repo.putMessage(m);
    const r = run("keep", m.id);
    await repo.putRun(r);
    await repo.putTranscript({ messageId: m.id, conversationId: "keep", messages: [{ role: "user", content: "q" }], createdAt: 1 });
    const before = await repo.getConversation("keep");
    const second = await openRepo(open.runner.home);
    extra.push(second);
    expect(await second.repo.getConversation("keep")).toEqual(before);
    expect(await second.repo.getTranscripts("keep", [m.id])).toHaveLength(1);
    expect(await second.repo.markRunningInterrupted(5)).toEqual(["keep"]);
    expect((await repo.getConversation("keep"))?.runs[0]?.status).toBe("interrupted");
  });
});
