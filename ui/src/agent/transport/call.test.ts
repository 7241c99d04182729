// Behaviour of a call around the wire: the OpenAI fallback, output-limit repairs, retries with
// their waits, the key refresh after 401, time-outs and cut streams, all against the fake
// model server.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { callModel, callModelOnce, TransportMemory, type TransportEnv } from "./call";
import { TransportError } from "./errors";
import type { ModelMessage, ModelRequest, WireStyle } from "./types";

let fake: FakeModel;
const messages: ModelMessage[] = [{ role: "user", content: "hi" }];

function env(extra: Partial<TransportEnv> = {}): TransportEnv {
  return { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory(), ...extra };
}

function request(style: WireStyle, extra: Partial<ModelRequest> = {}): ModelRequest {
  return { apiKey: "tok-1", model: `fake-${style}`, messages, transport: style, onDelta: () => {}, ...extra };
}

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
});
afterAll(() => fake.stop());
beforeEach(() => fake.reset());

describe("fallback to the OpenAI style", () => {
  it.each([
    ["claude", { html: true }, "The upstream channel does not support the Claude native endpoint (HTTP 200); fell back to the OpenAI-compatible format"],
    ["claude", { status: 404, body: { error: { message: "no route" } } }, "The upstream channel does not support the Claude native endpoint (HTTP 404); fell back to the OpenAI-compatible format"],
    ["responses", { status: 405, body: "" }, "The upstream channel does not support the Responses native endpoint (HTTP 405); fell back to the OpenAI-compatible format"],
    ["gemini", { html: true }, "The upstream channel does not support the Gemini native endpoint (HTTP 200); fell back to the OpenAI-compatible format"],
  ] as const)("%s answering %j repeats as chat completions", async (style, answer, reason) => {
    await fake.script(answer, { text: "fallback answer" });
    const reply = await callModelOnce(request(style), env());
    expect(reply.transportUsed).toBe("openai");
    expect(reply.transportFallback).toBe(reason);
    expect(reply.content).toBe("fallback answer");
    expect((await fake.requests()).map((r) => r.style)).toEqual([style, "openai"]);
  });

  it("an OpenAI-style HTML page is an invalid answer, not a fallback", async () => {
    await fake.script({ html: true });
    await expect(callModelOnce(request("openai"), env())).rejects.toThrow("chat/completions returned invalid JSON");
  });
});

const limitError = (text: string) => ({ status: 400, body: { error: { message: text } } });

describe("output-limit repair", () => {
  it("repeats with each named ceiling twice, and the third refusal is final", async () => {
    await fake.script(
      limitError("max_tokens: 64000 > 32768, which is the maximum"),
      limitError("max_tokens: 32768 &gt; 16384"),
      limitError("max_tokens: 16384 > 8192"),
    );
    const failure = callModelOnce(request("openai", { maxTokens: 64000 }), env());
    await expect(failure).rejects.toThrow("chat/completions failed (HTTP 400): max_tokens: 16384 > 8192");
    expect((await fake.requests()).map((r) => r.body.max_tokens)).toEqual([64000, 32768, 16384]);
  });

  it("a repaired call succeeds with the ceiling", async () => {
    await fake.script(limitError("max_tokens: 64000 > 32768"), { text: "ok" });
    const reply = await callModelOnce(request("claude", { maxTokens: 64000 }), env());
    expect(reply.content).toBe("ok");
    expect((await fake.requests()).map((r) => r.body.max_tokens)).toEqual([64000, 32768]);
  });

  it("switches the parameter name the upstream asks for", async () => {
    await fake.script(limitError("Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."), { text: "ok" });
    await callModelOnce(request("openai", { maxTokens: 1000 }), env());
    const [first, second] = await fake.requests();
    expect([first.body.max_tokens, first.body.max_completion_tokens]).toEqual([1000, undefined]);
    expect([second.body.max_tokens, second.body.max_completion_tokens]).toEqual([undefined, 1000]);
  });

  it("fits the limit into the room a context overflow names", async () => {
    await fake.script(limitError("This model's maximum context length is 128000 tokens and your request has 100000 input tokens"), { text: "ok" });
    await callModelOnce(request("openai", { maxTokens: 64000 }), env());
    // room = 128000 − 100000 − max(2048, 2560)
    expect((await fake.requests()).map((r) => r.body.max_tokens)).toEqual([64000, 25440]);
  });

  it("drops the limit once after another 400 of a model that is not Claude-like", async () => {
    await fake.script(limitError("bad request"), { text: "ok" });
    await callModelOnce(request("openai", { maxTokens: 5000 }), env());
    expect((await fake.requests()).map((r) => r.body.max_tokens)).toEqual([5000, undefined]);
  });

  it("drops stream usage and the cache key when refused, and remembers it", async () => {
    const memory = new TransportMemory();
    await fake.script(limitError("Unknown field stream_options"), limitError("prompt_cache_key is not allowed"), { text: "ok" }, { text: "again" });
    await callModelOnce(request("openai"), env({ memory }));
    await callModelOnce(request("openai"), env({ memory }));
    const bodies = (await fake.requests()).map((r) => [r.body.stream_options !== undefined, r.body.prompt_cache_key !== undefined]);
    expect(bodies).toEqual([[true, true], [false, true], [false, false], [false, false]]);
  });
});

