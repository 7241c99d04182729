// The gateway store against the real native surface (vekctl: key store, route registry, relay,
// the store plugin's "gateways.json") and a loopback OpenAI-compatible server that demands a
// bearer key: creation with discovery, the model list and a probe, a turn through the gateway
// with the key added natively, the key never on the page side, and a deleted key stopping the
// route at once.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, request as httpRequest, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { loadKvDocument } from "../../platform/kv";
import { createModelFetch } from "../../platform/model_fetch";
import type { InvokeFn, KvDocumentHandle } from "../../platform/types";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { callModelOnce, TransportMemory } from "../transport/call";
import { gatewayGroups } from "./groups";
import { routeOf } from "./index";
import { GATEWAYS_FILE, GatewayStore } from "./store";

const KEY = "sk-live-gateway-secret-7f3a9c21";
const OLLAMA_PORT = 11434;
let fake: FakeModel;
let native: NativeRunner | null = null;
// Every argument the page side hands to the native surface, as text.
const sent: string[] = [];

function recording(invoke: InvokeFn): InvokeFn {
  return ((command: string, args?: any, options?: any) => {
    sent.push(command + " " + (args instanceof Uint8Array ? new TextDecoder().decode(args) : JSON.stringify(args ?? null)) + " " + JSON.stringify(options ?? null));
    return invoke(command, args, options);
  }) as InvokeFn;
}

// A store on the runner's "gateways.json"; `fresh` first empties the file and the keys a failed
// test may have left.
async function newStore(fresh = true): Promise<{ store: GatewayStore; doc: KvDocumentHandle }> {
  const invoke = native!.invoke;
  const doc = await loadKvDocument(invoke, async () => () => {}, GATEWAYS_FILE, { autoSave: false });
  await doc.reload().catch(() => undefined);
  if (fresh) {
    for (const g of ((await doc.get<Array<{ id: string }>>("gateways")) ?? [])) await invoke("gateway_key_delete", { id: g.id });
    await doc.set("gateways", []);
    await doc.set("retiredIds", []);
    await doc.save();
  }
  const store = new GatewayStore({
    native: true,
    invoke: (command, args) => recording(invoke)(command, args),
    net: { fetch: createModelFetch(recording(invoke)) },
    read: async () => ({ gateways: await doc.get("gateways"), retiredIds: await doc.get("retiredIds") }),
    write: async (value) => {
      await doc.set("gateways", value.gateways);
      await doc.set("retiredIds", value.retiredIds);
      await doc.save();
    },
    probeSaveDelayMs: 20,
  });
  await store.load();
  return { store, doc };
}

// Every regular file under a folder, with its text.
function filesUnder(dir: string): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = statSync(path, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) out.push(...filesUnder(path));
    else if (st.isFile()) out.push([path, readFileSync(path).toString("latin1")]);
  }
  return out;
}

