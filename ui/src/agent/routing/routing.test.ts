// Routing: the channel table, turn-error texts, the steering queue, thinking times, and the
// server channels read from the fake backend's event streams with their fallbacks.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeBackend, type FakeBackend } from "../../test_support/fake_backend";
import type { TurnDraft } from "../loop/types";
import { chooseChannel } from "./route";
import { runServerTurn, type TurnBackend } from "./server_channel";
import { EMPTY_STEERING, SteeringQueue } from "./steering";
import { ThinkingTracker } from "./thinking";
import { routeTurn } from "./turn";
import { turnErrorText } from "./turn_errors";

beforeAll(async () => {
  await initI18n();
});

describe("channel", () => {
  it.each([
    [{ hasLocalRuntime: true, searchOn: true }, "local"],
    [{ hasLocalRuntime: false, searchOn: true }, "server"],
    [{ hasLocalRuntime: false, searchOn: false }, "direct"],
    [{ hasLocalRuntime: false, searchOn: false, preferChannel: "local" as const }, "local"],
    [{ hasLocalRuntime: false, searchOn: false, resume: true }, "local"],
    [{ hasLocalRuntime: true, searchOn: true, rawContent: true }, "direct"],
    [{ hasLocalRuntime: true, searchOn: true, preferChannel: "server" as const }, "server"],
  ])("%j -> %s", (input, channel) => {
    expect(chooseChannel(input)).toBe(channel);
  });
});

describe("turn-error texts", () => {
  it.each([
    [-34, undefined, "detail x", "sensitive content: detail x"],
    [-14, "raw", undefined, "run out of credits"],
    [-10, "raw", undefined, "Too many requests"],
    [-27, "raw", undefined, "requests-per-minute"],
    [-19, "raw", undefined, "too long"],
    [-4, "raw", undefined, "expired"],
    [-38, "raw", undefined, "not available in the selected model group"],
    [-99, "The backend said no", undefined, "The backend said no"],
    [-99, "", undefined, "code -99"],
  ])("code %i", (code, message, detail, expected) => {
    expect(turnErrorText(code, message, detail)).toContain(expected);
  });
});

describe("steering queue", () => {
  it("delivers notes in time order, holding back the one being edited", () => {
    let clock = 100;
    const q = new SteeringQueue(() => clock++);
    let woken = 0;
    q.setWake("s", () => woken++);
    const a = q.addNote("s", "first");
    const b = q.addNote("s", "second");
    expect(a).toMatch(/^note-[abcdefghjkmnpqrstuvwxyz23456789]{8}$/);
    expect(woken).toBe(2);
    q.setEditing("s", a, true);
    expect(q.takeNotes("s").map((n) => n.text)).toEqual(["second"]);
    expect(q.takeNotes("s")).toEqual([]);
    expect(q.edit("s", a, "  ")).toBe(false);
    expect(q.edit("s", a, "first, edited")).toBe(true);
    q.setEditing("s", a, false);
    expect(q.takeNotes("s").map((n) => [n.id, n.text])).toEqual([[a, "first, edited"]]);
    expect(q.snapshot("s")).toBe(EMPTY_STEERING);
    void b;
  });

  it("moves items between notes and queue, pauses only while queued, and releases in order", () => {
    const q = new SteeringQueue();
    const x = q.addQueued("s", "x");
    const y = q.addQueued("s", "y");
    const n = q.addNote("s", "n");
    expect(x).toMatch(/^queue-/);
    expect(q.move("s", n, "queued", 99)).toBe(true);
    expect(q.snapshot("s").queued.map((i) => i.text)).toEqual(["x", "y", "n"]);
    expect(q.move("s", y, "notes", -5)).toBe(true);
    expect(q.snapshot("s").notes.map((i) => i.text)).toEqual(["y"]);
    q.notesToQueue("s");
    expect(q.snapshot("s").queued.map((i) => i.text)).toEqual(["y", "x", "n"]);
    expect(q.setPaused("s", true)).toBe(true);
    expect(q.releaseNext("s")).toBeNull();
    q.setPaused("s", false);
    q.setEditing("s", y, true);
    expect(q.releaseNext("s")?.text).toBe("x");
    q.remove("s", y);
    expect(q.releaseNext("s")?.text).toBe("n");
    expect(q.setPaused("s", true)).toBe(false);
    expect(q.snapshot("s")).toBe(EMPTY_STEERING);
  });
});

describe("thinking time", () => {
  it("times each think block from open to close and ignores markers in inline code", () => {
    let clock = 1000;
    const tr = new ThinkingTracker(() => clock);
    tr.update("<think>plan");
    clock = 1600;
    tr.update("<think>plan more");
    tr.update("<think>plan more</think>\n\nAnswer with `<think>` in code");
    clock = 2000;
    tr.update("<think>plan more</think>\n\nAnswer with `<think>` in code\n\n<think>again");
    clock = 2500;
    tr.update("<think>plan more</think>\n\nAnswer with `<think>` in code\n\n<think>again</think>");
    expect(tr.spans).toEqual([{ start: 1000, end: 1600 }, { start: 2000, end: 2500 }]);
    expect(tr.totalMs()).toBe(1100);
  });
});

