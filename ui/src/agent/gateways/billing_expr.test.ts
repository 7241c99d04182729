// The billing expression language: parsing errors with positions, evaluation rules, tiers and
// time factors derived from an expression, and the conversion of panel price records.
import { describe, expect, it } from "vitest";
import {
  BillingExprError,
  convertPanelPrice,
  costOfCall,
  describeBillingExpr,
  evaluateBillingExpr,
  panelRecordsFromRatios,
  parseBillingExpr,
} from "./billing_expr";

describe("describing an expression", () => {
  it("a versioned linear price is one tier with its input and output", () => {
    const d = describeBillingExpr("v1: p * 3 + c * 15");
    expect(d.tiers).toEqual([{ min: 0, max: 0, input: 3, output: 15 }]);
    expect(d.timeFactor).toBeUndefined();
    expect(d.requestRules).toBe(false);
  });

  it("a condition on len splits two named tiers at the threshold", () => {
    const d = describeBillingExpr('len < 200000 ? tier("standard", p * 2 + c * 8) : tier("long", p * 4 + c * 12)');
    expect(d.tiers).toEqual([
      { name: "standard", min: 0, max: 199999, input: 2, output: 8 },
      { name: "long", min: 200000, max: 0, input: 4, output: 12 },
    ]);
  });

  it("a fixed price is a per-call price", () => {
    expect(describeBillingExpr("fixed(0.04)").tiers).toEqual([{ min: 0, max: 0, perCall: 0.04 }]);
  });

  it("half price in the early hours of a time zone gives a time factor of 2", () => {
    const d = describeBillingExpr('(p * 2 + c * 8) * (hour("Asia/Shanghai") < 8 ? 0.5 : 1)');
    expect(d.timeFactor).toBe(2);
    // The prices are those of the cheapest hour.
    expect(d.tiers[0]).toMatchObject({ input: 1, output: 4 });
  });

  it("request functions are reported", () => {
    expect(describeBillingExpr('p * (header("x-fast") == "1" ? 2 : 1)').requestRules).toBe(true);
  });
});

