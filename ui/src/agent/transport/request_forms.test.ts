// Request forms beyond the basic ones (images, thinking, efforts, whole answers), gateway
// spend, and the fake model API reached through the fake backend as the "local" environment.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeBackend, type FakeBackend } from "../../test_support/fake_backend";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { callModelOnce, TransportMemory, type TransportEnv } from "./call";
import type { GatewaySpendEntry } from "./spend";
import type { ModelMessage, ModelRequest, WireStyle } from "./types";

let fake: FakeModel;

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
});
afterAll(() => fake.stop());
beforeEach(() => fake.reset());

function env(extra: Partial<TransportEnv> = {}): TransportEnv {
  return { key: { modelApiBase: () => fake.base }, fetch: { plain: fetch }, memory: new TransportMemory(), ...extra };
}

async function sent(style: WireStyle, req: Partial<ModelRequest>, e: TransportEnv = env()) {
  await callModelOnce({ apiKey: "k", model: `fake-${style}`, messages: [], transport: style, onDelta: () => {}, ...req }, e);
  const requests = await fake.requests();
  return requests[requests.length - 1].body;
}

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const BMP = "data:image/bmp;base64,Qk0=";
const withImages: ModelMessage[] = [{ role: "user", content: "look", images: [{ url: PNG, label: "shot.png" }, { url: "https://example.test/a.jpg" }] }];

describe("images", () => {
  it.each([
    ["openai", (b: any) => b.messages[0].content, [{ type: "text", text: "look" }, { type: "image_url", image_url: { url: PNG } }, { type: "image_url", image_url: { url: "https://example.test/a.jpg" } }]],
    ["responses", (b: any) => b.input[0].content, [{ type: "input_text", text: "look" }, { type: "input_image", image_url: PNG }, { type: "input_image", image_url: "https://example.test/a.jpg" }]],
    ["claude", (b: any) => b.messages[0].content.map(({ cache_control, ...rest }: any) => rest), [
      { type: "text", text: "look" },
      { type: "image", source: { type: "base64", media_type: "image/png", data: "iVBORw0KGgo=" } },
      { type: "image", source: { type: "url", url: "https://example.test/a.jpg" } },
    ]],
    ["gemini", (b: any) => b.contents[0].parts, [{ text: "look" }, { inlineData: { mimeType: "image/png", data: "iVBORw0KGgo=" } }, { fileData: { mimeType: "image/jpeg", fileUri: "https://example.test/a.jpg" } }]],
  ] as const)("%s image parts", async (style, pick, expected) => {
    expect(pick(await sent(style, { messages: withImages, visionSupported: true }))).toEqual(expected);
  });

  it("a model without vision gets the labels instead", async () => {
    const body = await sent("openai", { messages: withImages, visionSupported: false });
    expect(body.messages[0].content).toBe("look\nshot.png (the current model does not support images)\n[image omitted] (the current model does not support images)");
  });

  it("Claude leaves out image data of a type it cannot read", async () => {
    const body = await sent("claude", { messages: [{ role: "user", content: "x", images: [{ url: BMP }] }] });
    expect(body.messages[0].content.map((b: any) => b.type)).toEqual(["text"]);
  });

  it("a tool's image follows in a user turn for chat completions, inside the result for Claude", async () => {
    const messages: ModelMessage[] = [
      { role: "assistant", content: null, tool_calls: [{ id: "c1", function: { name: "screenshot", arguments: "{}" } }] },
      { role: "tool", tool_call_id: "c1", content: "taken", images: [{ url: PNG }] },
    ];
    const chat = await sent("openai", { messages, visionSupported: true });
    expect(chat.messages.slice(1)).toEqual([
      { role: "tool", tool_call_id: "c1", content: "taken" },
      { role: "user", content: [{ type: "text", text: "[Image returned by the previous tool call (c1)]" }, { type: "image_url", image_url: { url: PNG } }] },
    ]);
    const claude = await sent("claude", { messages, visionSupported: true });
    const result = claude.messages[1].content[0];
    expect(result.type).toBe("tool_result");
    expect(result.content.map((b: any) => b.type)).toEqual(["text", "image"]);
  });
});

