// Price labels, gateway groups for the picker, ids and proxies, base URL normal forms, and the
// choice of recommended models.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { normaliseBase, recommendedModels, groupFromError } from "./discovery";
import { gatewayGroups, mergeGatewayGroups } from "./groups";
import { deriveGatewayId, normaliseProxy, uniqueGatewayName } from "./ids";
import { formatCreditsLine, formatUsd, priceLabel } from "./price_label";
import type { GatewayView } from "./types";

beforeAll(async () => {
  await initI18n();
});

describe("price labels", () => {
  it("an official price with a multiplier of 1.5 names it and converts input to 3 dollars and 60000 credits", () => {
    const label = priceLabel({ input_price: 2, output_price: 8 }, { price_multiplier: 1.5, group_multiplier: 1, cnyToCreditsRate: 20000 })!;
    expect(label.tooltip[0]).toBe("Official pricing · per million tokens (×1.5)");
    expect(label.tooltip[1]).toBe("Input: 60,000 credits ($3)");
    expect(label.tooltip.at(-1)).toBe("Converted at $1 = 20,000 credits");
    expect(label.text).toBe("↑60K ↓240K credits/1M");
  });

  it("a tiered record shows the first tier in the label and one line per tier, the open last tier with ≥", () => {
    const tiers = [
      { name: "short", min: 0, max: 200000, input: 3, output: 15, cached: 0.3 },
      { name: "long", min: 200000, max: 0, input: 6, output: 22.5 },
    ];
    const label = priceLabel({ price_currency: "usd", input_price: 9, tiers })!;
    expect(label.tiered).toBe(true);
    expect(label.text).toBe("↑$3 ↓$15 /1M");
    expect(label.tooltip).toContain("Tiered pricing:");
    expect(label.tooltip).toContain("  short · 0–200000 tok → ↑$3 ↓$15 ⟳$0.3");
    expect(label.tooltip).toContain("  long · ≥200000 tok → ↑$6 ↓$22.5");
  });

  it.each([
    ["upstream per call", { price_currency: "usd", type: "times", usd_per_call: 0.04, group_ratio_included: true }, { upstreamRatio: 1.5 }, "$0.04/call",
      ["Per call · $0.04/call (upstream USD quota)", "Upstream group ratio ×1.5 included"]],
    ["upstream per call without a price", { price_currency: "usd", type: "times" }, {}, null, null],
    ["upstream tokens without an input price", { price_currency: "usd", output_price: 1 }, {}, null, null],
    ["credits per second", { type: "times", price_unit: "second", input_price: 120 }, {}, "120 credits/sec", ["Billed per second · 120 credits/sec of generated video"]],
    ["credits per call", { type: "times", input_price: 0.5 }, {}, "0.50 credits/call", ["Billed per call · 0.50 credits/call"]],
    ["credits per token", { type: "token", input_price: 2 }, {}, "2 credits/tok", ["Billed per token · 2 credits/token"]],
    ["credit record without input price", { output_price: 3 }, {}, null, null],
  ])("%s", (_name, entry, cfg, text, tooltip) => {
    const label = priceLabel(entry as never, cfg);
    if (text === null) expect(label).toBeNull();
    else expect(label).toMatchObject({ text, tooltip });
  });

  it.each([
    [0, "$0"], [1234.5, "$1,235"], [3, "$3"], [2.5, "$2.5"], [0.123456, "$0.1235"], [0.00004, "$0.00004"],
  ])("dollars %s read %s", (v, out) => expect(formatUsd(v)).toBe(out));

  it.each([
    [0, "0"], [-1, "0"], [0.125, "0.13"], [1, "1"], [12.34, "12.3"], [54321.4, "54,321"],
  ])("credits %s read %s in a tooltip line", (v, out) => expect(formatCreditsLine(v)).toBe(out));
});

function gateway(over: Partial<GatewayView> = {}): GatewayView {
  return {
    id: "relay", name: "Relay", kind: "newapi", baseUrl: "https://relay.example", endpoints: { openai: "https://relay.example/v1" },
    auth: {}, proxy: { mode: "inherit" }, priceMultiplier: 1, enabled: true, createdAt: 0, updatedAt: 0, key: { present: true },
    models: [
      { id: "gpt-5", price: { billing: "token", input: 1.25, output: 10, cached: 0.125 } },
      { id: "img-call", price: { billing: "call", perCall: 0.04 } },
      { id: "claude-sonnet-4-5" },
      { id: "hidden-one", hidden: true },
      { id: "broken", cap: { status: "failed", formats: "", preferred_format: "openai" } },
      { id: "manual", price: { billing: "token", input: 9, output: 9 }, manualPrice: { billing: "token", input: 1, output: 2 } },
    ],
    upstreamGroupRatio: 1.5,
    ...over,
  };
}

