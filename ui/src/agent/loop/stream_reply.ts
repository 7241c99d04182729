// One step's model request: the reply streams into the draft (reasoning inside one think
// block, text after it, tool calls as pending previews), each stream watched for repetition;
// empty replies are asked again, and the finished reply is accounted in the turn's usage.
import { t } from "../../i18n";
import { callModel, fitOutputLimit, type ModelReply, type ToolSchema } from "../transport";
import { cutRepetition, RepetitionDetector, type Repetition } from "./repetition";
import { addUsage, errorText, liveCheckpoint, updateRoundNote, type TurnState } from "./turn_state";
import { setPendingTool } from "./turn_draft";

export const EMPTY_REPLY_CALLS = 5;
export const EMPTY_RETRY_SHOWN_ATTEMPTS = 4;
const EMPTY_RETRY_FIRST_MS = 1000;
const EMPTY_RETRY_MAX_MS = 15_000;

// A reply that began repeating itself: the request was aborted and the repeat cut back.
export interface RepetitionHit {
  hit: Repetition;
  stream: "text" | "reasoning";
}

export interface StreamedReply {
  reply: ModelReply | null;
  repetition: RepetitionHit | null;
  reasoningStreamed: boolean;
  textStreamed: boolean;
}

function sleepFor(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done, { once: true });
  });
}

// The state of one streaming attempt: whether a think block is open, and the detectors.
class Attempt {
  inThink = false;
  text = new RepetitionDetector();
  reasoning = new RepetitionDetector();
  readonly inner = new AbortController();
}

// Back to where this step's reply began, for a retry.
function rollback(turn: TurnState, attempt: Attempt): void {
  turn.draft.content = turn.partial.stepStartContent;
  attempt.inThink = false;
  turn.partial.text = "";
  turn.partial.reasoning = "";
  turn.p.pendingTools = [];
  attempt.text = new RepetitionDetector();
  attempt.reasoning = new RepetitionDetector();
}

function closeThinkBlock(turn: TurnState, attempt: Attempt): void {
  if (!attempt.inThink) return;
  turn.draft.content += "</think>\n\n";
  attempt.inThink = false;
}

type Delta = { reasoning: string } | { text: string } | { tool: { index: number; id: string; name: string; argsSoFar: string } };

// Adds one delta to the draft; answers the repetition it caused, if any.
function applyDelta(turn: TurnState, attempt: Attempt, d: Delta, out: StreamedReply): RepetitionHit | null {
  const { draft, partial } = turn;
  if ("reasoning" in d) {
    out.reasoningStreamed = true;
    if (!attempt.inThink) {
      draft.content = draft.content === "" || draft.content.endsWith("\n\n") ? draft.content : `${draft.content.replace(/\n+$/, "")}\n\n`;
      draft.content += "<think>";
      attempt.inThink = true;
    }
    draft.content += d.reasoning;
    partial.reasoning += d.reasoning;
    const hit = attempt.reasoning.push(d.reasoning);
    if (!hit) return null;
    draft.content = cutRepetition(draft.content, hit);
    return { hit, stream: "reasoning" };
  }
  if ("text" in d) {
    out.textStreamed = true;
    closeThinkBlock(turn, attempt);
    draft.content += d.text;
    partial.text += d.text;
    const hit = attempt.text.push(d.text);
    if (!hit) return null;
    draft.content = cutRepetition(draft.content, hit);
    partial.text = cutRepetition(partial.text, hit);
    return { hit, stream: "text" };
  }
  setPendingTool(turn.p, d.tool);
  return null;
}

function accountUsage(turn: TurnState, reply: ModelReply): void {
  const { route } = turn;
  const u = reply.usage;
  turn.draft.usage = addUsage(turn.draft.usage, {
    call: turn.modelCalls,
    prompt_tokens: u?.prompt_tokens,
    completion_tokens: u?.completion_tokens,
    total_tokens: u?.total_tokens,
    credits: u?.credits,
    cache_read_input_tokens: u?.cache_read_input_tokens,
    cache_creation_input_tokens: u?.cache_creation_input_tokens,
    transport: reply.transportUsed,
    model: route.model,
    group_code: route.groupCode,
    effort: route.effort,
    estimated: u?.estimated,
    cost_usd: u?.cost_usd,
    billing_tier: u?.billing_tier,
    upstream_request_id: u?.upstream_request_id,
  });
}

