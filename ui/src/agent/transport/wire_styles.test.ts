// The four wire styles against the fake model server: the request each sends (body and
// headers), the streamed reply read back (tool calls joined, text, finish, usage with cache
// counts), and the second turn after a tool result.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel, type LoggedRequest } from "../../test_support/fake_model";
import { callModelOnce, TransportMemory, type TransportEnv } from "./call";
import type { ModelMessage, ModelReply, ToolSchema, WireStyle } from "./types";

let fake: FakeModel;
const TOKEN = "dev-token-123";
const tools: ToolSchema[] = [
  { name: "read_file", description: "Read a file", parameters: { type: "object", properties: { path: { type: "string" } }, required: ["path"] } },
  { name: "run_shell", description: "Run a command", parameters: { type: "object", properties: { command: { type: "string" } } } },
];
const SYSTEM = "You are a careful agent.";
const question: ModelMessage[] = [
  { role: "system", content: SYSTEM },
  { role: "user", content: "Read a.txt" },
];

function env(): TransportEnv {
  return { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory() };
}

async function call(style: WireStyle, messages: ModelMessage[], extra: Record<string, unknown> = {}) {
  const deltas: unknown[] = [];
  const reply = await callModelOnce(
    { apiKey: TOKEN, model: `fake-${style}`, messages, tools, transport: style, onDelta: (d) => deltas.push(d), systemStaticLength: SYSTEM.length, ...extra },
    env(),
  );
  return { reply, deltas };
}

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
});
afterAll(() => fake.stop());
beforeEach(() => fake.reset());

const ARGS = '{"path":"a.txt"}';

interface StyleCase {
  style: WireStyle;
  path: string;
  checkRequest(r: LoggedRequest): void;
  usage: Partial<NonNullable<ModelReply["usage"]>>;
}

const styleCases: StyleCase[] = [
  {
    style: "openai",
    path: "/v1/chat/completions",
    checkRequest(r) {
      expect(r.body.stream).toBe(true);
      expect(r.body.stream_options).toEqual({ include_usage: true });
      expect(r.body.tool_choice).toBe("auto");
      expect(r.body.tools[0]).toEqual({ type: "function", function: tools[0] });
      expect(r.body.prompt_cache_key).toMatch(/^va-[0-9a-z]+$/);
      expect(r.body.messages[0]).toEqual({ role: "system", content: SYSTEM });
    },
    usage: { prompt_tokens: 100, completion_tokens: 20, total_tokens: 120, cache_read_input_tokens: 40, cache_creation_input_tokens: 10, credits: 0.5, upstream_cost_usd: 0.0012 },
  },
  {
    style: "responses",
    path: "/v1/responses",
    checkRequest(r) {
      expect(r.body.stream).toBe(true);
      expect(r.body.instructions).toBe(SYSTEM);
      expect(r.body.input).toEqual([{ role: "user", content: "Read a.txt" }]);
      expect(r.body.tool_choice).toBe("auto");
      expect(r.body.tools[0]).toEqual({ type: "function", ...tools[0] });
      expect(r.body.prompt_cache_key).toMatch(/^va-[0-9a-z]+$/);
    },
    usage: { prompt_tokens: 100, completion_tokens: 20, total_tokens: 120, cache_read_input_tokens: 40, cache_creation_input_tokens: 10, credits: 0.5 },
  },
  {
    style: "claude",
    path: "/v1/messages",
    checkRequest(r) {
      expect(r.body.stream).toBe(true);
      expect(r.body.max_tokens).toBe(32000);
      expect(r.body.system).toEqual([{ type: "text", text: SYSTEM, cache_control: { type: "ephemeral" } }]);
      expect(r.body.tools[1]).toEqual({ name: "run_shell", description: "Run a command", input_schema: tools[1].parameters, cache_control: { type: "ephemeral" } });
      expect(r.body.tools[0].cache_control).toBeUndefined();
      expect(r.body.messages).toEqual([{ role: "user", content: [{ type: "text", text: "Read a.txt", cache_control: { type: "ephemeral" } }] }]);
      expect(r.body.prompt_cache_key).toBeUndefined();
    },
    // prompt = input + cache read + cache write
    usage: { prompt_tokens: 150, completion_tokens: 20, total_tokens: 170, cache_read_input_tokens: 40, cache_creation_input_tokens: 10, cache_creation_5m_input_tokens: 6, cache_creation_1h_input_tokens: 4, credits: 0.5 },
  },
  {
    style: "gemini",
    path: "/v1beta/models/fake-gemini:streamGenerateContent",
    checkRequest(r) {
      expect(r.query).toEqual({ alt: "sse" });
      expect(r.body.systemInstruction).toEqual({ parts: [{ text: SYSTEM }] });
      expect(r.body.contents).toEqual([{ role: "user", parts: [{ text: "Read a.txt" }] }]);
      expect(r.body.tools).toEqual([{ functionDeclarations: tools.map((t) => ({ name: t.name, description: t.description, parametersJsonSchema: t.parameters })) }]);
      expect(r.body.toolConfig).toEqual({ functionCallingConfig: { mode: "AUTO" } });
    },
    usage: { prompt_tokens: 100, completion_tokens: 25, total_tokens: 125, cache_read_input_tokens: 40, credits: 0.5 },
  },
];

