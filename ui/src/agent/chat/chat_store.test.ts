// The chat store's transitions: sending and refusing, the end of a turn by outcome, storage
// failures while starting, loading windows and older pages, the update rate, the history the
// model gets, the queue, rewinds and the slimming of tool details.
import { describe, expect, it } from "vitest";
import { ChatStore, LOCAL_HISTORY_WINDOW, OLDER_PAGE_SIZE, SHORT_CONTEXT_CHARS } from "./chat_store";
import { MEMORY_DETAIL_LIMIT, slimTool } from "./slim";
import type {
  ChatConversationService,
  ChatMessage,
  CheckpointInput,
  ConversationWindow,
  InboxKind,
  StartRunInput,
  StoredChatMessage,
  ToolRecord,
  TurnContext,
  TurnOutcome,
  TurnRequest,
} from "./types";

// The conversation service's contract held in memory: messages by sequence, runs and the
// writes the store asked for, with failures switched on per operation.
class MemoryConversations implements ChatConversationService {
  messages = new Map<string, StoredChatMessage[]>();
  checkpoints: CheckpointInput[] = [];
  finished: CheckpointInput[] = [];
  transcripts = new Map<string, unknown[]>();
  pruned: number[] = [];
  removed: string[][] = [];
  loads: ConversationWindow[] = [];
  fail: { startRun?: string; removeMessages?: string; load?: string } = {};

  seed(id: string, count: number, shape: (i: number) => Partial<StoredChatMessage> = () => ({})): void {
    const list = Array.from({ length: count }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 === 0 ? "user" : "assistant",
      content: `message ${i}`,
      status: "done",
      sequence: i,
      createdAt: i,
      ...shape(i),
    })) as StoredChatMessage[];
    this.messages.set(id, list);
  }
  private put(id: string, m: ChatMessage, sequence: number): void {
    const list = (this.messages.get(id) ?? []).filter((x) => x.id !== m.key);
    list.push({ id: m.key, role: m.role, content: m.content, status: m.status, sequence, createdAt: m.timestamp, process: m.process, error: m.error, stopped: m.stopped });
    list.sort((a, b) => a.sequence - b.sequence);
    this.messages.set(id, list);
  }
  async load(id: string, w: ConversationWindow) {
    this.loads.push(w);
    if (this.fail.load !== undefined) throw new Error(this.fail.load);
    const all = this.messages.get(id) ?? [];
    const before = w.beforeSequence === undefined ? all : all.filter((m) => m.sequence < w.beforeSequence!);
    const page = before.slice(-w.tailMessages);
    return { messages: structuredClone(page), window: { olderCount: before.length - page.length, firstSequence: page[0]?.sequence } };
  }
  async loadToolDetail(id: string, key: string, toolId: string) {
    const m = this.messages.get(id)?.find((x) => x.id === key);
    return (m?.process as { agentTools?: ToolRecord[] } | undefined)?.agentTools?.find((t) => t.id === toolId);
  }
  async startRun(input: StartRunInput) {
    if (this.fail.startRun !== undefined) throw new Error(this.fail.startRun);
    this.put(input.sessionId, input.userMessage, input.sequenceStart);
    this.put(input.sessionId, input.assistantMessage, input.sequenceStart + 1);
  }
  scheduleCheckpoint(input: CheckpointInput) {
    this.checkpoints.push(structuredClone(input));
  }
  async finishRun(input: CheckpointInput) {
    this.finished.push(structuredClone(input));
    this.put(input.sessionId, input.assistantMessage, input.sequence);
  }
  async putMessage(id: string, m: ChatMessage, sequence: number) {
    this.put(id, m, sequence);
  }
  async putTranscript(_id: string, key: string, messages: unknown[]) {
    this.transcripts.set(key, messages);
  }
  async getTranscripts(_id: string, keys: string[]) {
    return new Map(keys.filter((k) => this.transcripts.has(k)).map((k) => [k, this.transcripts.get(k)!]));
  }
  async pruneTranscripts(_id: string, sequence: number) {
    this.pruned.push(sequence);
  }
  async removeMessages(id: string, keys: string[]) {
    if (this.fail.removeMessages !== undefined) throw new Error(this.fail.removeMessages);
    this.removed.push(keys);
    this.messages.set(id, (this.messages.get(id) ?? []).filter((m) => !keys.includes(m.id)));
  }
  async clearAll() {
    this.messages.clear();
  }
}

