// Reference prices of vendors' own models (USD per million tokens), for gateways that talk to
// a vendor directly and publish no price list of their own.
import type { PriceRecord } from "./billing_expr";

const TABLE: Array<[RegExp, number, number, number?]> = [
  [/^claude-(opus-4-[56]|opus-[5-9])/, 5, 25, 0.5],
  [/^claude-opus/, 15, 75, 1.5],
  [/^claude-sonnet/, 3, 15, 0.3],
  [/^claude-(haiku-4|haiku-[5-9])/, 1, 5, 0.1],
  [/^claude-.*haiku/, 0.8, 4, 0.08],
  [/^gpt-5(\.\d+)?-mini/, 0.25, 2, 0.025],
  [/^gpt-5(\.\d+)?-nano/, 0.05, 0.4, 0.005],
  [/^gpt-5/, 1.25, 10, 0.125],
  [/^gpt-4\.1-mini/, 0.4, 1.6, 0.1],
  [/^gpt-4\.1/, 2, 8, 0.5],
  [/^gpt-4o-mini/, 0.15, 0.6, 0.075],
  [/^gpt-4o/, 2.5, 10, 1.25],
  [/^o4-mini|^o3-mini/, 1.1, 4.4, 0.55],
  [/^o3/, 2, 8, 0.5],
  [/^gemini-(2\.5|3)[\w.-]*-pro/, 1.25, 10, 0.125],
  [/^gemini-[\w.-]*flash-lite/, 0.1, 0.4, 0.01],
  [/^gemini-[\w.-]*flash/, 0.3, 2.5, 0.03],
  [/^deepseek-(chat|v3)/, 0.28, 0.42, 0.028],
  [/^deepseek-(reasoner|r1)/, 0.28, 0.42, 0.028],
  [/^kimi-k2/, 0.6, 2.5, 0.15],
  [/^glm-4\.[56]/, 0.6, 2.2, 0.11],
  [/^grok-4/, 3, 15, 0.75],
];

export function referencePrice(model: string): PriceRecord | undefined {
  const name = model.toLowerCase().replace(/^[\w-]+\//, "");
  const hit = TABLE.find(([re]) => re.test(name));
  if (!hit) return undefined;
  const price: PriceRecord = { billing: "token", input: hit[1], output: hit[2] };
  if (hit[3] !== undefined) price.cached = hit[3];
  return price;
}
