// Decisions taken from capability records and from refusal texts, as tables of cases.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { effectiveEffort, fitOutputLimit, normaliseCap, resolveFormat, thinkingShape, toolsUnsupported, type CapRecord } from "./caps";
import { ceilingFromError, contextRoom, switchedParam } from "./repair";
import { fnv1a36, promptCacheKey } from "./messages";

beforeAll(() => initI18n());

describe("wire style choice", () => {
  it.each<[string, CapRecord | undefined, string | undefined, string, string | undefined]>([
    ["requested wins", { preferred_format: "gemini" }, "Claude", "claude", undefined],
    ["auto reads the preferred format", { preferred_format: "responses" }, "auto", "responses", undefined],
    ["claude first from the list", { formats: "openai,gemini,claude" }, undefined, "claude", undefined],
    ["then gemini", { formats: "openai, gemini" }, undefined, "gemini", undefined],
    ["then responses", { formats: "responses,openai" }, undefined, "responses", undefined],
    ["openai otherwise", undefined, undefined, "openai", undefined],
    ["an unknown channel", undefined, "bedrock", "openai", "bedrock was selected, but the local runtime has no such channel; using openai instead"],
  ])("%s", (_name, cap, requested, format, note) => {
    expect(resolveFormat(cap, requested)).toEqual(note ? { format, note } : { format });
  });

  it("refuses tools only where the chosen style's record says −1", () => {
    const cap = normaliseCap({ tools: 1, by_format: { gemini: { tools: -1 } } });
    expect([toolsUnsupported(cap, "openai"), toolsUnsupported(cap, "gemini")]).toEqual([false, true]);
  });
});

describe("normalised records", () => {
  it("has every field, defaults for missing ones and sorted keys", () => {
    const cap = normaliseCap({ tools: 1, formats: "claude", junk: "x", by_format: { claude: { reasoning: 1 }, other: {} } });
    expect(cap.tools).toBe(1);
    expect(cap.vision).toBe(0);
    expect(cap.reasoning_style).toBe("");
    expect((cap as Record<string, unknown>).junk).toBeUndefined();
    expect(Object.keys(cap)).toEqual([...Object.keys(cap)].sort());
    expect(Object.keys(cap.by_format!)).toEqual(["claude"]);
  });
});

describe("output-token limit", () => {
  it.each([
    ["user value capped by the ceiling", { cap: { max_output_tokens: 8192, max_output_source: "official" }, style: "openai", model: "gpt-x", requested: 20000 }, { value: 8192, source: "user", ceiling: 8192 }],
    ["trusted ceiling sent", { cap: { max_output_tokens: 16000, max_output_source: "verified" }, style: "openai", model: "gpt-x" }, { value: 16000, source: "verified", ceiling: 16000 }],
    ["family ceiling not sent for other models", { cap: { max_output_tokens: 16000, max_output_source: "family" }, style: "openai", model: "gpt-x" }, { ceiling: 16000 }],
    ["Claude-like default", { style: "openai", model: "vendor/claude-x" }, { value: 32000, source: "default" }],
    ["Claude-like under a family ceiling", { cap: { max_output_tokens: 128000, max_output_source: "family" }, style: "claude", model: "m" }, { value: 128000, source: "family", ceiling: 128000 }],
    ["enforced per-style ceiling counts as probed", { cap: { by_format: { openai: { max_output_tokens: 4000, max_output_check: "enforced" } } }, style: "openai", model: "m" }, { value: 4000, source: "probed", ceiling: 4000 }],
    ["registry-rejected check ignores an unprobed ceiling", { cap: { max_output_tokens: 9000, max_output_source: "official", max_output_check: "registry_rejected" }, style: "openai", model: "m" }, {}],
    ["fitted into the window", { style: "claude", model: "m", contextWindow: 40000, inputTokens: 20000 }, { value: 17952, source: "default", fitted: true }],
    ["never below 4096 when fitted", { style: "claude", model: "m", contextWindow: 20000, inputTokens: 19000 }, { value: 4096, source: "default", fitted: true }],
  ] as const)("%s", (_name, input, expected) => {
    expect(fitOutputLimit(input as any)).toEqual(expected);
  });
});

describe("reasoning effort", () => {
  const thinker: CapRecord = { reasoning: 1, reasoning_param: 1, reasoning_style: "thinking_block" };
  it.each<[string, string, CapRecord, string | undefined, boolean, string | undefined]>([
    ["claude with a thinking record", "claude", thinker, "high", false, "high"],
    ["claude off", "claude", thinker, "off", false, undefined],
    ["claude without thinking blocks", "claude", { reasoning: 1, reasoning_param: 1 }, "high", false, undefined],
    ["responses passes none", "responses", {}, "off", false, "none"],
    ["responses default medium", "responses", { reasoning_param: 1 }, undefined, false, "medium"],
    ["gemini without the parameter", "gemini", {}, "high", false, undefined],
    ["openai needs reasoning 1", "openai", { reasoning_param: 1 }, "high", false, undefined],
    ["openai with reasoning", "openai", { reasoning_param: 1, reasoning: 1 }, "xhigh", false, "xhigh"],
    ["fast variant lowers to low", "openai", { reasoning_param: 1, reasoning: 1 }, "max", true, "low"],
  ])("%s", (_name, style, cap, setting, fast, expected) => {
    expect(effectiveEffort(style as any, cap, setting, fast)).toBe(expected);
  });

  it("thinking shape follows the Claude record", () => {
    expect(thinkingShape({ by_format: { claude: { reasoning_shape: "enabled" } } })).toBe("enabled");
    expect(thinkingShape({})).toBe("adaptive");
  });
});

describe("refusal texts", () => {
  it.each([
    ["max_tokens: 64000 > 32768", 32768],
    ["This model supports at most 8192 completion tokens", 8192],
    ["max_tokens 取值范围为 [1, 16384]", 16384],
    ["Input should be expected a value <= 4096", 4096],
    ["the range of max_tokens should be [1, 12288]", 12288],
    ["the valid range of max_tokens is [1, 65536]", 65536],
    ["model does not support max tokens > 20000", 20000],
    ["the supported range is from 1 (inclusive) to 8193 (exclusive)", 8192],
    ["max_tokens: 100 &gt; 50", 50],
    ["something else entirely", undefined],
  ])("%s", (text, ceiling) => {
    expect(ceilingFromError(text)).toBe(ceiling);
  });

  it.each([
    ["This model's maximum context length is 128000 tokens. However, your messages resulted in 100000 tokens", 25440],
    ["maximum context length is 128000 tokens and your request has 100000 input tokens", 25440],
    ["exceed context limit: 100000 + 64000 > 128000", 25440],
    ["maximum context length is 128000 tokens and your request has 126000 input tokens", undefined],
  ])("context: %s", (text, room) => {
    expect(contextRoom(text, 64000)).toBe(room);
  });

  it("switches the parameter the upstream names", () => {
    const text = "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.";
    expect(switchedParam(text, "max_tokens")).toBe("max_completion_tokens");
    expect(switchedParam(text, "max_completion_tokens")).toBeUndefined();
  });
});

describe("prompt cache key", () => {
  it("is va- and the base-36 FNV-1a of the static system text and the tools joined by NUL", () => {
    // Published FNV-1a 32-bit vectors.
    expect(fnv1a36("a")).toBe((0xe40c292c).toString(36));
    expect(fnv1a36("foobar")).toBe((0xbf9cf968).toString(36));
    expect(promptCacheKey("sys", "[]")).toBe("va-" + fnv1a36("sys\u0000[]"));
  });
});