// A loopback forward proxy that refuses requests without the expected credentials and passes
// the others on to their target; it records the Proxy-Authorization each request carried.
async function startProxy(user: string, password: string): Promise<{ url: string; expected: string; seen: Array<string | undefined>; stop: () => void }> {
  const expected = "Basic " + Buffer.from(`${user}:${password}`).toString("base64");
  const seen: Array<string | undefined> = [];
  const server: Server = createServer((req, res) => {
    const auth = req.headers["proxy-authorization"];
    seen.push(auth);
    if (auth !== expected) {
      res.writeHead(407, { "proxy-authenticate": 'Basic realm="test"' }).end();
      return;
    }
    const headers = { ...req.headers };
    delete headers["proxy-authorization"];
    delete headers["proxy-connection"];
    const upstream = httpRequest(req.url!, { method: req.method, headers }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    upstream.on("error", () => res.writeHead(502).end());
    req.pipe(upstream);
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  return { url: `http://127.0.0.1:${port}`, expected, seen, stop: () => server.close() };
}

// A loopback gateway that lists one model for its key, and in "echo" mode answers the model
// list with an error that quotes the credential it was sent.
type GatewayMode = { kind: "list" } | { kind: "echo"; status: number; body: (auth: string, key: string) => string };
async function startEchoingGateway(key: string): Promise<{ base: string; mode: (m: GatewayMode) => void; stop: () => void }> {
  let mode: GatewayMode = { kind: "list" };
  const server: Server = createServer((req, res) => {
    const auth = String(req.headers["authorization"] ?? "");
    if (req.url !== "/v1/models") return void res.writeHead(404).end("no route");
    if (mode.kind === "echo") return void res.writeHead(mode.status, { "content-type": "application/json" }).end(mode.body(auth, auth.replace(/^Bearer /, "")));
    if (auth !== `Bearer ${key}`) return void res.writeHead(401).end(JSON.stringify({ error: { message: "invalid api key" } }));
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ data: [{ id: "echo-model" }] }));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  return {
    base: `http://127.0.0.1:${port}`,
    mode: (m) => void (mode = m),
    stop: () => server.close(),
  };
}

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
  native = await startNativeRunner();
}, 60_000);
afterAll(() => {
  native?.stop();
  fake?.stop();
});
beforeEach(async () => {
  await fake.reset();
  await fake.configure({ key: KEY });
  sent.length = 0;
});