describe("thinking and effort", () => {
  it.each([
    ["enabled, budget within the limit", { thinkingShape: "enabled", thinkingEffort: "high", maxTokens: 64000 }, { max_tokens: 64000, thinking: { type: "enabled", budget_tokens: 16384 } }],
    ["enabled, limit raised over the budget", { thinkingShape: "enabled", thinkingEffort: "low", maxTokens: 1500 }, { max_tokens: 2048, thinking: { type: "enabled", budget_tokens: 1024 } }],
    ["adaptive", { thinkingShape: "adaptive", thinkingEffort: "medium", temperature: 0.3 }, { thinking: { type: "adaptive", display: "summarized" }, output_config: { effort: "medium" } }],
    ["no thinking keeps the temperature", { temperature: 0.3 }, { temperature: 0.3 }],
  ] as const)("Claude %s", async (_name, req, expected) => {
    const body = await sent("claude", req as Partial<ModelRequest>);
    expect(body).toMatchObject(expected);
    if ("thinking" in expected) expect(body.temperature).toBeUndefined();
  });

  it("Gemini drops the level, then the thoughts, after thinking complaints", async () => {
    const refusal = { status: 400, body: { error: { message: "thinking_level is not supported for this model" } } };
    await fake.script(refusal, refusal, { text: "ok" });
    await callModelOnce({ apiKey: "k", model: "fake-gemini", messages: [], transport: "gemini", onDelta: () => {}, thinkingEffort: "xhigh" }, env());
    expect((await fake.requests()).map((r) => r.body.generationConfig?.thinkingConfig)).toEqual([
      { includeThoughts: true, thinkingLevel: "high" },
      { includeThoughts: true },
      undefined,
    ]);
  });

  it("chat completions lower a refused effort one level at a time", async () => {
    const refusal = { status: 400, body: { error: { message: "reasoning_effort 'high' is not supported" } } };
    await fake.script(refusal, { text: "ok" });
    await callModelOnce({ apiKey: "k", model: "fake-chat", messages: [], onDelta: () => {}, thinkingEffort: "high" }, env());
    expect((await fake.requests()).map((r) => r.body.reasoning_effort)).toEqual(["high", "medium"]);
  });

  it("Responses send the effort with an automatic summary", async () => {
    expect((await sent("responses", { thinkingEffort: "low" })).reasoning).toEqual({ effort: "low", summary: "auto" });
  });
});

describe("Claude refusals, each repaired once", () => {
  it.each([
    ["temperature", "temperature is not supported when thinking", { temperature: 0.5 }, (b: any) => b.temperature, [0.5, undefined]],
    ["cache time", "ttl '1h' is not available for this model", { claudeCacheTtl: "1h" }, (b: any) => b.system[0].cache_control, [{ type: "ephemeral", ttl: "1h" }, { type: "ephemeral" }]],
    ["thinking shape", "thinking type adaptive is not supported", { thinkingEffort: "medium", thinkingShape: "adaptive" }, (b: any) => b.thinking.type, ["adaptive", "enabled"]],
    ["effort", "effort 'high' is invalid", { thinkingEffort: "high" }, (b: any) => b.output_config.effort, ["high", "medium"]],
  ] as const)("%s", async (_name, message, req, pick, values) => {
    const refusal = { status: 400, body: { error: { message } } };
    await fake.script(refusal, refusal);
    const failed = callModelOnce({ apiKey: "k", model: "fake-claude", messages: [{ role: "system", content: "sys" }], transport: "claude", onDelta: () => {}, ...(req as Partial<ModelRequest>) }, env());
    await expect(failed).rejects.toThrow(message);
    expect((await fake.requests()).map((r) => pick(r.body))).toEqual(values);
  });

  it("splits the system text where its cacheable start ends, marking both blocks", async () => {
    const body = await sent("claude", { messages: [{ role: "system", content: "static part|dynamic part" }], systemStaticLength: 12, claudeCacheTtl: "1h" });
    expect(body.system).toEqual([
      { type: "text", text: "static part|", cache_control: { type: "ephemeral", ttl: "1h" } },
      { type: "text", text: "dynamic part", cache_control: { type: "ephemeral", ttl: "1h" } },
    ]);
  });
});