describe("retries", () => {
  const unavailable = { status: 503, body: { error: { message: "upstream busy" } } };

  it("503, 503, 200 takes three attempts with waits of 1 s and 2 s plus jitter", async () => {
    await fake.script(unavailable, unavailable, { text: "third time" });
    const waits: number[] = [];
    const told: Array<[number, number, number]> = [];
    const reply = await callModel(request("claude"), env({ sleep: async (ms) => void waits.push(ms), random: () => 0.5 }), {
      onRetry: (attempt, attempts, _err, delay) => told.push([attempt, attempts, delay]),
    });
    expect(reply.content).toBe("third time");
    expect(waits).toEqual([1200, 2200]);
    expect(told).toEqual([[2, 5, 1200], [3, 5, 2200]]);
    expect(await fake.requests()).toHaveLength(3);
  });

  it("a 5xx with a prompt cache key repeats once without the key inside the attempt", async () => {
    await fake.script(unavailable, unavailable, { text: "fine" });
    const waits: number[] = [];
    await callModel(request("openai"), env({ sleep: async (ms) => void waits.push(ms), random: () => 0 }));
    expect((await fake.requests()).map((r) => r.body.prompt_cache_key !== undefined)).toEqual([true, false, true]);
    expect(waits).toEqual([1000]);
  });

  it.each([
    ["429 is retried", { error: "rate_limited" }, 2],
    ["503 is retried", { error: "unavailable" }, 2],
    ["a cut stream is retried", { cut: true, reasoning: "thinking about it" }, 2],
    ["400 is final", { status: 400, body: { error: { message: "nope" } } }, 1],
    ["a fallback is never retried past its OpenAI call", { status: 401, body: { error: { message: "who" } } }, 1],
  ])("%s", async (_name, first, requests) => {
    await fake.script(first, { text: "fine" });
    await callModel(request("openai"), env({ sleep: async () => {}, random: () => 0 })).catch(() => {});
    expect(await fake.requests()).toHaveLength(requests);
  });

  it("waits grow to at most 15 s", async () => {
    const { retryDelay } = await import("./call");
    expect([1, 2, 3, 4, 5, 6].map((n) => retryDelay(n, () => 0))).toEqual([1000, 2000, 4000, 8000, 15000, 15000]);
    expect(retryDelay(1, () => 0.999)).toBe(1399);
  });

  it("the first 401 asks for a new key once and runs again with it at once", async () => {
    const unauthorised = { status: 401, body: { error: { message: "token expired" } } };
    await fake.script(unauthorised, { text: "with the new key" }, unauthorised);
    let asked = 0;
    const waits: number[] = [];
    const e = env({ sleep: async (ms) => void waits.push(ms) });
    const reply = await callModel(request("openai"), e, { onAuthExpired: () => `fresh-${++asked}` });
    expect(reply.content).toBe("with the new key");
    expect(waits).toEqual([]);
    expect((await fake.requests()).map((r) => r.headers["authorization"])).toEqual(["Bearer tok-1", "Bearer fresh-1"]);
    await expect(callModel(request("openai"), e, { onAuthExpired: () => `fresh-${++asked}` })).resolves.toBeTruthy();
  });
});

describe("time-outs and broken streams", () => {
  it.each([
    ["headers without a body", "head"],
    ["no answer at all", "none"],
  ])("first-chunk time-out with %s", async (_name, hold) => {
    await fake.script({ hold, holdSeconds: 5 });
    const deltas: unknown[] = [];
    const started = Date.now();
    await expect(callModelOnce(request("openai", { firstChunkTimeoutMs: 300, onDelta: (d) => deltas.push(d) }), env())).rejects.toThrow(
      new TransportError("stream", "The model API did not start responding (first_chunk_timeout): no data received 0.3 seconds after the request was sent"),
    );
    expect(Date.now() - started).toBeLessThan(4000);
    expect(deltas).toEqual([]);
  });

  it("the first-chunk limit comes from the setting when the request has none", async () => {
    await fake.script({ hold: "head", holdSeconds: 5 });
    await expect(callModelOnce(request("claude"), env({ settings: () => ({ modelFirstChunkTimeoutSec: 0.5 }) }))).rejects.toThrow(
      "The model API did not start responding (first_chunk_timeout): no data received 0.5 seconds after the request was sent",
    );
  });

  it("a stream that goes silent ends at the idle limit", async () => {
    await fake.script({ hold: "events", text: "first words", holdSeconds: 5 });
    await expect(callModelOnce(request("openai"), env({ idleLimitMs: 300 }))).rejects.toThrow(
      "The model response stream went idle (stream_idle_timeout): no data received for 0.3 seconds",
    );
  });

  it.each(["openai", "responses", "claude", "gemini"] as const)("%s: a stream cut before any result fails as truncated", async (style) => {
    await fake.script({ cut: true, reasoning: "thinking long and hard" });
    await expect(callModelOnce(request(style), env())).rejects.toThrow(
      "The upstream stream ended before producing a result (no text, tool call, or finish marker)",
    );
  });

  it("an answer larger than the bound fails instead of growing without end", async () => {
    await fake.script({ deltas: { count: 5000, size: 20 } });
    await expect(callModelOnce(request("openai"), env({ maxAnswerBytes: 64 * 1024 }))).rejects.toThrow(
      "the answer is larger than 65536 bytes (answer_too_large)",
    );
  });

  it("an in-stream error is named by its style", async () => {
    await fake.script({ status: 200, contentType: "text/event-stream", body: 'data: {"error":{"message":"quota gone"}}\n\n' });
    await expect(callModelOnce(request("openai"), env())).rejects.toThrow("chat/completions in-stream error: quota gone");
  });

  it("a cancelled signal ends the call with an abort", async () => {
    await fake.script({ hold: "head", holdSeconds: 5 });
    const ctl = new AbortController();
    setTimeout(() => ctl.abort(), 200);
    await expect(callModel(request("openai", { signal: ctl.signal }), env())).rejects.toMatchObject({ name: "AbortError" });
  });
});
