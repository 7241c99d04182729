// Usage counts of every style mapped onto one record; cache reads, cache writes (5-minute,
// 1-hour, 12-hour), image tokens, credits and the upstream's own cost.
import type { Usage } from "./types";

type Raw = Record<string, unknown> | undefined;

export function num(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return undefined;
}

function obj(v: unknown): Raw {
  return v && typeof v === "object" ? (v as Record<string, unknown>) : undefined;
}

function set<K extends keyof Usage>(u: Usage, key: K, value: Usage[K] | undefined): void {
  if (value !== undefined) u[key] = value;
}

export function emptyUsage(): Usage {
  return { prompt_tokens: 0, completion_tokens: 0, total_tokens: 0 };
}

// Chat-completions usage (also merged piece by piece from a stream).
export function mergeOpenAiUsage(into: Usage, raw: unknown): Usage {
  const u = obj(raw);
  if (!u) return into;
  set(into, "prompt_tokens", num(u.prompt_tokens));
  set(into, "completion_tokens", num(u.completion_tokens));
  set(into, "total_tokens", num(u.total_tokens));
  set(into, "credits", num(u.credits));
  const details = obj(u.prompt_tokens_details);
  set(into, "cache_read_input_tokens", num(details?.cached_tokens) ?? num(u.prompt_cache_hit_tokens));
  const writes = [details?.cached_creation_tokens, details?.cache_write_tokens, details?.cache_creation_input_tokens]
    .map(num)
    .filter((n): n is number => n !== undefined);
  if (writes.length) into.cache_creation_input_tokens = Math.max(...writes);
  const writeDetails = obj(details?.cache_write_tokens_details) ?? obj(u.cache_write_tokens_details);
  set(into, "cache_creation_5m_input_tokens", num(writeDetails?.claude_cache_creation_5_m_tokens));
  set(into, "cache_creation_1h_input_tokens", num(writeDetails?.claude_cache_creation_1_h_tokens));
  set(into, "cache_creation_12h_input_tokens", num(writeDetails?.ttl_12h_tokens));
  set(into, "image_input_tokens", num(details?.image_tokens));
  const cost = num(u.cost);
  if (cost !== undefined && cost >= 0) into.upstream_cost_usd = cost;
  if (!num(u.total_tokens) && (into.prompt_tokens || into.completion_tokens)) {
    into.total_tokens = into.prompt_tokens + into.completion_tokens;
  }
  return into;
}

export function responsesUsage(raw: unknown, into: Usage = emptyUsage()): Usage {
  const u = obj(raw);
  if (!u) return into;
  set(into, "prompt_tokens", num(u.input_tokens));
  set(into, "completion_tokens", num(u.output_tokens));
  set(into, "total_tokens", num(u.total_tokens) ?? into.prompt_tokens + into.completion_tokens);
  set(into, "credits", num(u.credits));
  const details = obj(u.input_tokens_details);
  set(into, "cache_read_input_tokens", num(details?.cached_tokens));
  set(into, "cache_creation_input_tokens", num(details?.cache_write_tokens));
  set(into, "cache_creation_12h_input_tokens", num(details?.ttl_12h_tokens));
  return into;
}

// Claude's counts: the prompt is input + cache reads + cache writes. Cache counts of a later
// event replace earlier ones when positive, else only growth is taken.
export class ClaudeUsage {
  private input = 0;
  private output = 0;
  private read = 0;
  private write = 0;
  private write5m = 0;
  private write1h = 0;
  credits?: number;

  add(raw: unknown): void {
    const u = obj(raw);
    if (!u) return;
    this.input = num(u.input_tokens) ?? this.input;
    this.output = num(u.output_tokens) ?? this.output;
    const creation = obj(u.cache_creation);
    const counts = [num(u.cache_read_input_tokens), num(u.cache_creation_input_tokens),
      num(creation?.ephemeral_5m_input_tokens), num(creation?.ephemeral_1h_input_tokens)];
    const anyPositive = counts.some((n) => (n ?? 0) > 0);
    const take = (old: number, n: number | undefined) => (n === undefined ? old : anyPositive ? n : Math.max(old, n));
    this.read = take(this.read, counts[0]);
    this.write = take(this.write, counts[1]);
    this.write5m = take(this.write5m, counts[2]);
    this.write1h = take(this.write1h, counts[3]);
  }

  result(): Usage {
    const prompt = this.input + this.read + this.write;
    const u: Usage = {
      prompt_tokens: prompt,
      completion_tokens: this.output,
      total_tokens: prompt + this.output,
      cache_read_input_tokens: this.read,
      cache_creation_input_tokens: this.write,
      cache_creation_5m_input_tokens: this.write5m,
      cache_creation_1h_input_tokens: this.write1h,
    };
    if (this.credits !== undefined) u.credits = this.credits;
    return u;
  }
}

export function geminiUsage(raw: unknown, into: Usage = emptyUsage()): Usage {
  const u = obj(raw);
  if (!u) return into;
  set(into, "prompt_tokens", num(u.promptTokenCount));
  const candidates = num(u.candidatesTokenCount);
  const thoughts = num(u.thoughtsTokenCount);
  if (candidates !== undefined || thoughts !== undefined) into.completion_tokens = (candidates ?? 0) + (thoughts ?? 0);
  set(into, "total_tokens", num(u.totalTokenCount));
  set(into, "cache_read_input_tokens", num(u.cachedContentTokenCount));
  return into;
}

// The credits event's count ("gptvek_credits").
export function creditsOf(payload: unknown): number | undefined {
  return num(obj(obj(payload)?.usage)?.credits);
}
