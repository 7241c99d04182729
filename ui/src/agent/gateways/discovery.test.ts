// Requests to a gateway against real loopback servers: one that takes the request and never
// answers ends with a message naming the limit (not a bare abort), and error texts quoted
// back by an upstream never show a credential.
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createTranslator, initI18n, LANGUAGES } from "../../i18n";
import { errorMessageOf, gatewayRequest, listModels, scrubCredentials, type GatewayNet } from "./discovery";

let server: Server;
let base = "";
const held: ServerResponse[] = [];
// node's own fetch: the time limit and the caller's stop are the page side's, whatever carries the request.
const net: GatewayNet = { fetch: (url, init) => fetch(url, init) };

beforeAll(async () => {
  await initI18n();
  server = createServer((_req, res) => void held.push(res));
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => {
  for (const res of held) res.destroy();
  server.close();
});

describe("a gateway that accepts the request and never answers", () => {
  it("ends with a message naming the limit, in every language", async () => {
    const stalled = gatewayRequest(net, "gw", base + "/v1/models", { timeoutMs: 300 });
    await expect(stalled).rejects.toThrow("The gateway did not answer within 1 s.");
    await expect(stalled).rejects.toMatchObject({ code: "timeout" });
    // The model list the add dialog runs says the same.
    await expect(listModels(net, { id: "gw", kind: "openai-compatible", endpoints: { openai: base + "/v1" } }, 300)).rejects.toThrow(
      "The gateway did not answer within 1 s.",
    );
    for (const lang of LANGUAGES) {
      const text = (await createTranslator(lang)).t("settings:gateways.errors.timeout", { seconds: 45 });
      expect(text, lang).toContain("45");
      expect(text, lang).not.toContain("gateways.errors");
    }
  });

  it("a stop by the caller stays a stop", async () => {
    const stop = new AbortController();
    const stopped = gatewayRequest(net, "gw", base + "/v1/models", { timeoutMs: 10_000, signal: stop.signal });
    setTimeout(() => stop.abort(), 50);
    await expect(stopped).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("credentials quoted in error texts", () => {
  it.each([
    ["a bearer token", '{"error":{"message":"invalid api key: Bearer sk-abc123XYZ"}}', "invalid api key: Bearer …"],
    ["a key header", '{"message":"x-api-key: sk-abc123XYZ is over its quota"}', "x-api-key: … is over its quota"],
    ["a Google key header", "x-goog-api-key=AIzaSyabc123 refused", "x-goog-api-key=… refused"],
    ["a JSON key field", '{"detail":"api_key \\"sk-abc123XYZ\\" revoked"}', 'api_key "…" revoked'],
    ["a key in a query string", '{"detail":"GET /v1/models?key=AIzaSyabc123&alt=json failed"}', "GET /v1/models?key=…&alt=json failed"],
    ["a masked key", '{"error":{"message":"invalid api key: Bearer ***"}}', "invalid api key: Bearer …"],
  ])("%s is not shown", (_name, body, shown) => {
    expect(errorMessageOf(body)).toBe(shown);
  });

  it("a key the caller knows is hidden wherever it stands", () => {
    expect(scrubCredentials("quota of sk-known-key-77 exceeded", "sk-known-key-77")).toBe("quota of … exceeded");
  });
});
