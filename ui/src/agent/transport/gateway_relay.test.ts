// A gateway call through the real native relay (vekctl): the request names the route, the
// relay injects the route's key from the keyring, and no page-side request ever holds it.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { createModelFetch } from "../../platform/model_fetch";
import type { InvokeFn } from "../../platform/types";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { callModelOnce, TransportMemory, type TransportEnv } from "./call";
import type { GatewayRoute } from "./keys";

const SECRET = "sk-route-secret-0123456789";
let fake: FakeModel;
let native: NativeRunner | null = null;
const starts: Array<{ body: string; fetchMeta: any }> = [];

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
  native = await startNativeRunner();
  if (!native) return;
  await native.invoke("gateway_sync", { routes: [{ id: "gw1", bases: [fake.base], proxy: { mode: "direct" } }] });
  await native.invoke("gateway_key_set", { id: "gw1", key: SECRET });
}, 60_000);
afterAll(() => {
  native?.stop();
  fake?.stop();
});

// Every call the page side makes, recorded on the way to the real surface.
function recording(invoke: InvokeFn): InvokeFn {
  return ((command: string, args?: any, options?: any) => {
    if (command === "model_fetch_start") {
      starts.push({ body: new TextDecoder().decode(args), fetchMeta: JSON.parse(options.headers["x-va-fetch"]) });
    }
    return invoke(command, args, options);
  }) as InvokeFn;
}

const route = (over: Partial<GatewayRoute> = {}): GatewayRoute => ({ id: "gw1", enabled: true, hasKey: true, endpoints: { openai: fake.base }, ...over });

function env(gatewayFetch: TransportEnv["fetch"]["gateway"], r: GatewayRoute | undefined): TransportEnv {
  return { key: { modelApiBase: () => "http://unused.invalid/v1", gatewayRoute: () => r }, fetch: { gateway: gatewayFetch, plain: fetch }, memory: new TransportMemory() };
}

describe.skipIf(!existsSync(VEKCTL))("gateway route through the native relay", () => {
  it.each(["openai", "claude"] as const)("%s style: the relay adds the key; the page never holds it", async (style) => {
    if (!native) throw new Error("vekctl did not start");
    await fake.reset();
    starts.length = 0;
    const deltas: unknown[] = [];
    const reply = await callModelOnce(
      { apiKey: "gateway:gw1", model: "fake-chat", messages: [{ role: "user", content: "hi" }], transport: style, onDelta: (d) => deltas.push(d) },
      env(createModelFetch(recording(native.invoke)), route()),
    );
    expect(reply.content).toBe("Hello from the fake model.");
    const [seen] = await fake.requests();
    expect(seen.headers["authorization"]).toBe(`Bearer ${SECRET}`);
    expect(Object.keys(seen.headers).filter((h) => h.startsWith("x-va-"))).toEqual([]);
    expect(starts).toHaveLength(1);
    expect(starts[0].fetchMeta).toMatchObject({ gateway: "gw1", auth: "bearer", url: `${fake.base}/${style === "openai" ? "chat/completions" : "messages"}` });
    expect(JSON.stringify(starts)).not.toContain(SECRET);
    if (style === "claude") expect(seen.headers["anthropic-version"]).toBe("2023-06-01");
  });
});

describe("gateway keys refused before any request", () => {
  it.each([
    ["a missing route", undefined, 'The model gateway "gw1" is not configured on this device'],
    ["a route turned off", { enabled: false }, 'The model gateway "gw1" is turned off; turn it on in the gateway settings'],
    ["a route without a key", { hasKey: false }, 'The model gateway "gw1" has no API key; add one in the gateway settings'],
  ] as const)("%s", async (_name, over, text) => {
    const r = over === undefined ? undefined : route(over);
    await expect(callModelOnce({ apiKey: "gateway:gw1", model: "m", messages: [] }, env(fetch, r))).rejects.toThrow(text);
  });

  it("an ollama route needs no key, and a host without a gateway fetch refuses", async () => {
    await expect(callModelOnce({ apiKey: "gateway:gw1", model: "m", messages: [] }, env(undefined, route({ hasKey: false, kind: "ollama" })))).rejects.toThrow(
      "Model gateways need the desktop application; this environment cannot reach them",
    );
  });
});