function isEmpty(reply: ModelReply): boolean {
  return reply.tool_calls.length === 0 && !(reply.content ?? "").trim() && reply.finish_reason !== "length" && reply.finish_reason !== "content_filter";
}

// One request of the step: the output limit fitted to what is left of the window, then the stream.
async function requestOnce(turn: TurnState, attempt: Attempt, stepSchemas: ToolSchema[], out: StreamedReply): Promise<ModelReply> {
  const { options, services, route, writer } = turn;
  const messages = [...turn.prefix, ...turn.tail];
  turn.contextLevel = turn.gauge.level(messages, stepSchemas.length ? JSON.stringify(stepSchemas) : "");
  const window = route.cap?.context_window && route.cap.context_window > 1 ? route.cap.context_window : undefined;
  turn.outputLimit = fitOutputLimit({ cap: route.cap, style: route.format, model: route.model, requested: options.params?.max_tokens, contextWindow: window, inputTokens: turn.contextLevel });
  updateRoundNote(turn);
  return callModel(
    {
      apiKey: route.apiKey,
      model: route.model,
      messages,
      tools: stepSchemas.length ? stepSchemas : undefined,
      temperature: options.params?.temperature,
      maxTokens: turn.outputLimit.value,
      transport: route.format,
      thinkingEffort: route.effort,
      systemStaticLength: turn.systemStaticLength,
      signal: attempt.inner.signal,
      onDelta: (d) => {
        if (attempt.inner.signal.aborted) return;
        const hit = applyDelta(turn, attempt, d as Delta, out);
        if (hit) {
          out.repetition = hit;
          attempt.inner.abort();
        }
        writer.publishSoon();
      },
    },
    services.transport,
    {
      onAuthExpired: () => services.modelKey(route.groupCode, true),
      onRetry: (tried, attempts, err, delayMs) => {
        rollback(turn, attempt);
        turn.retryNotice = t("runtime:round.retrying", { attempt: tried, attempts, seconds: Math.round(delayMs / 1000), reason: errorText(err) });
        updateRoundNote(turn);
        writer.publish();
      },
    },
  );
}

// Streams the step's reply, asking again after an empty one. A repetition ends the stream
// without an error; any other failure of the request is thrown.
export async function streamReply(turn: TurnState, stepSchemas: ToolSchema[]): Promise<StreamedReply> {
  const { options, services, writer } = turn;
  const signal = options.signal;
  const sleep = services.sleep ?? sleepFor;
  const out: StreamedReply = { reply: null, repetition: null, reasoningStreamed: false, textStreamed: false };
  turn.partial.stepStartContent = turn.draft.content;
  writer.streaming(() => liveCheckpoint(turn));
  void turn.hook("PreModelRequest", "", { message_count: turn.prefix.length + turn.tail.length, tool_count: stepSchemas.length, step: turn.step });
  for (let call = 1; call <= EMPTY_REPLY_CALLS; call++) {
    const attempt = new Attempt();
    turn.partial.text = "";
    turn.partial.reasoning = "";
    const onOuter = () => attempt.inner.abort();
    signal?.addEventListener("abort", onOuter, { once: true });
    try {
      out.reply = await requestOnce(turn, attempt, stepSchemas, out);
    } catch (err) {
      if (attempt.inThink) turn.draft.content += "</think>\n\n";
      if (out.repetition) break;
      throw err;
    } finally {
      signal?.removeEventListener("abort", onOuter);
    }
    closeThinkBlock(turn, attempt);
    turn.modelCalls++;
    const reply = out.reply;
    turn.gauge.report(reply.usage?.prompt_tokens, turn.prefix.length + turn.tail.length);
    accountUsage(turn, reply);
    if (reply.transportFallback) turn.notes.push(t("runtime:round.fellBack", { transport: reply.transportUsed, reason: reply.transportFallback || "fell back" }));
    if (!isEmpty(reply) || call === EMPTY_REPLY_CALLS) break;
    rollback(turn, attempt);
    const wait = Math.min(EMPTY_RETRY_FIRST_MS * 2 ** (call - 1), EMPTY_RETRY_MAX_MS);
    turn.retryNotice = t("runtime:round.retrying", { attempt: call + 1, attempts: EMPTY_RETRY_SHOWN_ATTEMPTS, seconds: wait / 1000, reason: t("runtime:round.emptyReply") });
    updateRoundNote(turn);
    writer.publish();
    await sleep(wait, signal);
    if (signal?.aborted) break;
  }
  writer.flushFrame();
  writer.streamEnded();
  turn.p.pendingTools = [];
  return out;
}
