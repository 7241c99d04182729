// Spend of a call through a gateway route: the upstream's own cost when it gave one (exact),
// else the route's price for the token counts (estimated); the reply's usage then carries the
// credits that cost stands for, and the spend goes to the route's ledger.
import type { Usage } from "./types";

export interface GatewaySpendEntry {
  at: number;
  gatewayId: string;
  model: string;
  requestId?: string;
  promptTokens: number;
  completionTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  costUsd: number;
  exact: boolean;
  tier?: string;
}

export interface GatewaySpend {
  // The route's price of these counts, from its price sheet; none when it has no price.
  price(gatewayId: string, model: string, usage: Usage): { usd: number; tier?: string } | undefined;
  multiplier(gatewayId: string): number;
  creditsPerUsd(): number;
  record(entry: GatewaySpendEntry): void;
  // A call is about to use this model of the route (its capabilities may still be unknown).
  used?(gatewayId: string, model: string): void;
  now?: () => number;
}

const round = (value: number, places: number) => Math.round(value * 10 ** places) / 10 ** places;

export function accountGatewaySpend(spend: GatewaySpend, gatewayId: string, model: string, usage: Usage, requestId?: string): Usage {
  const exact = typeof usage.upstream_cost_usd === "number";
  const priced = exact ? { usd: usage.upstream_cost_usd as number, tier: undefined } : spend.price(gatewayId, model, usage);
  if (!priced) return usage;
  spend.record({
    at: (spend.now ?? Date.now)(),
    gatewayId,
    model,
    requestId,
    promptTokens: usage.prompt_tokens,
    completionTokens: usage.completion_tokens,
    cacheReadTokens: usage.cache_read_input_tokens ?? 0,
    cacheWriteTokens: usage.cache_creation_input_tokens ?? 0,
    costUsd: priced.usd,
    exact,
    tier: priced.tier,
  });
  const out: Usage = {
    ...usage,
    credits: round(priced.usd * spend.multiplier(gatewayId) * spend.creditsPerUsd(), 4),
    cost_usd: round(priced.usd, 8),
    estimated: !exact,
  };
  if (priced.tier) out.billing_tier = priced.tier;
  if (requestId) out.upstream_request_id = requestId;
  return out;
}