type Script = (req: TurnRequest) => Promise<TurnOutcome>;
const ctx: TurnContext = { model: "m1" };
const answer = (req: TurnRequest, content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({ ...req.assistantMessage, content, status: "done", ...extra });
const untilAborted = (req: TurnRequest) => new Promise<void>((r) => req.signal.addEventListener("abort", () => r()));

function setup(script: Script = async (req) => (req.update({ message: answer(req, "hi"), streaming: false }), {})) {
  const service = new MemoryConversations();
  const inbox: Array<[InboxKind, string]> = [];
  const telemetry: Array<Record<string, unknown>> = [];
  const requests: TurnRequest[] = [];
  const reverted: string[][] = [];
  let revertFails = false;
  const store = new ChatStore(
    service,
    { run: (req) => (requests.push(req), script(req)) },
    {
      inbox: (kind, id) => inbox.push([kind, id]),
      telemetry: (_name, props) => telemetry.push(props),
      revertFiles: async (_id, keys) => {
        if (revertFails) throw new Error("baseline missing");
        reverted.push(keys);
      },
    },
  );
  return { service, store, inbox, telemetry, requests, reverted, failRevert: () => (revertFails = true) };
}

describe("the end of a turn", () => {
  it.each([
    ["an answer", async (req: TurnRequest) => (req.update({ message: answer(req, "one", { status: "streaming" }), streaming: true }), req.update({ message: answer(req, "one two"), streaming: false }), {}), "done", "turn.done", "done"],
    ["an error update", async (req: TurnRequest) => (req.update({ message: answer(req, "", { status: "error", error: { code: 500, message: "boom" } }), streaming: false }), {}), "failed", "turn.error", "error"],
    ["exhausted credits", async (req: TurnRequest) => (req.update({ message: answer(req, "", { status: "error", error: { code: -14, message: "no credits" } }), streaming: false }), {}), "failed", "credits.exhausted", "error"],
    ["an engine that throws", async () => {
      throw new Error("stream cut");
    }, "failed", "turn.error", "error"],
    ["the user stopping it", async (req: TurnRequest) => (req.update({ message: answer(req, "part", { status: "streaming" }), streaming: true }), await untilAborted(req), {}), "stopped", null, "done"],
  ] as Array<[string, Script, string, InboxKind | null, string]>)("%s", async (_case, script, runStatus, inboxKind, finalStatus) => {
    const { service, store, inbox, telemetry } = setup(script);
    expect(await store.send("c", { question: "q" }, ctx)).toBe(true);
    expect(store.isBusy("c")).toBe(true);
    if (runStatus === "stopped") {
      await new Promise((r) => setTimeout(r, 10));
      expect(store.stop("c")).toBe(true);
    }
    await store.whenIdle("c");
    await store.settledWrites("c");
    expect(store.isBusy("c")).toBe(false);
    expect(store.runningTurnCount()).toBe(0);
    expect(service.finished.map((f) => f.runStatus)).toEqual([runStatus]);
    expect(service.finished[0].completedAt).toBeTypeOf("number");
    expect(inbox).toEqual(inboxKind ? [[inboxKind, "c"]] : []);
    expect(telemetry[0]).toMatchObject({ outcome: runStatus, model: "m1" });
    const shown = store.messages("c");
    expect(shown.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(shown[1].status).toBe(finalStatus);
    expect(shown[1].stopped === true).toBe(runStatus === "stopped");
    expect(service.checkpoints.every((c) => c.runStatus === "running" || c.runStatus === "failed")).toBe(true);
  });

  it("leaves a locally run turn's live writes to its loop, writes its end with route local and reports its image", async () => {
    const { service, store, telemetry } = setup(async (req) => {
      req.update({ message: answer(req, "a", { status: "streaming" }), streaming: true, route: "local" });
      expect(store.state.get().localRuntime).toEqual({ c: true });
      req.update({ message: answer(req, "ab"), streaming: false });
      return {};
    });
    await store.send("c", { question: "what is this", images: ["img"] }, ctx);
    await store.whenIdle("c");
    expect(service.checkpoints).toEqual([]);
    expect(service.finished.map((c) => [c.route, c.runStatus, c.assistantMessage.content])).toEqual([["local", "done", "ab"]]);
    expect(telemetry[0]).toMatchObject({ route: "local", hasImage: true, outcome: "done" });
  });

  it("stores the transcript of a finished turn and prunes older ones, but not after a failure", async () => {
    for (const [fails, stored] of [[false, true], [true, false]] as const) {
      const { service, store } = setup(async (req) => {
        req.update({ message: answer(req, "a", fails ? { status: "error", error: { code: 1, message: "x" } } : {}), streaming: false });
        return { transcript: [{ role: "assistant", content: "a" }], firstSentSequence: 0 };
      });
      await store.send("c", { question: "q" }, ctx);
      await store.whenIdle("c");
      await store.settledWrites("c");
      expect(service.transcripts.size > 0).toBe(stored);
      expect(service.pruned).toEqual(stored ? [0] : []);
    }
  });
});

describe("turns that end without the usual writes", () => {
  it("writes nothing final when the application quits", async () => {
    const { service, store } = setup(async (req) => (await untilAborted(req), {}));
    await store.send("c", { question: "q" }, ctx);
    store.shutdown();
    await store.whenIdle("c");
    expect(service.finished).toEqual([]);
    expect(service.checkpoints).toEqual([]);
    expect(store.isBusy("c")).toBe(false);
  });

  it("ends a turn stopped before the engine starts as stopped, without starting it", async () => {
    const { service, store, requests, inbox } = setup();
    service.seed("c", 2);
    await store.load("c");
    // The history read takes a while: the stop arrives during it.
    const read = service.getTranscripts.bind(service);
    service.getTranscripts = async (id, keys) => (await new Promise((r) => setTimeout(r, 30)), read(id, keys));
    await store.send("c", { question: "q" }, ctx);
    store.stop("c");
    await store.whenIdle("c");
    expect(requests).toHaveLength(0);
    expect(service.finished.map((f) => f.runStatus)).toEqual(["stopped"]);
    expect(inbox).toEqual([]);
  });

  it("removes the pair of an automatic compaction that had nothing to do and shows the notice", async () => {
    const { store, inbox } = setup(async (req) => (req.update({ message: answer(req, ""), streaming: false }), { skippedCompaction: true }));
    await store.send("c", { question: "compact" }, { ...ctx, compaction: true, automatic: true });
    await store.whenIdle("c");
    expect(store.messages("c")).toEqual([]);
    expect(store.state.get().compactNotice.c).toMatchObject({ kind: "skipped" });
    expect(inbox).toEqual([]);
  });

  it("stops every running turn and empties the state when all sessions are cleared", async () => {
    const { service, store } = setup(async (req) => (await untilAborted(req), {}));
    await store.send("a", { question: "q" }, ctx);
    await store.send("b", { question: "q" }, ctx);
    expect(store.findActiveBusySessionId("b")).toBe("b");
    expect(store.runningTurnCount()).toBe(2);
    await store.clearAllSessions();
    await Promise.all([store.whenIdle("a"), store.whenIdle("b")]);
    expect(store.runningTurnCount()).toBe(0);
    expect(store.findActiveBusySessionId()).toBeUndefined();
    expect(store.messages("a")).toEqual([]);
    expect(service.messages.size).toBe(0);
  });
});

describe("sending", () => {
  it.each([
    ["an empty question", { question: "   " }],
    ["nothing at all", {}],
  ])("refuses %s and changes nothing", async (_case, request) => {
    const { store, requests } = setup();
    expect(await store.send("c", request, ctx)).toBe(false);
    expect(store.messages("c")).toEqual([]);
    expect(requests).toHaveLength(0);
  });

  it("refuses a second send while a turn runs", async () => {
    const { store, requests } = setup(async (req) => (await untilAborted(req), {}));
    await store.send("c", { question: "first" }, ctx);
    const before = store.messages("c");
    expect(await store.send("c", { question: "second" }, ctx)).toBe(false);
    expect(store.messages("c")).toBe(before);
    store.stop("c");
    await store.whenIdle("c");
    expect(requests).toHaveLength(1);
  });

  it.each([
    ["the local session cannot be created", { startRun: "disk full" }, undefined, "Couldn't create the local session: disk full"],
    ["the database gives no reason", { startRun: "" }, undefined, "Couldn't create the local session: Local database unavailable"],
    ["the previous answer cannot be removed", { removeMessages: "locked" }, ["m0", "m1"], "Couldn't remove the previous answer: locked"],
  ])("turns the answer into an error when %s", async (_case, fail, replaceKeys, text) => {
    const { service, store, requests } = setup();
    service.seed("c", 2);
    await store.load("c");
    service.fail = fail;
    expect(await store.send("c", { question: "again", replaceKeys }, ctx)).toBe(true);
    const last = store.messages("c").at(-1)!;
    expect(last.status).toBe("error");
    expect(last.error).toEqual({ code: -1, message: text });
    expect(store.isBusy("c")).toBe(false);
    expect(requests).toHaveLength(0);
  });

  it.each([
    ["after loaded messages", 3, undefined, 3],
    ["replacing the last pair", 4, ["m2", "m3"], 2],
    ["in a new conversation", 0, undefined, 0],
  ])("numbers the new pair %s", async (_case, seeded, replaceKeys, userSequence) => {
    const { service, store } = setup();
    service.seed("c", seeded);
    await store.load("c");
    await store.send("c", { question: "q", replaceKeys }, ctx);
    await store.whenIdle("c");
    const shown = store.messages("c");
    expect(shown.slice(-2).map((m) => m.sequence)).toEqual([userSequence, userSequence + 1]);
    expect(service.messages.get("c")!.map((m) => m.sequence)).toEqual(Array.from({ length: userSequence + 2 }, (_, i) => i));
  });
});

describe("loading", () => {
  it("shows the last 400 of 1000 messages and pages 60 older at a time until none are left", async () => {
    const { service, store } = setup();
    service.seed("c", 1000);
    await store.load("c");
    expect(store.messages("c")).toHaveLength(LOCAL_HISTORY_WINDOW);
    expect(store.state.get().messageWindow.c).toMatchObject({ olderCount: 600, firstSequence: 600 });
    expect(await store.loadOlder("c")).toBe(OLDER_PAGE_SIZE);
    expect(store.messages("c")[0].sequence).toBe(540);
    expect(store.state.get().messageWindow.c.olderCount).toBe(540);
    while ((await store.loadOlder("c")) > 0);
    expect(store.messages("c")).toHaveLength(1000);
    expect(store.state.get().messageWindow.c.olderCount).toBe(0);
  });

  it.each([
    ["a tail that joins keeps the shown messages in front", true, 2, 402],
    ["a tail that does not join reads the full window", false, 2, LOCAL_HISTORY_WINDOW],
  ])("%s", async (_case, loadFirst, tail, shownCount) => {
    const { service, store } = setup();
    service.seed("c", 1000);
    if (loadFirst) await store.load("c");
    service.seed("c", 1002);
    await store.load("c", { tail });
    const shown = store.messages("c");
    expect(shown).toHaveLength(shownCount);
    expect(shown.at(-1)!.sequence).toBe(1001);
    expect(store.state.get().messageWindow.c.olderCount).toBe(1002 - shownCount);
  });

  it.each([
    ["an interrupted turn still running reads as failed", { interrupted: true, process: { agentStatus: "running" } }, "failed"],
    ["a finished turn keeps its status", { process: { agentStatus: "done" } }, "done"],
  ])("%s", async (_case, shape, agentStatus) => {
    const { service, store } = setup();
    service.seed("c", 2, (i) => (i === 1 ? shape : {}));
    await store.load("c");
    expect(store.messages("c")[1].process?.agentStatus).toBe(agentStatus);
  });

  it("fetches older pages by itself while fewer than 200 messages are loaded", async () => {
    const { service, store } = setup();
    service.seed("c", 1000);
    await store.load("c");
    expect(await store.rewindTo("c", "m700")).toBe("message 700");
    expect(store.messages("c")).toHaveLength(100);
    await store.loadOlderWhileShort("c", 0);
    expect(store.messages("c")).toHaveLength(220);
    expect(store.messages("c")[0].sequence).toBe(480);
  });

  it("keeps a load failure per conversation until cleared", async () => {
    const { service, store } = setup();
    service.fail.load = "database is locked";
    await store.load("c");
    expect(store.state.get().loadErrors).toEqual({ c: "database is locked" });
    store.clearLoadError("c");
    expect(store.state.get().loadErrors).toEqual({});
  });

  it("slims long tool details on load and fetches one back on demand", async () => {
    const { service, store } = setup();
    const big = "r".repeat(MEMORY_DETAIL_LIMIT + 1);
    service.seed("c", 2, (i) => (i === 1 ? { process: { agentTools: [{ id: "t1", name: "read_file", status: "done", resultText: big }] } } : {}));
    await store.load("c");
    const slim = store.messages("c")[1].process!.agentTools![0];
    expect(slim.resultText).toBeUndefined();
    expect(slim.omitted).toEqual(["resultText"]);
    expect(await store.hydrateTool("c", "m1", "t1")).toBe(true);
    const full = store.messages("c")[1].process!.agentTools![0];
    expect(full.resultText).toBe(big);
    expect(full.omitted).toBeUndefined();
  });
});

describe("streaming updates", () => {
  it("applies the first update at once and the rest at most every 60 ms", async () => {
    const { service, store } = setup(async (req) => {
      for (let i = 1; i <= 200; i++) {
        req.update({ message: answer(req, "x".repeat(i), { status: "streaming" }), streaming: true });
        if (i % 20 === 0) await new Promise((r) => setTimeout(r, 5));
      }
      req.update({ message: answer(req, "final"), streaming: false });
      return {};
    });
    const seen: string[] = [];
    store.observeDrafts((_id, draft) => seen.push(draft.content));
    await store.send("c", { question: "q" }, ctx);
    await store.whenIdle("c");
    expect(seen[0]).toBe("x");
    expect(seen.length).toBeLessThan(20);
    expect(seen.at(-1)).toBe("final");
    expect(service.checkpoints.length).toBeLessThan(20);
    expect(service.checkpoints.at(-1)!.assistantMessage.content).toBe("final");
  });

  it("stores a rewritten question one sequence before the answer", async () => {
    const { service, store } = setup(async (req) => {
      req.update({ message: answer(req, "a"), streaming: false, userMessage: { ...req.userMessage, content: "q with @file expanded" } });
      return {};
    });
    await store.send("c", { question: "q" }, ctx);
    await store.whenIdle("c");
    await store.settledWrites("c");
    expect(service.messages.get("c")!.find((m) => m.sequence === 0)?.content).toBe("q with @file expanded");
  });
});

describe("the history the model gets", () => {
  it.each([
    ["from the last compaction boundary, loading older pages to find it", undefined, 100, 900],
    ["only the last rounds when a limit is set", 2, 100, 4],
  ])("%s", async (_case, historyRounds, boundaryAt, count) => {
    const { service, store, requests } = setup();
    service.seed("c", 1000, (i) => ({ ...(i === boundaryAt ? { format: "compaction" } : {}), content: `message ${i} ${"y".repeat(700)}` }));
    await store.load("c");
    await store.send("c", { question: "q" }, { ...ctx, historyRounds });
    await store.whenIdle("c");
    const req = requests[0];
    expect(req.history).toHaveLength(count);
    expect(req.history.at(-1)!.sequence).toBe(999);
    expect(req.shortContext).toHaveLength(Math.min(6, count));
    expect(req.shortContext.every((s) => s.text.length <= SHORT_CONTEXT_CHARS)).toBe(true);
  });
});

describe("the queue", () => {
  it("sends the next message after a good turn and pauses after a failure", async () => {
    let fail = false;
    const gates: Array<() => void> = [];
    const { store, requests } = setup(async (req) => {
      await new Promise<void>((r) => gates.push(r));
      req.update({ message: answer(req, "ok", fail ? { status: "error", error: { code: 1, message: "x" } } : {}), streaming: false });
      return {};
    });
    await store.send("c", { question: "one" }, ctx);
    store.enqueue("c", { question: "two" }, ctx);
    const third = store.enqueue("c", { question: "three" }, ctx);
    store.editPending("c", third, "three, edited");
    gates.shift()!();
    await new Promise((r) => setTimeout(r, 20));
    expect(requests.map((r) => r.request.question)).toEqual(["one", "two"]);
    fail = true;
    gates.shift()!();
    await store.whenIdle("c");
    expect(store.state.get().queue.c).toMatchObject({ paused: true, items: [{ request: { question: "three, edited" } }] });
    fail = false;
    const resumed = store.resumeQueue("c");
    await new Promise((r) => setTimeout(r, 20));
    gates.shift()!();
    expect(await resumed).toBe(true);
    await store.whenIdle("c");
    expect(requests.map((r) => r.request.question)).toEqual(["one", "two", "three, edited"]);
  });

  it("runs work registered while stopping once the turn has ended, in order", async () => {
    const { store } = setup(async (req) => (await untilAborted(req), {}));
    await store.send("c", { question: "q" }, ctx);
    store.stop("c");
    const order: string[] = [];
    store.runAfterStop("c", () => void order.push("a"));
    store.runAfterStop("c", async () => void order.push("b"));
    expect(order).toEqual([]);
    await store.whenIdle("c");
    expect(order).toEqual(["a", "b"]);
  });
});

describe("rewinding", () => {
  it.each([
    ["to the first message empties the conversation and reverts its files", false, "message 0", 0],
    ["that fails brings the messages back", true, null, 4],
  ])("%s", async (_case, fails, returned, left) => {
    const { service, store, reverted, failRevert } = setup();
    service.seed("c", 4);
    await store.load("c");
    if (fails) failRevert();
    expect(await store.rewindTo("c", "m0")).toBe(returned);
    expect(store.messages("c")).toHaveLength(left);
    expect(service.messages.get("c")).toHaveLength(left);
    expect(reverted).toEqual(fails ? [] : [["m1", "m3"]]);
  });
});

describe("slimming tool details", () => {
  const long = "z".repeat(300);
  const tool = (extra: Partial<ToolRecord>): ToolRecord => ({ id: "t", name: "x", status: "done", ...extra });
  it.each([
    ["a short result stays", "memory", tool({ resultText: "ok" }), { resultText: "ok" }, undefined],
    ["a running tool keeps everything", "memory", tool({ status: "running", resultText: "r".repeat(5000) }), { status: "running" }, undefined],
    ["bulky metadata goes except hunk, todos and guardian", "memory", tool({ meta: { big: "b".repeat(3000), hunk: "h".repeat(3000), small: 1 } }), { meta: { hunk: "h".repeat(3000), small: 1 } }, ["meta.big"]],
    ["the remote form uses 256 characters", "remote", tool({ resultText: long }), {}, ["resultText"]],
    ["the remote form drops sub-run results", "remote", tool({ meta: { subRun: [{ id: 1, result: "r" }] } }), { meta: { subRun: [{ id: 1 }] } }, undefined],
    ["the remote form cuts long string arguments", "remote", tool({ args: { path: "p", content: "c".repeat(600) } }), { args: { path: "p", content: "c".repeat(200) } }, undefined],
  ] as Array<[string, "memory" | "remote", ToolRecord, Partial<ToolRecord>, string[] | undefined]>)("%s", (_case, form, input, expected, omitted) => {
    const out = slimTool(input, form);
    expect(out).toMatchObject(expected);
    expect(out.omitted).toEqual(omitted);
    if (omitted?.includes("resultText")) expect(out.resultText).toBeUndefined();
  });
});
