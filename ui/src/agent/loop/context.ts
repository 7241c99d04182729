// A cheap estimate of how many tokens the model's context holds, for fitting the output limit
// between upstream reports: a CJK, kana, hangul or full-width character counts one token,
// every three other characters one, and each message eight more plus its tool calls.
import type { ModelMessage } from "../transport";

const MESSAGE_OVERHEAD = 8;
// CJK ideographs (with extension A and the supplementary planes' blocks), kana, hangul
// syllables and jamo, full-width forms.
const DENSE = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\u3040-\u30ff\u31f0-\u31ff\u1100-\u11ff\u3130-\u318f\uac00-\ud7af\uff00-\uffef]|[\u{20000}-\u{2fa1f}]/gu;

export function estimateTextTokens(text: string): number {
  if (!text) return 0;
  const dense = text.match(DENSE);
  const denseCount = dense?.length ?? 0;
  const denseUnits = dense ? dense.reduce((n, c) => n + c.length, 0) : 0;
  return denseCount + Math.ceil((text.length - denseUnits) / 3);
}

export function estimateMessageTokens(m: ModelMessage): number {
  let n = MESSAGE_OVERHEAD + estimateTextTokens(m.content ?? "");
  for (const call of m.tool_calls ?? []) n += estimateTextTokens(call.function.name) + estimateTextTokens(call.function.arguments);
  return n;
}

export function estimateMessagesTokens(messages: readonly ModelMessage[]): number {
  return messages.reduce((n, m) => n + estimateMessageTokens(m), 0);
}

// The context of the next request: the last prompt size the upstream reported plus what was
// added since, or, before any report, everything including the tool schemas.
export class ContextGauge {
  private reported: number | undefined;
  private reportedAt = 0;

  level(messages: readonly ModelMessage[], schemasJson: string): number {
    if (this.reported !== undefined) return this.reported + estimateMessagesTokens(messages.slice(this.reportedAt));
    return estimateMessagesTokens(messages) + estimateTextTokens(schemasJson);
  }

  // The upstream's count for a request of `sent` messages.
  report(promptTokens: number | undefined, sent: number): void {
    if (promptTokens === undefined || !Number.isFinite(promptTokens) || promptTokens <= 0) return;
    this.reported = promptTokens;
    this.reportedAt = sent;
  }
}