describe("whole answers", () => {
  it.each(["openai", "responses", "claude", "gemini"] as const)("%s without streaming", async (style) => {
    await fake.script({ text: "whole", calls: [{ name: "read_file", arguments: '{"path":"x"}', id: "w1" }] });
    const reply = await callModelOnce({ apiKey: "k", model: `fake-${style}`, messages: [{ role: "user", content: "q" }], transport: style }, env());
    const [logged] = await fake.requests();
    if (style === "gemini") expect(logged.path).toBe("/v1beta/models/fake-gemini:generateContent");
    else expect(logged.body.stream).toBe(false);
    expect(reply.content).toBe("whole");
    expect(reply.tool_calls.map((c) => [c.function.name, JSON.parse(c.function.arguments)])).toEqual([["read_file", { path: "x" }]]);
    expect(reply.finish_reason).toBe("tool_calls");
  });
});

describe("gateway spend", () => {
  function spendEnv(entries: GatewaySpendEntry[], price?: number, used: string[] = []): TransportEnv {
    return env({
      key: { modelApiBase: () => "", gatewayRoute: () => ({ id: "gw", enabled: true, hasKey: true, endpoints: { openai: fake.base } }) },
      fetch: { gateway: fetch, plain: fetch },
      gatewaySpend: {
        price: () => (price === undefined ? undefined : { usd: price, tier: "tier-1" }),
        multiplier: () => 2,
        creditsPerUsd: () => 100,
        record: (e) => entries.push(e),
        used: (id, model) => used.push(`${id}/${model}`),
        now: () => 42,
      },
    });
  }

  it("takes the upstream's exact cost", async () => {
    const entries: GatewaySpendEntry[] = [];
    const used: string[] = [];
    const reply = await callModelOnce({ apiKey: "gateway:gw", model: "m1", messages: [], onDelta: () => {} }, spendEnv(entries, 9, used));
    // The route hears of the model it is about to serve (a first use queues its probe).
    expect(used).toEqual(["gw/m1"]);
    expect(reply.usage).toMatchObject({ cost_usd: 0.0012, credits: 0.24, estimated: false, upstream_request_id: "fake-req-1" });
    expect(entries).toEqual([expect.objectContaining({ at: 42, gatewayId: "gw", model: "m1", requestId: "fake-req-1", costUsd: 0.0012, exact: true, promptTokens: 100, cacheReadTokens: 40 })]);
  });

  it("estimates from the route's price without an upstream cost", async () => {
    const entries: GatewaySpendEntry[] = [];
    await fake.script({ text: "hi", usage: { cost: -1 } });
    const reply = await callModelOnce({ apiKey: "gateway:gw", model: "m1", messages: [], onDelta: () => {} }, spendEnv(entries, 0.123456789));
    expect(reply.usage).toMatchObject({ cost_usd: 0.12345679, credits: 24.6914, estimated: true, billing_tier: "tier-1" });
    expect(entries[0].exact).toBe(false);
  });
});

describe("the local environment's model base", () => {
  let backend: FakeBackend;
  beforeAll(async () => {
    backend = await startFakeBackend();
  });
  afterAll(() => backend.stop());

  it.each(["openai", "claude", "gemini"] as const)("%s through the fake backend's /v1", async (style) => {
    const e = env({ key: { modelApiBase: () => backend.base + "/v1" } });
    const reply = await callModelOnce({ apiKey: "k", model: `fake-${style}`, messages: [{ role: "user", content: "hi" }], transport: style, onDelta: () => {} }, e);
    expect(reply.content).toBe("Hello from the fake model.");
    const models = await (await fetch(backend.base + "/v1/models")).json();
    expect(models.data.length).toBeGreaterThan(0);
  });

  it("is scripted and logged under /v1 there", async () => {
    await fetch(backend.base + "/v1/__log", { method: "DELETE" });
    await fetch(backend.base + "/v1/__script", { method: "POST", body: JSON.stringify({ answers: [{ text: "scripted through the backend" }] }) });
    const e = env({ key: { modelApiBase: () => backend.base + "/v1" } });
    const reply = await callModelOnce({ apiKey: "k", model: "fake-chat", messages: [], onDelta: () => {} }, e);
    expect(reply.content).toBe("scripted through the backend");
    const log = await (await fetch(backend.base + "/v1/__log")).json();
    expect(log.map((r: { path: string }) => r.path)).toEqual(["/v1/chat/completions"]);
  });
});