describe.skipIf(!existsSync(VEKCTL))("a gateway on the real native surface", () => {
  it("is created from a base URL and key, lists models, probes, and serves a turn with the key added natively", async () => {
    if (!native) throw new Error("vekctl did not start");
    const { store, doc } = await newStore();
    const created = await store.createGateway({ baseUrl: fake.base + "/chat/completions", key: `  ${KEY}  `, probe: ["fake-chat"], waitForProbe: true });

    expect(created.id).toBe("127-0-0-1");
    expect(created.kind).toBe("openai-compatible");
    expect(created.endpoints.openai).toBe(fake.base);
    expect(created.models.map((m) => m.id)).toEqual(["fake-chat", "fake-claude", "fake-gemini", "fake-responses"]);
    expect(created.key).toEqual({ present: true, hint: "sk-…9c21" });
    const probed = created.models.find((m) => m.id === "fake-chat")!;
    expect(probed.cap).toMatchObject({ status: "ok", formats: "openai", preferred_format: "openai", stream: 1, tools: 1 });
    expect(probed.capRev).toBe(2);
    expect(created.probe).toBeUndefined();
    expect(store.progressOf(created.id)).toBeUndefined();

    // The group the picker sees, and a turn through it.
    const group = gatewayGroups(store.list()).find((g) => g.code === "gw:127-0-0-1")!;
    expect(group.models).toContain("fake-chat");
    const reply = await callModelOnce(
      { apiKey: "gateway:127-0-0-1", model: "fake-chat", messages: [{ role: "user", content: "hi" }], transport: "openai" },
      { key: { modelApiBase: () => "http://unused.invalid/v1", gatewayRoute: (id) => routeOf(store.find(id)) }, fetch: { gateway: createModelFetch(recording(native.invoke)), plain: fetch }, memory: new TransportMemory() },
    );
    expect(reply.content).toBe("Hello from the fake model.");

    const seen = await fake.requests();
    const turn = seen.filter((r) => r.path === "/v1/chat/completions" && r.body?.messages?.[0]?.content === "hi");
    expect(turn).toHaveLength(1);
    expect(turn[0].headers["authorization"]).toBe(`Bearer ${KEY}`);
    // Discovery asked the panel page without the key, and everything else carried it.
    const status = seen.find((r) => r.path === "/api/status");
    expect(status?.headers["authorization"]).toBeUndefined();
    expect(seen.filter((r) => r.path.startsWith("/v1")).every((r) => r.headers["authorization"] === `Bearer ${KEY}`)).toBe(true);

    // The key was handed over once, to the key store, and is nowhere else on the page side or on disk.
    const keyCalls = sent.filter((s) => s.includes(KEY));
    expect(keyCalls).toHaveLength(1);
    expect(keyCalls[0]).toMatch(/^gateway_key_set /);
    expect(JSON.stringify(store.store.get())).not.toContain(KEY);
    expect(JSON.stringify(await doc.get("gateways"))).not.toContain(KEY);
    const onDisk = filesUnder(native.home).filter(([, text]) => text.includes(KEY)).map(([path]) => path);
    expect(onDisk).toEqual([]);
    expect(native.stderr()).not.toContain(KEY);
    expect(filesUnder(native.home).some(([path]) => path.endsWith(GATEWAYS_FILE))).toBe(true);

    // A store loaded afresh reads the same gateway back, with its key status from the key store.
    const again = await newStore(false);
    expect(again.store.find(created.id)).toMatchObject({ name: created.name, key: { present: true } });

    // A deleted key stops the route at once: the relay refuses before anything is sent.
    await fake.reset();
    await fake.configure({ key: KEY });
    await native.invoke("gateway_key_delete", { id: created.id });
    await expect(
      createModelFetch(native.invoke)(fake.base + "/chat/completions", { method: "POST", headers: { "x-va-gateway": created.id }, body: "{}" }),
    ).rejects.toThrow(/has no key/);
    expect(await fake.requests()).toEqual([]);
    await store.removeGateway(created.id);
    store.stopAll();
    again.store.stopAll();
  }, 120_000);

  it("a refused key fails the creation and leaves no key and no route behind", async () => {
    if (!native) throw new Error("vekctl did not start");
    await fake.configure({ key: KEY, echoKey: true });
    const { store } = await newStore();
    const failure = store.createGateway({ baseUrl: fake.base, key: "sk-wrong-key-000000", probe: "none" });
    // The upstream echoed the key in its refusal; the message shown does not repeat it.
    await expect(failure).rejects.toThrow("The gateway refused the key: invalid api key: Bearer …");
    await expect(failure).rejects.not.toThrow("sk-wrong-key-000000");
    const id = "127-0-0-1";
    expect(store.find(id)).toBeUndefined();
    expect(store.pendingCreation()).toBeUndefined();
    expect(await native.invoke("gateway_key_status", { id })).toMatchObject({ present: false });
    await expect(createModelFetch(native.invoke)(fake.base + "/models", { headers: { "x-va-gateway": id } })).rejects.toThrow(/not configured/);
  }, 60_000);

  it("ids are derived from the host and never reuse a removed gateway's id", async () => {
    if (!native) throw new Error("vekctl did not start");
    const { store } = await newStore();
    const first = await store.createGateway({ name: "Home", baseUrl: fake.base, key: KEY, probe: "none" });
    const second = await store.createGateway({ name: "Home", baseUrl: fake.base, key: KEY, probe: "none" });
    expect([first.id, second.id]).toEqual(["127-0-0-1", "127-0-0-1-2"]);
    expect([first.name, second.name]).toEqual(["Home", "Home (2)"]);
    await store.removeGateway(first.id);
    const third = await store.createGateway({ baseUrl: fake.base, key: KEY, probe: "none" });
    expect(third.id).toBe("127-0-0-1-3");
    expect(store.retiredIds()).toContain("127-0-0-1");
    expect(await native.invoke("gateway_key_status", { id: first.id })).toMatchObject({ present: false });
    for (const g of store.list()) await store.removeGateway(g.id);
  }, 60_000);

  it("a relay panel is recognised by its status page and priced from its price list", async () => {
    if (!native) throw new Error("vekctl did not start");
    await fake.configure({
      key: KEY,
      status: { version: "v0.9.1", system_name: "New API", HeaderNavModules: "{}", quota_per_unit: 500000 },
      pricing: [
        { model_name: "fake-chat", quota_type: 0, model_ratio: 1.5, completion_ratio: 4, supported_endpoint_types: ["openai"] },
        { model_name: "fake-responses", quota_type: 1, model_price: 0.02, supported_endpoint_types: ["openai-response"] },
      ],
    });
    const { store } = await newStore();
    const g = await store.createGateway({ baseUrl: fake.origin, key: KEY, probe: ["fake-responses"], waitForProbe: true });
    expect(g.kind).toBe("newapi");
    expect(g.version).toBe("v0.9.1");
    expect(g.name).toBe("127.0.0.1:" + new URL(fake.origin).port);
    const chat = g.models.find((m) => m.id === "fake-chat")!;
    expect(chat.price).toEqual({ billing: "token", input: 3, output: 12 });
    expect(chat.endpoints).toEqual(["openai"]);
    const pricing = gatewayGroups(store.list())[0].pricing["fake-chat"];
    expect(pricing).toMatchObject({ billing_type: "official", price_currency: "usd", input_price: 3, output_price: 12 });
    // A model the panel serves only in the Responses style is probed in that style alone.
    const responses = g.models.find((m) => m.id === "fake-responses")!;
    expect(responses.price).toEqual({ billing: "call", perCall: 0.02 });
    expect(responses.cap).toMatchObject({ status: "partial", formats: "responses", preferred_format: "responses", stream: 1, tools: 1, vision: 1, json_mode: 1 });
    const paths = (await fake.requests()).filter((r) => r.body?.model === "fake-responses").map((r) => r.path);
    expect(new Set(paths)).toEqual(new Set(["/v1/responses"]));
    await store.removeGateway(g.id);
  }, 60_000);
  it("probes the Gemini style, reasoning with its parameter and the sampling parameters", async () => {
    if (!native) throw new Error("vekctl did not start");
    await fake.configure({
      key: KEY,
      status: { version: "v0.9.1", HeaderNavModules: "{}", quota_per_unit: 500000 },
      thinks: true,
      refuse: {
        "openai:max_tokens": "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.",
        "openai:reasoning_effort": "Unrecognized request argument supplied: reasoning_effort",
        "openai:top_p": "top_p is not supported by this model",
        "gemini:presencePenalty": "Penalty is not enabled for this model",
        "claude:output_config": "thinking.type: adaptive is not supported, use enabled",
      },
    });
    const { store } = await newStore();
    const g = await store.createGateway({ baseUrl: fake.origin, key: KEY, probe: ["fake-gemini", "fake-claude"], waitForProbe: true });
    expect(g.kind).toBe("newapi");
    const capOf = (model: string) => g.models.find((m) => m.id === model)!.cap!;

    const gemini = capOf("fake-gemini");
    expect(gemini).toMatchObject({ status: "ok", formats: "gemini,openai", preferred_format: "gemini" });
    expect(gemini.by_format?.gemini).toMatchObject({
      stream: 1, stream_usage: 1, system_prompt: 1, tools: 1, vision: 1, json_mode: 1,
      reasoning: 1, reasoning_param: 1, temperature: 1, top_p: 1, penalties: -1, stop: 1,
    });
    // The OpenAI style refused `max_tokens` and took `max_completion_tokens`; its refused
    // reasoning parameter and top_p are recorded as refused.
    expect(gemini.by_format?.openai).toMatchObject({ max_tokens_param: "max_completion_tokens", reasoning_param: -1, reasoning: 0, top_p: -1, temperature: 1, penalties: 1, stop: 1 });

    const claude = capOf("fake-claude");
    expect(claude).toMatchObject({ status: "ok", formats: "claude,openai", preferred_format: "claude" });
    expect(claude.by_format?.claude).toMatchObject({ reasoning: 1, reasoning_param: 1, reasoning_shape: "enabled", reasoning_style: "thinking_block", tools: 1, temperature: 1, stop: 1 });

    const seen = await fake.requests();
    const geminiCalls = seen.filter((r) => r.style === "gemini");
    expect(new Set(geminiCalls.map((r) => r.path))).toEqual(new Set(["/v1beta/models/fake-gemini:generateContent", "/v1beta/models/fake-gemini:streamGenerateContent"]));
    expect(geminiCalls.every((r) => r.headers["authorization"] === `Bearer ${KEY}`)).toBe(true);
    expect(geminiCalls.find((r) => r.path.endsWith(":streamGenerateContent"))?.query).toEqual({ alt: "sse" });
    const thinking = seen.filter((r) => r.style === "claude" && r.body?.thinking).map((r) => r.body.thinking.type);
    expect(thinking).toEqual(["adaptive", "enabled"]);
    await store.removeGateway(g.id);
  }, 60_000);

  it("probe results: a disabled model fails alone, an error keeps a working capability, a refused key stops the job", async () => {
    if (!native) throw new Error("vekctl did not start");
    const { store } = await newStore();
    const g = await store.createGateway({ baseUrl: fake.base, key: KEY, probe: ["fake-chat"], waitForProbe: true });
    expect(g.models.find((m) => m.id === "fake-chat")?.cap?.status).toBe("ok");
    const capOf = (model: string) => store.find(g.id)!.models.find((m) => m.id === model)?.cap;

    // A server error on the plain reply: no definitive answer, the working record stays.
    await fake.script({ status: 500, body: { error: { message: "upstream hiccup" } } });
    await store.refreshGateway(g.id, { caps: ["fake-chat"], wait: true });
    expect(capOf("fake-chat")?.status).toBe("ok");

    await fake.script({ status: 403, body: { error: { message: "model fake-gemini is disabled for this token" } } });
    await store.refreshGateway(g.id, { caps: ["fake-gemini"], wait: true });
    expect(capOf("fake-gemini")?.status).toBe("failed");
    expect(store.find(g.id)!.notes ?? []).not.toContain("@probe_auth");

    await fake.script({ status: 403, body: { error: { message: "forbidden" } } });
    await store.refreshGateway(g.id, { caps: ["fake-responses"], wait: true });
    expect(capOf("fake-responses")).toBeUndefined();
    expect(store.find(g.id)!.notes).toContain("@probe_auth");
    expect(store.find(g.id)!.probe).toBeUndefined();
    // A failed model leaves the picker's group; the others stay.
    expect(gatewayGroups(store.list())[0].models).toEqual(["fake-chat", "fake-claude", "fake-responses"]);
    await store.removeGateway(g.id);
  }, 60_000);

  it("updates refuse what cannot be stored and keep the record unchanged", async () => {
    if (!native) throw new Error("vekctl did not start");
    const { store } = await newStore();
    const g = await store.createGateway({ name: "Edit me", baseUrl: fake.base, key: KEY, probe: "none" });
    for (const [change, text] of [
      [{ priceMultiplier: 0 }, "The multiplier must be a number greater than 0."],
      [{ priceMultiplier: 1001 }, "The multiplier must be a number greater than 0."],
      [{ name: "   " }, "The name cannot be blank."],
      [{ proxy: { mode: "custom", url: "ftp://proxy.local:21" } }, "The proxy must be an http, https, socks5 or socks5h URL with a host."],
    ] as const) {
      await expect(store.updateGateway(g.id, change)).rejects.toThrow(text);
    }
    expect(store.find(g.id)).toMatchObject({ name: "Edit me", priceMultiplier: 1, proxy: { mode: "inherit" } });
    const changed = await store.updateGateway(g.id, { priceMultiplier: 1000, proxy: { mode: "custom", url: "socks5h://127.0.0.1:1080" }, models: { "fake-chat": { hidden: true, manualPrice: { billing: "call", perCall: 0.5 } } } });
    expect(changed).toMatchObject({ priceMultiplier: 1000, proxy: { mode: "custom", url: "socks5h://127.0.0.1:1080" } });
    expect(changed.models.find((m) => m.id === "fake-chat")).toMatchObject({ hidden: true, manualPrice: { billing: "call", perCall: 0.5 } });
    await store.removeGateway(g.id);
  }, 60_000);

  it("a local Ollama needs no key, and none is sent to it", async () => {
    if (!native) throw new Error("vekctl did not start");
    let ollama: FakeModel;
    try {
      ollama = await startFakeModel(OLLAMA_PORT);
    } catch {
      console.warn(`port ${OLLAMA_PORT} is taken: the keyless case is not run`);
      return;
    }
    try {
      const { store } = await newStore();
      const g = await store.createGateway({ baseUrl: `127.0.0.1:${OLLAMA_PORT}`, key: "", probe: ["fake-chat"], waitForProbe: true });
      expect(g).toMatchObject({ kind: "ollama", name: "Ollama", key: { present: false } });
      expect(g.models.find((m) => m.id === "fake-chat")?.cap?.status).toBe("ok");
      const seen = await ollama.requests();
      expect(seen.length).toBeGreaterThan(0);
      expect(seen.filter((r) => "authorization" in r.headers)).toEqual([]);
      expect(gatewayGroups(store.list()).map((x) => x.code)).toEqual([`gw:${g.id}`]);
      await store.removeGateway(g.id);
    } finally {
      ollama.stop();
    }
  }, 60_000);

  it("the bill is reconciled with a relay panel's own request log", async () => {
    if (!native) throw new Error("vekctl did not start");
    const now = Date.now();
    const sec = Math.floor(now / 1000);
    await fake.configure({
      key: KEY,
      status: { version: "v0.9.1", HeaderNavModules: "{}", quota_per_unit: 500000 },
      log: [
        { id: 1, type: 2, created_at: sec, model_name: "fake-chat", quota: 1000, prompt_tokens: 10, completion_tokens: 5, request_id: "req-a", other: '{"billing_tier":"long"}' },
        { id: 2, type: 2, created_at: sec, model_name: "fake-chat", quota: 250000, prompt_tokens: 1, completion_tokens: 1, request_id: "req-elsewhere" },
        { id: 3, type: 2, created_at: sec - 3600, model_name: "fake-chat", quota: 500000, request_id: "req-old" },
        { id: 4, type: 1, created_at: sec, quota: 999999 },
      ],
    });
    const { store } = await newStore();
    const g = await store.createGateway({ baseUrl: fake.origin, key: KEY, probe: "none" });
    for (const [requestId, at] of [["req-a", now - 1000], ["req-b", now]] as const) {
      store.recordSpend({ gatewayId: g.id, requestId, at, model: "fake-chat", promptTokens: 10, completionTokens: 5, costUsd: 0.001 });
    }
    const plain = await store.gatewayBill(g.id);
    expect(plain.entries.map((e) => e.requestId)).toEqual(["req-b", "req-a"]);
    expect(plain.unmatched).toBeUndefined();
    const bill = await store.gatewayBill(g.id, { reconcile: true });
    expect(bill.reconcileError).toBeUndefined();
    expect(bill.entries.find((e) => e.requestId === "req-a")).toMatchObject({ actualUsd: 0.002, actualTier: "long" });
    expect(bill.entries.find((e) => e.requestId === "req-b")?.actualUsd).toBeUndefined();
    // Only the unknown request within a minute before the oldest entry counts; the hour-old one does not.
    expect(bill.unmatched).toEqual({ count: 1, usd: 0.5 });
    // The log is asked with the key, which the relay adds.
    const asked = (await fake.requests()).find((r) => r.path === "/api/log/token");
    expect(asked?.headers["authorization"]).toBe(`Bearer ${KEY}`);
    await store.removeGateway(g.id);
    expect((await store.gatewayBill(g.id)).entries).toEqual([]);
  }, 60_000);

  it("a replacement key is tried on a staged route first; a refused one leaves the old key in place", async () => {
    if (!native) throw new Error("vekctl did not start");
    const NEXT = "sk-next-gateway-secret-0042";
    const { store } = await newStore();
    const g = await store.createGateway({ baseUrl: fake.base, key: KEY, probe: "none" });
    await fake.configure({ key: NEXT });
    sent.length = 0;
    await expect(store.setGatewayKey(g.id, "sk-refused-key-1234")).rejects.toThrow("The gateway refused the key");
    expect(store.find(g.id)?.key).toEqual({ present: true, hint: "sk-…9c21" });
    const staged = sent.filter((c) => c.startsWith("gateway_key_set ")).map((c) => JSON.parse(c.split(" ")[1]).id);
    expect(staged).toHaveLength(1);
    expect(staged[0]).toMatch(/^staged-[0-9a-z]+$/);
    expect(sent.some((c) => c.startsWith("gateway_key_delete ") && c.includes(`"${staged[0]}"`))).toBe(true);
    expect(await native.invoke("gateway_key_status", { id: staged[0] })).toMatchObject({ present: false });

    const replaced = await store.setGatewayKey(g.id, NEXT);
    expect(replaced.key).toEqual({ present: true, hint: "sk-…0042" });
    await fake.reset();
    await fake.configure({ key: NEXT });
    await store.refreshGateway(g.id, { models: true });
    const listing = (await fake.requests()).find((r) => r.path === "/v1/models");
    expect(listing?.headers["authorization"]).toBe(`Bearer ${NEXT}`);
    expect(JSON.stringify(store.store.get())).not.toContain(NEXT);
    await store.removeGateway(g.id);
  }, 60_000);

  it("an empty key is refused before anything is stored or sent", async () => {
    if (!native) throw new Error("vekctl did not start");
    const { store } = await newStore();
    await expect(store.createGateway({ baseUrl: fake.base, key: "   " })).rejects.toThrow("The key cannot be empty.");
    expect(await fake.requests()).toEqual([]);
    expect(sent.filter((s) => s.startsWith("gateway_key_set"))).toEqual([]);
  });

  it("a custom proxy's password goes to the secret store, not to gateways.json, and still reaches the proxy", async () => {
    if (!native) throw new Error("vekctl did not start");
    const PASSWORD = "pr0xy%40Secret";
    const proxy = await startProxy("alice", "pr0xy@Secret");
    const withPassword = proxy.url.replace("http://", `http://alice:${PASSWORD}@`);
    const stripped = proxy.url.replace("http://", "http://alice@");
    const secretOf = (id: string) => native!.invoke("secret_get", { key: `gateway-proxy.${id}` });
    const storedProxy = async (doc: KvDocumentHandle, id: string) => (await doc.get<Array<{ id: string; proxy: unknown }>>("gateways"))!.find((g) => g.id === id)?.proxy;
    const passwordOnDisk = () => filesUnder(native!.home).filter(([, text]) => text.includes(PASSWORD) || text.includes("pr0xy@Secret")).map(([path]) => path);
    try {
      const { store, doc } = await newStore();
      const g = await store.createGateway({ baseUrl: fake.base, key: KEY, probe: "none", proxy: { mode: "custom", url: withPassword } });
      // Discovery went through the proxy with the credentials.
      expect(proxy.seen.length).toBeGreaterThan(0);
      expect(proxy.seen.every((a) => a === proxy.expected)).toBe(true);
      expect(g.proxy).toEqual({ mode: "custom", url: stripped });
      expect(store.hasProxyPassword(g.id)).toBe(true);
      expect(await storedProxy(doc, g.id)).toEqual({ mode: "custom", url: stripped });
      expect(await secretOf(g.id)).toBe(PASSWORD);
      expect(passwordOnDisk()).toEqual([]);
      expect(JSON.stringify(store.store.get())).not.toContain(PASSWORD);

      // A store loaded afresh restores the password before its routes reach the native side.
      const again = await newStore(false);
      proxy.seen.length = 0;
      await again.store.refreshGateway(g.id, { models: true });
      expect(proxy.seen.length).toBeGreaterThan(0);
      expect(proxy.seen.every((a) => a === proxy.expected)).toBe(true);

      // Saving the URL as shown keeps the password; another URL without one drops it.
      await again.store.updateGateway(g.id, { name: "Through the proxy", proxy: { mode: "custom", url: stripped } });
      expect(await secretOf(g.id)).toBe(PASSWORD);
      await again.store.updateGateway(g.id, { proxy: { mode: "direct" } });
      expect(await secretOf(g.id)).toBeNull();
      expect(again.store.hasProxyPassword(g.id)).toBe(false);

      // A file written with the password in the URL is migrated on load.
      await again.store.updateGateway(g.id, { proxy: { mode: "custom", url: withPassword } });
      const raw = (await again.doc.get<Array<{ id: string; proxy: unknown }>>("gateways"))!;
      await again.doc.set("gateways", raw.map((x) => (x.id === g.id ? { ...x, proxy: { mode: "custom", url: withPassword } } : x)));
      await again.doc.set("retiredIds", []);
      await again.doc.save();
      await native.invoke("secret_delete", { key: `gateway-proxy.${g.id}` });
      const migrated = await newStore(false);
      expect(await storedProxy(migrated.doc, g.id)).toEqual({ mode: "custom", url: stripped });
      expect(await secretOf(g.id)).toBe(PASSWORD);
      expect(passwordOnDisk()).toEqual([]);
      proxy.seen.length = 0;
      await migrated.store.refreshGateway(g.id, { models: true });
      expect(proxy.seen.length).toBeGreaterThan(0);
      expect(proxy.seen.every((a) => a === proxy.expected)).toBe(true);

      expect(native.stderr()).not.toContain(PASSWORD);
      expect(native.stderr()).not.toContain("pr0xy@Secret");

      // Removing the gateway deletes its password.
      await migrated.store.removeGateway(g.id);
      expect(await secretOf(g.id)).toBeNull();
      for (const s of [store, again.store, migrated.store]) s.stopAll();
    } finally {
      proxy.stop();
    }
  }, 60_000);

  it("a gateway that quotes its key in an error during a refresh never gets it shown or stored", async () => {
    if (!native) throw new Error("vekctl did not start");
    const ECHO_KEY = "sk-echo-gateway-secret-5e1d";
    const gw = await startEchoingGateway(ECHO_KEY);
    try {
      const { store } = await newStore();
      const g = await store.createGateway({ baseUrl: gw.base, key: ECHO_KEY, probe: "none" });
      expect(g.models.map((m) => m.id)).toEqual(["echo-model"]);
      const shapes: Array<[string, number, (auth: string, key: string) => string]> = [
        ["a refusal naming the key", 401, (_a, k) => JSON.stringify({ error: { message: `Incorrect API key provided: ${k}` } })],
        ["the authorization header quoted", 500, (a) => JSON.stringify({ error: { message: `upstream failed for Authorization: ${a}` } })],
        ["a key header quoted", 429, (_a, k) => JSON.stringify({ message: `x-api-key: ${k} is over its quota` })],
        ["a key in a query string", 400, (_a, k) => JSON.stringify({ detail: `bad request to /v1/models?key=${k}&x=1` })],
        ["a plain-text body", 502, (a, k) => `bad gateway for ${k} (${a})`],
      ];
      for (const [name, status, body] of shapes) {
        gw.mode({ kind: "echo", status, body });
        const shownSteps: string[] = [];
        const unsubscribe = store.store.subscribe(() => {
          for (const step of store.progressOf(g.id)?.steps ?? []) if (step.error) shownSteps.push(step.error);
        });
        const failure = store.refreshGateway(g.id, { models: true });
        await expect(failure, name).rejects.toThrow();
        const message = await failure.catch((err: Error) => err.message);
        unsubscribe();
        expect(message, name).not.toContain(ECHO_KEY);
        expect(message, name).not.toContain(ECHO_KEY.slice(-12));
        expect(shownSteps.length, name).toBeGreaterThan(0);
        for (const text of shownSteps) expect(text, name).not.toContain(ECHO_KEY.slice(-12));
        expect(JSON.stringify(store.store.get()), name).not.toContain(ECHO_KEY.slice(-12));
      }
      await store.removeGateway(g.id);
    } finally {
      gw.stop();
    }
  }, 60_000);
});
