// The in-memory back end, checked against the SQLite one: the same script of operations runs
// on both and every answer must agree; then the in-memory store's own error wording.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HAVE_VEKCTL, removeHome } from "../../test_support/vekctl";
import { MemoryConversationRepository } from "./memory_repository";
import { conversation, message, openRepo, run, toolEvent, type OpenRepo } from "./test_fixtures";
import type { ConversationRepository } from "./types";

type Step = [string, (repo: ConversationRepository) => Promise<unknown>];

const outcome = async (work: () => Promise<unknown>) => {
  try {
    return { ok: await work() };
  } catch {
    return { failed: true };
  }
};

const m1 = message("a", 1);
const r1 = run("a", m1.id, { startedAt: 50 });
const script: Step[] = [
  ["conversations", async (repo) => {
    await repo.putConversation(conversation("a", { updatedAt: 5, workspaceId: "w", modelBinding: { model: "x", groupCode: "g", at: 9 } }));
    await repo.putConversation(conversation("a", { updatedAt: 6, title: "Alpha 50% done", modelBinding: { model: "y", groupCode: "g", at: 3 } }));
    await repo.putConversation(conversation("b", { updatedAt: 6, lastRunStatus: "running" }));
    await repo.putConversation(conversation("c", { updatedAt: 2, localRuntime: false }));
    return repo.listConversations();
  }],
  ["messages and a run", async (repo) => {
    await repo.putMessage(message("a", 0, { content: [{ type: "text", text: "find the needle here" }] }));
    await repo.putMessage({ ...m1, status: "streaming" });
    await repo.putRun(r1);
    await repo.putToolEvents([toolEvent(r1, 0), toolEvent(r1, 1, { status: "running" })]);
    await repo.putToolEvents([toolEvent(r1, 1, { status: "done", name: "renamed", updatedAt: 7 })]);
    await repo.putArtifacts([{ id: "art", conversationId: "a", runId: r1.id, messageId: m1.id, path: "/p", filename: "p", bytes: 2, kind: "file", createdAt: 1 }]);
    return repo.getConversation("a");
  }],
  ["a taken sequence", (repo) => repo.putMessage(message("a", 1, { id: "other" }))],
  ["a run of a missing message", (repo) => repo.putRun(run("a", "nope"))],
  ["pages", async (repo) => [await repo.listConversationsPage(null, 2), await repo.listConversationsPage({ updatedAt: 6, id: "b" }, 0)]],
  ["a window", (repo) => repo.getConversation("a", { tailMessages: 1 })],
  ["search", async (repo) => Promise.all(["", "alpha", "50%", "5%", "needle alpha", "needle b"].map((q) => repo.searchConversations(q)))],
  ["snippets", (repo) => repo.searchMessageSnippets("needle", ["c", "a"])],
  ["tags", async (repo) => {
    await repo.putTag({ id: "t1", name: "One", slug: "one", sortIndex: 1, createdAt: 1, updatedAt: 1 });
    await repo.putTag({ id: "t0", name: "Zero", slug: "zero", sortIndex: 0, createdAt: 2, updatedAt: 2 });
    await repo.addTagLinks([{ conversationId: "a", tagId: "t1" }, { conversationId: "a", tagId: "t0" }, { conversationId: "b", tagId: "t1" }]);
    await repo.removeTagLinks([{ conversationId: "b", tagId: "t1" }]);
    return [await repo.listTags(), await repo.getConversationRow("a")];
  }],
  ["a taken slug", (repo) => repo.putTag({ id: "t2", name: "ONE", slug: "one", sortIndex: 2, createdAt: 3, updatedAt: 3 })],
  ["a checkpoint", (repo) =>
    repo.commitCheckpoint!({ ...m1, content: "later", status: "done" }, { ...r1, status: "done", completedAt: 60 }, [toolEvent(r1, 2)], [], {
      id: "a",
      model: "m9",
      runStatus: "done",
      updatedAt: 70,
    })],
  ["a late running checkpoint", (repo) =>
    repo.commitCheckpoint!(m1, r1, [], [], { id: "a", model: "", runStatus: "running", updatedAt: 71 })],
  ["a failing checkpoint", async (repo) => [
    await outcome(() =>
      repo.commitCheckpoint!({ ...m1, content: "never" }, r1, [toolEvent(r1, 3), toolEvent(r1, 4, { messageId: "ghost" })], [], { id: "a", runStatus: "failed", updatedAt: 99 }),
    ),
    await repo.getConversation("a"),
  ]],
  ["transcripts", async (repo) => {
    await repo.putTranscript({ messageId: "a-m0", conversationId: "a", messages: [0], createdAt: 1 });
    await repo.putTranscript({ messageId: m1.id, conversationId: "a", messages: [1], createdAt: 1 });
    await repo.pruneTranscripts("a", 1);
    return repo.getTranscripts("a", ["a-m0", m1.id]);
  }],
  ["the sweep", async (repo) => {
    const b = message("b", 0, { status: "pending" });
    await repo.putMessage(b);
    await repo.putRun(run("b", b.id));
    return [await repo.markRunningInterrupted(500), await repo.listConversations(), await repo.getConversation("b")];
  }],
  ["deleting a turn", async (repo) => {
    await repo.deleteMessages("a", [m1.id]);
    return repo.getConversation("a");
  }],
  ["deleting a conversation and a tag", async (repo) => {
    await repo.deleteConversation("a");
    await repo.deleteTag("t0");
    return [await repo.listConversations(), await repo.listTags()];
  }],
];

describe.skipIf(!HAVE_VEKCTL)("in-memory conversations agree with the database", () => {
  let open: OpenRepo;
  const memory = new MemoryConversationRepository();
  beforeAll(async () => {
    open = await openRepo();
  });
  afterAll(async () => {
    await open.runner.stop();
    removeHome(open.runner.home);
  });

  // The script's steps build on each other, so they run in order within one case per step.
  it.each(script.map((s, i) => [s[0], i] as const))("%s", async (_name, i) => {
    const [, step] = script[i]!;
    const fromDb = await outcome(() => step(open.repo));
    const fromMemory = await outcome(() => step(memory));
    expect(fromMemory).toEqual(fromDb);
  });
});

describe("in-memory rules in the database's words", () => {
  it.each([
    ["a taken sequence", async (repo: MemoryConversationRepository) => repo.putMessage(message("a", 0, { id: "x" })), "UNIQUE constraint failed: idx_local_messages_sequence (sequence 0 of conversation a is taken by a-m0)"],
    ["a transcript of an unknown message", async (repo: MemoryConversationRepository) => repo.putTranscript({ messageId: "zz", conversationId: "a", messages: [], createdAt: 1 }), "FOREIGN KEY constraint failed: message_transcripts.message_id (zz)"],
    ["a taken slug", async (repo: MemoryConversationRepository) => repo.putTag({ id: "t2", name: "S", slug: "s", sortIndex: 0, createdAt: 1, updatedAt: 1 }), 'UNIQUE constraint failed: conversation_tags.slug ("s" is taken by t1)'],
  ])("%s", async (_case, work, text) => {
    const repo = new MemoryConversationRepository();
    await repo.putConversation(conversation("a"));
    await repo.putMessage(message("a", 0));
    await repo.putTag({ id: "t1", name: "S", slug: "s", sortIndex: 0, createdAt: 1, updatedAt: 1 });
    await expect(work(repo)).rejects.toThrow(text);
  });
});
