// Compaction of a whole conversation ("/compact", or the composer's automatic one near a full
// window): the history since the last boundary is summarised by the conversation's model and
// the answer becomes the new boundary, which later runs start from instead of the history.
import { t } from "../../i18n";
import { historyMessages } from "../loop/messages";
import { addUsage, errorText } from "../loop/turn_state";
import type { HistoryEntry, LoopServices, RunParams, TurnDraft } from "../loop/types";
import { callModel, type ModelMessage, type WireStyle } from "../transport";
import { buildSummaryPrompt, extractSummary, isContextOverflow, NO_SUMMARY, overflowExcess, shouldSkipSessionCompaction } from "./prompt";
import { resetCompactionFailures, SUMMARY_CALLS, SUMMARY_OUTPUT_LIMIT } from "./turn";
import { estimateMessagesTokens } from "../loop/context";

export const COMPACT_COMMAND = "/compact";
const PROGRESS_MS = 300;
const SKIP_TEXTS = { empty: "runtime:compact.empty", nothingNew: "runtime:compact.nothingNew", tooShort: "runtime:compact.tooShort" } as const;

export interface SessionCompaction {
  sessionId: string;
  history: readonly HistoryEntry[];
  // The text after "/compact".
  instructions: string;
  automatic: boolean;
  model: string;
  groupCode: string;
  params?: RunParams;
  signal?: AbortSignal;
  onUpdate(draft: TurnDraft): void;
}

export interface SessionCompactionResult {
  ok: boolean;
  skipped: boolean;
  draft: TurnDraft;
}

// The instructions a "/compact" message carries after its command.
export function compactInstructionsOf(question: string): string {
  const text = question.trim();
  return text.startsWith(COMPACT_COMMAND) ? text.slice(COMPACT_COMMAND.length).trim() : "";
}

function baseDraft(automatic: boolean): TurnDraft {
  return {
    content: "",
    status: "streaming",
    process: {
      mode: "agent",
      agentStatus: "running",
      agentChannel: "local",
      agentStep: 0,
      agentMaxSteps: 1,
      agentTools: [],
      pendingTools: [],
      searchStatus: "skipped",
      query: "",
      sources: [],
      queries: [],
      roundNote: "",
      turnEvents: [],
      modelRuns: [],
      artifacts: [],
      compactTrigger: automatic ? "auto" : "manual",
      compactProgress: { phase: "waiting", thinking: 0, draft: 0, summary: 0 },
    } as TurnDraft["process"],
  };
}

type Phase = "waiting" | "thinking" | "analyzing" | "writing";

// The oldest messages left out of a request that was too long: those covering the excess,
// else 30 %, never all.
function dropCount(messages: readonly ModelMessage[], excess: number): number {
  if (messages.length <= 1) return 0;
  let drop = 0;
  if (excess > 0) {
    let covered = 0;
    while (drop < messages.length - 1 && covered < excess) covered += estimateMessagesTokens([messages[drop++]!]);
  } else {
    drop = Math.max(1, Math.floor(messages.length * 0.3));
  }
  return Math.min(drop, messages.length - 1);
}

export async function compactSession(input: SessionCompaction, services: Pick<LoopServices, "transport" | "modelKey">): Promise<SessionCompactionResult> {
  const draft = baseDraft(input.automatic);
  const p = draft.process as TurnDraft["process"] & Record<string, unknown>;
  const publish = () => input.onUpdate(structuredClone(draft));
  publish();
  const messages = historyMessages(input.history);
  const skip = shouldSkipSessionCompaction(messages);
  if (skip) {
    draft.status = "done";
    p.agentStatus = "done";
    p.compactSkipped = skip.reason;
    delete p.compactProgress;
    p.roundNote = t(SKIP_TEXTS[skip.reason], skip.reason === "tooShort" ? { tokens: skip.tokens } : {});
    publish();
    return { ok: true, skipped: true, draft };
  }
  const format: WireStyle = input.params?.request_format ?? "openai";
  const limit = Math.min(input.params?.max_tokens ?? SUMMARY_OUTPUT_LIMIT, SUMMARY_OUTPUT_LIMIT);
  const system: ModelMessage[] = input.params?.system_prompt ? [{ role: "system", content: input.params.system_prompt }] : [];
  const prompt = buildSummaryPrompt(input.instructions);
  let dropped = 0;
  let error = "";
  let summary = "";
  const progress = { phase: "waiting" as Phase, thinking: 0, draft: 0, summary: 0 };
  let lastPublished = 0;
  const onDelta = (d: { reasoning?: string; text?: string }) => {
    const before = progress.phase;
    if (d.reasoning) {
      progress.thinking += d.reasoning.length;
      if (progress.phase === "waiting") progress.phase = "thinking";
    }
    if (d.text) {
      if (progress.phase !== "writing") progress.phase = "analyzing";
      progress.draft += d.text.length;
    }
    const at = Date.now();
    if (before === progress.phase && at - lastPublished < PROGRESS_MS) return;
    lastPublished = at;
    p.compactProgress = { ...progress };
    publish();
  };
  let text = "";
  let apiKey = "";
  try {
    apiKey = await services.modelKey(input.groupCode);
  } catch (err) {
    error = errorText(err);
  }
  for (let call = 1; call <= SUMMARY_CALLS && apiKey; call++) {
    if (input.signal?.aborted) break;
    text = "";
    const body = messages.slice(dropped);
    try {
      const reply = await callModel(
        {
          apiKey,
          model: input.model,
          messages: [...system, ...body, { role: "user", content: prompt }],
          maxTokens: limit,
          transport: format,
          thinkingEffort: input.params?.reasoning?.effort,
          signal: input.signal,
          onDelta: (d) => {
            const delta = d as { reasoning?: string; text?: string };
            if (delta.text) {
              text += delta.text;
              if (/<(summary|conversation_summary)>/i.test(text)) progress.phase = "writing";
              if (progress.phase === "writing") progress.summary += delta.text.length;
            }
            onDelta(delta);
          },
        },
        services.transport,
        { onAuthExpired: () => services.modelKey(input.groupCode, true) },
      );
      draft.usage = addUsage(draft.usage, { call, ...reply.usage, transport: reply.transportUsed, model: input.model, group_code: input.groupCode, tool: "compaction" });
      summary = extractSummary(reply.content ?? text);
      if (!summary) error = NO_SUMMARY;
      break;
    } catch (err) {
      error = errorText(err);
      if (input.signal?.aborted || !isContextOverflow(error)) break;
      const drop = dropCount(body, overflowExcess(error));
      if (drop === 0) break;
      dropped += drop;
    }
  }
  delete p.compactProgress;
  if (!summary) {
    draft.status = "error";
    p.agentStatus = "failed";
    draft.error = { code: -1, message: input.signal?.aborted ? t("runtime:compact.stopped") : error || NO_SUMMARY, traceId: "", statusCode: 0, model: input.model, responseTime: 0 };
    publish();
    return { ok: false, skipped: false, draft };
  }
  resetCompactionFailures(input.sessionId);
  const covered = messages.length;
  draft.content = summary;
  draft.status = "done";
  p.agentStatus = "done";
  p.compactBoundary = { summary, covered };
  p.compactionBoundary = true;
  const notes = [t("runtime:round.sessionCompacted", { covered, chars: summary.length })];
  if (dropped > 0) notes.push(t("runtime:round.sessionDropped", { count: dropped }));
  p.roundNote = notes.join(" · ");
  publish();
  return { ok: true, skipped: false, draft };
}