describe("parse and evaluation errors", () => {
  it.each([
    ["p * ", "unexpected token at 4"],
    ["p / 0", "division by zero"],
    ["p % 0", "modulo by zero"],
    ["1.5 % 1", "% expects integers"],
    ["p + q", "unknown variable q"],
    ["bogus(1)", "unknown function bogus()"],
    ["max()", "max() takes at least 1 argument"],
    ["abs(1, 2)", "abs() takes 1 argument"],
    ["(p + 1", 'expected ")" at 6'],
    ["p > 1 ? 2", 'expected ":" at 9'],
    ['"open', "unterminated string at 0"],
    ["p # 2", 'unexpected character "#" at 2'],
    ["v2: p", "unsupported expression version v2"],
    ["p && true", "&& expects a boolean, got number"],
    ['"a" * 2', "* expects a number, got string"],
    ["nil + 1", "+ expects a number, got nil"],
    ["0 - p - 1", "expression result is negative"],
    ["(0-8)^0.5*p", "expression result is not finite"],
    ["p*10**400", "expression result is not finite"],
    ["fixed((0-1)^0.5)", "expression result is not finite"],
    ['"text"', "expression result expects a number, got string"],
    ["1 in 2", "in expects an array or map, got number"],
    ["p ? 1 : 2", "condition expects a boolean, got number"],
  ])("%s fails with %s", (expr, message) => {
    const run = () => evaluateBillingExpr(expr, { tokens: { p: 10 } });
    expect(run).toThrow(BillingExprError);
    expect(run).toThrow(message);
  });

  it("nesting beyond the depth limit fails instead of exhausting the stack", () => {
    expect(() => parseBillingExpr("(".repeat(5000) + "1" + ")".repeat(5000))).toThrow("expression too deep");
  });

  it("an expression with more length thresholds than can be described in bounded time is refused, not walked", () => {
    const many = Array.from({ length: 1000 }, (_, i) => `(len<${i + 1}?p:c)`).join("+");
    const started = Date.now();
    expect(() => describeBillingExpr(many)).toThrow("more than 64 prompt length thresholds");
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it("refuses a negative token count", () => {
    expect(() => evaluateBillingExpr("p", { tokens: { p: -1 } })).toThrow("token p must be a non-negative number");
  });
});

describe("evaluation", () => {
  const body = { model: "m", messages: [{ role: "user" }, { role: "assistant" }], "a.b": 3, opts: { fast: true }, nums: [1, 2] };
  it.each([
    ["p * 2 + c", { p: 1_000_000, c: 500_000 }, 2_500_000],
    ["2 ** 3 ** 2 / 512", {}, 1],
    ["2 ^ 2 * 1", {}, 4],
    ["-2 * -1", {}, 2],
    ["(1 < 2 and not false) ? 7 : 1", {}, 7],
    ['("ab" + "c") == "abc" ? 1 : 0', {}, 1],
    ['"abc" contains "b" && "abc" startsWith "a" && "abc" endsWith "c" ? 1 : 0', {}, 1],
    ["nil ?? 5", {}, 5],
    ["1_000 + .5", {}, 1000.5],
    ["max(1, 4, 2) + min(3, 9) + abs(-1) + ceil(1.2) + floor(1.8)", {}, 11],
    ['param("messages.#")', {}, 2],
    ['param("a\\\\.b")', {}, 3],
    ['param("opts.fast") ? 1 : 0', {}, 1],
    ['param("missing.path") ?? 9', {}, 9],
    ['2 in param("nums") && "fast" in param("opts") && !(3 in param("nums")) ? 1 : 0', {}, 1],
    ['has(param("opts"), "fast") ? 1 : 0', {}, 1],
    ['header("X-Tier") == "pro" ? 2 : 1', {}, 2],
    ['u("cached_tokens") ?? 4', {}, 4],
  ])("%s", (expr, tokens, expected) => {
    const r = evaluateBillingExpr(expr, { tokens, request: { body, headers: { "x-tier": " pro " } } });
    expect(r.cost * 1e6).toBeCloseTo(expected as number, 9);
  });

  it("short-circuits && and || so the unused side is never evaluated", () => {
    expect(evaluateBillingExpr("false && (1 / 0 > 1) ? 1 : 2").cost * 1e6).toBe(2);
    expect(evaluateBillingExpr("true || (1 / 0 > 1) ? 1 : 2").cost * 1e6).toBe(1);
  });

  it("records the tier, a fixed unit and time rules", () => {
    const r = evaluateBillingExpr('tier("night", fixed(0.02)) * (hour() < 6 ? 0.5 : 1)', { now: new Date(Date.UTC(2026, 0, 5, 3)) });
    expect(r).toMatchObject({ tier: "night", unit: "request", fixedPrice: 0.02 });
    expect(r.cost).toBeCloseTo(0.01, 12);
    expect(r.rules).toEqual([{ cond: "hour() < 6", multiplier: 0.5, matched: true }]);
  });

  it("an unknown time zone falls back to UTC", () => {
    const now = new Date(Date.UTC(2026, 0, 5, 13, 30));
    expect(evaluateBillingExpr('hour("Not/AZone") * 100 + minute()', { now }).cost * 1e6).toBe(1330);
  });

  it("the script engine is never reached: globals are unknown variables", () => {
    expect(() => evaluateBillingExpr("constructor")).toThrow("unknown variable constructor");
    expect(() => evaluateBillingExpr("process")).toThrow("unknown variable process");
  });
});

describe("panel price records", () => {
  it.each([
    ["a model ratio of 1.5", { model_ratio: 1.5, completion_ratio: 4 }, 500000, 1, { billing: "token", input: 3, output: 12 }, "upstream"],
    ["a group ratio scales the price", { model_ratio: 1.5 }, 500000, 2, { billing: "token", input: 6, output: 6 }, "upstream"],
    ["cache and image ratios", { model_ratio: 1, cache_ratio: 0.1, create_cache_ratio: 1.25, image_ratio: 2 }, 500000, 1,
      { billing: "token", input: 2, output: 2, cached: 0.2, cacheWrite: 2.5, image: 4 }, "upstream"],
    ["a per-call price", { quota_type: 1, model_price: 0.04 }, 500000, 1.5, { billing: "call", perCall: 0.06 }, "upstream"],
    ["the placeholder ratio", { model_ratio: 37.5 }, 500000, 1, undefined, "sentinel"],
    ["a zero group ratio reads as 1", { model_ratio: 1 }, 500000, 0, { billing: "token", input: 2, output: 2 }, "upstream"],
  ])("%s", (_name, rec, qpu, ratio, price, note) => {
    const out = convertPanelPrice(rec, qpu, ratio);
    expect(out.price).toEqual(price);
    expect(out.note).toBe(note);
  });

  it("a describable expression becomes an expression price scaled by the group ratio", () => {
    const out = convertPanelPrice({ billing_mode: "tiered_expr", billing_expr: 'len < 1000 ? tier("s", p * 1 + c * 2) : tier("l", p * 2 + c * 4)' }, 500000, 2);
    expect(out.note).toBe("upstream");
    expect(out.price).toMatchObject({ billing: "expr", scale: 2, input: 2, output: 4 });
    expect((out.price as { tiers: unknown[] }).tiers).toHaveLength(2);
  });

  it("an expression that cannot be described falls back to its most expensive named tier", () => {
    const expr = 'u("x") > 1 ? tier("a", p * 1 + c * 2) : tier("b", p * 3 + c * 6)';
    const out = convertPanelPrice({ billing_mode: "tiered_expr", billing_expr: expr });
    expect(out).toEqual({ price: { billing: "token", input: 3, output: 6 }, note: "expr-max-tier" });
  });

  it("builds records from a ratio configuration without repeating a name", () => {
    const recs = panelRecordsFromRatios({
      billing_mode: { "m-expr": "tiered_expr" },
      billing_expr: { "m-expr": "p * 1" },
      model_price: { "m-call": 0.1, "m-expr": 9 },
      model_ratio: { "m-call": 1, "gpt-4o": 1.25, "org/model": 1 },
      completion_ratio: {},
    });
    expect(recs.map((r) => r.model_name)).toEqual(["m-expr", "m-call", "gpt-4o", "org/model"]);
    expect(recs.find((r) => r.model_name === "gpt-4o")?.completion_ratio).toBe(4);
    expect(recs.find((r) => r.model_name === "org/model")?.completion_ratio).toBeUndefined();
  });

  it("an expression or ratio whose price is not a finite number gives no price, and no call is costed at one", () => {
    for (const expr of ["(0-8)^0.5*p", "p*10**400", "p * 1e400"]) {
      const out = convertPanelPrice({ billing_mode: "tiered_expr", billing_expr: expr });
      expect(out.price, expr).toBeUndefined();
      expect(JSON.stringify(out)).not.toContain("null");
      expect(costOfCall({ billing: "expr", expr, scale: 1 }, { p: 1000 }), expr).toBeUndefined();
    }
    expect(convertPanelPrice({ model_ratio: 1e308 })).toEqual({});
    expect(convertPanelPrice({ quota_type: 1, model_price: 1e308 }, 500000, 1e10)).toEqual({});
    // Prices stored before these were refused cost nothing rather than an unknown amount.
    expect(costOfCall({ billing: "token", input: NaN, output: 1 }, { p: 1, c: 1 })).toBeUndefined();
    expect(costOfCall({ billing: "call", perCall: Infinity }, { p: 1 })).toBeUndefined();
  });

  it("costs a call at each kind of price", () => {
    expect(costOfCall({ billing: "token", input: 3, output: 15 }, { p: 1000, c: 100 })?.usd).toBeCloseTo(0.0045, 12);
    expect(costOfCall({ billing: "call", perCall: 0.04 }, { p: 1 })).toEqual({ usd: 0.04 });
    expect(costOfCall({ billing: "expr", expr: 'tier("t", p * 2)', scale: 1.5 }, { p: 1_000_000 })).toEqual({ usd: 3, tier: "t" });
  });
});