describe("server channels against the fake backend", () => {
  let fake: FakeBackend;
  let backend: TurnBackend;
  const post = (path: string) => (body: Record<string, unknown>, signal?: AbortSignal) =>
    fetch(fake.base + path, { method: "POST", body: JSON.stringify(body), headers: { "content-type": "application/json" }, signal });
  const queue = (path: string, answers: unknown[]) => fetch(fake.base + "/__answers", { method: "POST", body: JSON.stringify({ method: "POST", path, answers }) });
  const envelope = async (path: string, body: Record<string, unknown>) => ((await (await post(path)(body)).json()) as { data: unknown }).data;

  beforeAll(async () => {
    fake = await startFakeBackend();
    backend = {
      agent: post("/session/agent"),
      chat: post("/session/chat"),
      websearchExtract: (q) => envelope("/session/websearch", { ...q, extract_only: true }),
      websearchFetch: (q) => envelope("/session/websearch", { ...q, fetch: true }),
    };
  });
  afterAll(() => fake.stop());
  beforeEach(async () => {
    await fetch(fake.base + "/__answers", { method: "DELETE" });
  });

  const ok = (data: unknown) => ({ answer: { code: 0, msg: "", data, sn: "sn-1" } });

  it("reads the server agent's events into the draft", async () => {
    await queue("/session/agent", [
      {
        events: [
          { event: "meta", data: { turn_id: "t1", model: "m", format: "openai", group_code: "g", skills: [] } },
          { event: "step", data: { step: 1, max_steps: 8 } },
          { event: "thinking", data: { delta: "Look it up." } },
          { event: "tool_call", data: { step: 1, id: "c1", name: "web_search", args: { query: "tides <today>" } } },
          { event: "tool_result", data: { step: 1, id: "c1", name: "web_search", ok: true, ms: 12, meta: { sources: [{ url: "https://a.test", title: "A" }], count: 1 } } },
          { event: "text", data: { delta: "High tide is at noon [1]." } },
          { event: "agent_summary", data: { queries: ["tides"], sources: [{ url: "https://a.test", title: "A", snippet: "noon" }], steps: 1 } },
          { event: "usage", data: { total_tokens: 42 } },
          { event: "surprise", data: {} },
          { event: "done", data: { finish_reason: "stop" } },
        ],
      },
    ]);
    const updates: TurnDraft[] = [];
    const contents: string[] = [];
    const result = await runServerTurn({ backend, sessionId: "s", model: "m", groupCode: "g", question: "When is high tide?", searchOn: true, onUpdate: (d) => updates.push(d), onUserContent: (c) => contents.push(c) });
    expect(result).toMatchObject({ ok: true, route: "agent" });
    expect(result.draft.content).toBe('<think>\n\nLook it up.\n\n</think>\n\n<tool_use id="c1" name="web_search" arg="tides &lt;today&gt;" />\n\nHigh tide is at noon [1].');
    expect(result.draft.status).toBe("done");
    expect(result.draft.process).toMatchObject({ agentStep: 1, agentMaxSteps: 8, agentStatus: "done", searchStatus: "done", queries: ["tides"], finishReason: "stop" });
    expect(result.draft.process.agentTools).toEqual([expect.objectContaining({ id: "c1", status: "done", ms: 12, count: 1 })]);
    expect(contents[0]).toContain('<web_search query="When is high tide?" queries="tides" method="agent">');
    expect(updates.length).toBeGreaterThan(5);
  });

  it("falls back to search and chat when the server agent is unsupported", async () => {
    await queue("/session/agent", [{ events: [{ event: "agent_unsupported", data: { message: "no agent here" } }, { event: "text", data: { delta: "never read" } }] }]);
    await queue("/session/websearch", [ok({ queries: ["q1", "q2"], method: "smart", need_search: true }), ok({ results: [{ url: "https://b.test", title: "B", snippet: "bee" }] })]);
    await queue("/session/chat", [{ events: [{ event: "text", data: { delta: "From the search: bee [1]." } }, { event: "done", data: { finish_reason: "stop" } }] }]);
    const contents: string[] = [];
    const result = await runServerTurn({ backend, sessionId: "s", model: "m", groupCode: "g", question: "bees?", searchOn: true, onUpdate: () => {}, onUserContent: (c) => contents.push(c) });
    expect(result).toMatchObject({ ok: true, route: "legacy", fellBack: "agent_unsupported" });
    expect(result.draft.content).toBe("From the search: bee [1].");
    expect(result.draft.process.sources).toEqual([expect.objectContaining({ url: "https://b.test", index: 1 })]);
    expect(contents[0]).toContain("URL: https://b.test");
  });

  it("goes straight to chat without a local runtime and with search off", async () => {
    await queue("/session/chat", [{ events: [{ event: "text", data: { delta: "Hi." } }] }]);
    const result = await routeTurn({ backend, question: "hello", sessionId: "s", messageKey: "k", searchOn: false, onUpdate: () => {} });
    expect(result).toMatchObject({ ok: true, route: "direct" });
    expect(result.draft.content).toBe("Hi.");
  });

  it.each([
    ["a 401 asks to sign in", { status: 401, answer: { code: -4, msg: "expired" } }, -4, "You are not signed in"],
    ["an error envelope gets the code's text", { status: 402, answer: { code: -14, msg: "no credits", sn: "sn-9" } }, -14, "run out of credits"],
    ["an error event", { events: [{ event: "error", data: { code: -10, message: "slow down", http_status: 429, trace_id: "tr" } }] }, -10, "Too many requests"],
  ])("chat: %s", async (_case, answer, code, text) => {
    await queue("/session/chat", [answer]);
    let unauthorized = 0;
    const result = await runServerTurn({ backend, sessionId: "s", model: "m", groupCode: "g", question: "q", searchOn: false, onUpdate: () => {}, onUnauthorized: () => unauthorized++ });
    expect(result.ok).toBe(false);
    expect(result.draft.status).toBe("error");
    expect(result.draft.error).toMatchObject({ code });
    expect(result.draft.error?.message).toContain(text);
    expect(unauthorized).toBe(code === -4 ? 1 : 0);
  });
});