describe("gateway groups", () => {
  it("list visible, unfailed models with their dollar prices", () => {
    const [g] = gatewayGroups([gateway()]);
    expect(g).toMatchObject({ code: "gw:relay", name: "Relay", description: "https://relay.example", upstream_ratio: 1.5, channel_count: 1, model_count: 4 });
    expect(g.models).toEqual(["claude-sonnet-4-5", "gpt-5", "img-call", "manual"]);
    expect(g.pricing["gpt-5"]).toEqual({ billing_type: "official", price_currency: "usd", input_price: 1.25, output_price: 10, cached_price: 0.125, group_ratio_included: true });
    expect(g.pricing["img-call"]).toEqual({ billing_type: "times", price_currency: "usd", input_price: 0.04, usd_per_call: 0.04, group_ratio_included: true });
    // A manual price wins and carries no upstream ratio.
    expect(g.pricing.manual).toEqual({ billing_type: "official", price_currency: "usd", input_price: 1, output_price: 2 });
    // No price: official billing, with nothing to include.
    expect(g.pricing["claude-sonnet-4-5"]).toEqual({ billing_type: "official", price_currency: "usd" });
  });

  it.each([
    ["turned off", { enabled: false }],
    ["still under its first probe", { probe: { gating: true, startedAt: 0, total: 1, pending: { "gpt-5": "queued" as const } } }],
  ])("a gateway %s offers no group", (_name, over) => {
    expect(gatewayGroups([gateway(over)])).toEqual([]);
  });

  it("replace stale gateway groups of the backend and borrow a backend price by family", () => {
    const merged = mergeGatewayGroups(
      [
        { code: "default", pricing: { "claude-sonnet-4-5": { billing_type: "official", input_price: 3, output_price: 15 } } },
        { code: "gw:relay", name: "stale" },
      ],
      [gateway()],
    );
    expect(merged.map((g) => g.code)).toEqual(["default", "gw:relay"]);
    expect(merged[1].name).toBe("Relay");
    expect(merged[1].pricing!["claude-sonnet-4-5"]).toEqual({ billing_type: "official", input_price: 3, output_price: 15, cached_price: 0.3, cache_write_price: 3.75 });
  });
});

describe("ids, names and proxies", () => {
  it.each([
    ["https://api.example.com/v1", [], "example"],
    ["https://api.example.com/v1", ["example"], "example-2"],
    ["https://api.example.com", ["example", "example-2"], "example-3"],
    ["http://192.168.1.20:3000", [], "192-168-1-20"],
    ["https://www.api.deep.relay.co.uk", [], "deep-relay-co"],
    ["https://localhost:8080", [], "localhost"],
    ["https://___.com", [], "gateway"],
    ["https://api.shop.com:8443/v1", [], "shop"],
    [`https://${"a".repeat(60)}.com`, [], "a".repeat(48)],
  ])("%s with %j taken is %s", (url, taken, id) => expect(deriveGatewayId(url, taken)).toBe(id));

  it("a clashing name takes the first free number from 2", () => {
    expect(uniqueGatewayName("Relay", ["Relay", "Relay (2)"])).toBe("Relay (3)");
    expect(uniqueGatewayName("Other", ["Relay"])).toBe("Other");
  });

  it.each([
    [{ mode: "custom", url: "ftp://proxy.local:21" }, null],
    [{ mode: "custom", url: "socks5h://127.0.0.1:1080" }, { mode: "custom", url: "socks5h://127.0.0.1:1080" }],
    [{ mode: "custom", url: "http://" }, null],
    [{ mode: "direct" }, { mode: "direct" }],
    [undefined, { mode: "inherit" }],
  ])("proxy %j", (raw, out) => {
    if (out === null) expect(() => normaliseProxy(raw)).toThrow("The proxy must be an http, https, socks5 or socks5h URL with a host.");
    else expect(normaliseProxy(raw)).toEqual(out);
  });
});

describe("base URLs", () => {
  it.each([
    ["192.168.1.5:3000", { origin: "http://192.168.1.5:3000", root: "http://192.168.1.5:3000", openai: "http://192.168.1.5:3000/v1" }],
    ["relay.example.com", { origin: "https://relay.example.com", openai: "https://relay.example.com/v1" }],
    ["https://relay.example.com/v1/chat/completions", { root: "https://relay.example.com", openai: "https://relay.example.com/v1" }],
    ["https://dashscope.aliyuncs.com/compatible-mode/v1/models", { root: "https://dashscope.aliyuncs.com", openai: "https://dashscope.aliyuncs.com/compatible-mode/v1" }],
    ["https://g.example/v1beta/models", { root: "https://g.example", openai: "https://g.example/v1", geminiNative: true }],
    ["https://relay.example/proxy", { root: "https://relay.example/proxy", openai: "https://relay.example/proxy/v1" }],
  ])("%s", (text, out) => expect(normaliseBase(text)).toMatchObject(out));

  it.each([["", "empty url"], ["https://user:pw@relay.example", "user name or password"], ["ftp://relay.example", "invalid url"]])("%j is refused", (text, msg) => {
    expect(() => normaliseBase(text)).toThrow(msg);
  });
});

describe("discovery helpers", () => {
  it("recommends strong chat models, at most two per family first", () => {
    // "gemini" holds "mini" but is no mini variant.
    const ids = ["claude-opus-4-6", "claude-sonnet-4-5", "claude-haiku-4-5", "gpt-5", "gpt-5-mini", "gemini-2.5-pro", "text-embedding-3", "deepseek-v3", "qwen3-max"];
    expect(recommendedModels(ids)).toEqual(["claude-opus-4-6", "claude-sonnet-4-5", "gpt-5", "gemini-2.5-pro", "deepseek-v3", "qwen3-max"]);
  });

  it.each([
    ["当前分组 「vip」 下对于模型 __x__ 无可用渠道", "vip"],
    ["No available channel for model __x__ under group default", "default"],
    ["group svip has no access to model", "svip"],
    ["model not found", undefined],
  ])("reads the group from %s", (msg, group) => expect(groupFromError(msg)).toBe(group));
});