describe.each(styleCases)("$style style against the fake model server", (c) => {
  it("sends the fixed request form with the device token and reads a split tool call", async () => {
    await fake.script({ calls: [{ name: "read_file", arguments: ARGS, id: "call_a" }] });
    const { reply, deltas } = await call(c.style, question);
    const [logged] = await fake.requests();
    expect(logged.path).toBe(c.path);
    expect(logged.headers["authorization"]).toBe(`Bearer ${TOKEN}`);
    expect(logged.headers["x-include-credits"]).toBe("1");
    c.checkRequest(logged);
    expect(reply.transportUsed).toBe(c.style);
    expect(reply.finish_reason).toBe("tool_calls");
    expect(reply.tool_calls).toEqual([expect.objectContaining({ id: "call_a", type: "function", function: { name: "read_file", arguments: ARGS } })]);
    expect(reply.usage).toEqual(expect.objectContaining(c.usage));
    expect(deltas.some((d: any) => d.tool?.name === "read_file")).toBe(true);
  });

  it("answers the tool result with text and a stop finish", async () => {
    const messages: ModelMessage[] = [
      ...question,
      { role: "assistant", content: null, tool_calls: [{ id: "call_a", function: { name: "read_file", arguments: ARGS } }] },
      { role: "tool", tool_call_id: "call_a", content: "file body" },
    ];
    const { reply, deltas } = await call(c.style, messages);
    expect(reply.content).toBe("The tool answered; the task is done.");
    expect(reply.finish_reason).toBe("stop");
    expect(reply.tool_calls).toEqual([]);
    expect(deltas.filter((d: any) => "text" in d).length).toBe(2);
  });

  it.each([
    ["length", "length"],
    ["stop", "stop"],
  ])("maps the finish %s to %s", async (finish, expected) => {
    await fake.script({ text: "partial answer", finish });
    const { reply } = await call(c.style, question);
    expect(reply.finish_reason).toBe(expected);
    expect(reply.content).toBe("partial answer");
  });

  it("fails as truncated when the stream ends without any data", async () => {
    await fake.script({ empty: true });
    await expect(call(c.style, question)).rejects.toThrow(
      "The upstream stream ended before producing a result (no text, tool call, or finish marker)",
    );
  });

  it("decodes characters split across chunks", async () => {
    const text = "héllo wörld 你好 🎉 ok";
    await fake.script({ text, chunkBytes: 1 });
    const { reply } = await call(c.style, question);
    expect(reply.content).toBe(text);
  });
});

describe("tool-call pieces", () => {
  it("joins pieces without index or id into one call named stream-call-0", async () => {
    await fake.script({ calls: [{ name: "read_file", arguments: ARGS }], noIds: true });
    const { reply } = await call("openai", question);
    expect(reply.tool_calls).toEqual([{ id: "stream-call-0", type: "function", function: { name: "read_file", arguments: ARGS } }]);
  });

  it("keeps two calls apart by their index", async () => {
    await fake.script({ calls: [{ name: "read_file", arguments: ARGS, id: "c1" }, { name: "run_shell", arguments: '{"command":"ls"}', id: "c2" }] });
    const { reply } = await call("openai", question);
    expect(reply.tool_calls.map((c) => [c.id, c.function.name, c.function.arguments])).toEqual([
      ["c1", "read_file", ARGS],
      ["c2", "run_shell", '{"command":"ls"}'],
    ]);
  });
});

describe("Gemini thought signatures", () => {
  it("keeps the model's own signature and sends it back; the fixed one only where none came", async () => {
    await fake.script({ calls: [{ name: "read_file", arguments: ARGS, id: "g1", thoughtSignature: "own-signature-1" }] });
    const { reply } = await call("gemini", question);
    expect(reply.tool_calls[0].thoughtSignature).toBe("own-signature-1");
    const followUp: ModelMessage[] = [
      ...question,
      { role: "assistant", content: null, tool_calls: [reply.tool_calls[0], { id: "g2", function: { name: "run_shell", arguments: "{}" } }] },
      { role: "tool", tool_call_id: "g1", content: "one" },
      { role: "tool", tool_call_id: "g2", content: "two" },
    ];
    await fake.reset();
    await call("gemini", followUp);
    const [logged] = await fake.requests();
    const modelTurn = logged.body.contents[1];
    expect(modelTurn.parts.map((p: any) => p.thoughtSignature)).toEqual(["own-signature-1", "rskh_yjzizvv_orupcxzoz_upimilslj"]);
    expect(logged.body.contents[2].parts.map((p: any) => p.functionResponse)).toEqual([
      { name: "read_file", id: "g1", response: { result: "one" } },
      { name: "run_shell", id: "g2", response: { result: "two" } },
    ]);
  });

  it("takes the fixed signature from the setting", async () => {
    const messages: ModelMessage[] = [...question, { role: "assistant", content: null, tool_calls: [{ id: "g2", function: { name: "run_shell", arguments: "{}" } }] }];
    await callModelOnce(
      { apiKey: TOKEN, model: "fake-gemini", messages, transport: "gemini", onDelta: () => {} },
      { ...env(), settings: () => ({ geminiThoughtSignature: "configured-signature" }) },
    );
    const [logged] = await fake.requests();
    expect(logged.body.contents[1].parts[0].thoughtSignature).toBe("configured-signature");
  });
});

describe("scripted by request state", () => {
  it("answers the reviewer's request with a verdict", async () => {
    const { reply } = await call("openai", [{ role: "user", content: ">>> TRANSCRIPT START\nuser: delete build/\n>>> TRANSCRIPT END" }], { tools: undefined });
    expect(JSON.parse(reply.content!)).toEqual(expect.objectContaining({ outcome: "allow", risk_level: "low" }));
  });

  it("lists its models", async () => {
    const answer = await (await fetch(fake.base + "/models")).json();
    expect(answer.data.map((m: { id: string }) => m.id)).toContain("fake-chat");
  });
});
