// Compaction inside a running turn: the turn's older steps are replaced by a model-written
// summary so the turn can go on after the upstream refused a request as too long (trigger
// "reactive"), or when a resumed turn asks for it (trigger "manual"). Each attempt is one
// `compaction` turn event; the run's message list changes only when a summary came back.
import { t } from "../../i18n";
import { ContextGauge, estimateMessagesTokens, estimateTextTokens } from "../loop/context";
import { turnEventMarker, withParagraph } from "../loop/markers";
import { addEvent } from "../loop/turn_draft";
import { hookName } from "../loop/turn_hooks";
import { addUsage, errorText, updateRoundNote, type TurnState } from "../loop/turn_state";
import type { TurnEvent } from "../loop/types";
import { callModel, type ModelMessage } from "../transport";
import { buildSummaryPrompt, continuationNote, extractSummary, isContextOverflow, NO_SUMMARY, overflowExcess, summaryMessage } from "./prompt";
import { contextWindowOf } from "./window";

export type CompactTrigger = "reactive" | "manual";
export type CompactOutcome = "done" | "failed" | "skipped" | "stopped";

export const MAX_COMPACT_FAILURES = 3;
export const SUMMARY_OUTPUT_LIMIT = 20_000;
export const SUMMARY_CALLS = 4;
// A compaction fewer than this many steps after the previous one counts as consecutive.
export const CONSECUTIVE_STEPS = 3;
export const REATTACH_FILES = 5;
export const REATTACH_FILE_TOKENS = 5000;
export const REATTACH_TOTAL_TOKENS = 50_000;
const DROPPED_TURNS_NOTE = "[SYSTEM] Earlier turns were dropped because the summary request itself was too long.";

// Failed compactions per conversation, while the application runs.
const failures = new Map<string, number>();

export function compactionFailures(sessionId: string): number {
  return failures.get(sessionId) ?? 0;
}

export function resetCompactionFailures(sessionId?: string): void {
  if (sessionId === undefined) failures.clear();
  else failures.delete(sessionId);
}

// The degradation ladder of one run: compactions in quick succession keep less.
export interface CompactionLadder {
  consecutive: number;
  lastStep?: number;
}

const ladders = new WeakMap<TurnState, CompactionLadder>();

function ladderOf(turn: TurnState): CompactionLadder {
  let ladder = ladders.get(turn);
  if (!ladder) {
    ladder = { consecutive: 0 };
    ladders.set(turn, ladder);
  }
  return ladder;
}

// Whether a compaction now would be consecutive to the last one, and what it may keep.
function ladderNow(turn: TurnState): { consecutive: number; keepExchange: boolean; reattach: boolean } {
  const ladder = ladderOf(turn);
  const consecutive = ladder.lastStep !== undefined && turn.step - ladder.lastStep < CONSECUTIVE_STEPS ? ladder.consecutive + 1 : 0;
  return { consecutive, keepExchange: consecutive <= 1, reattach: consecutive === 0 };
}

// The turn's own messages in groups, a new group at each assistant message.
export function splitGroups(tail: readonly ModelMessage[]): ModelMessage[][] {
  const groups: ModelMessage[][] = [];
  for (const m of tail) {
    if (m.role === "assistant" || groups.length === 0) groups.push([]);
    groups[groups.length - 1]!.push(m);
  }
  return groups;
}

function summarisable(groups: readonly ModelMessage[][]): boolean {
  const flat = groups.flat();
  return flat.length >= 2 && flat.some((m) => m.role === "assistant");
}

// How many of the newest groups stay verbatim: the last one when asked, never leaving too
// little to summarise.
export function keptGroups(groups: readonly ModelMessage[][], preserve: boolean): number {
  let kept = preserve && groups.length > 1 ? 1 : 0;
  while (kept > 0 && !summarisable(groups.slice(0, groups.length - kept))) kept--;
  return kept;
}

// The newest groups that cover `excess` estimated tokens (one when nothing is known), within
// what still leaves something to summarise.
function moreKeptOut(groups: readonly ModelMessage[][], kept: number, excess: number): number {
  let next = kept;
  let covered = 0;
  do {
    if (!summarisable(groups.slice(0, groups.length - (next + 1)))) break;
    next++;
    covered += estimateMessagesTokens(groups[groups.length - next]!);
  } while (excess > 0 && covered < excess);
  return next;
}

// The oldest part of the request dropped: as many leading groups as cover the excess, else
// 30 %, at least one and never all.
function droppedOldest(head: readonly ModelMessage[][], excess: number): number {
  if (head.length <= 1) return 0;
  let drop = 0;
  if (excess > 0) {
    let covered = 0;
    while (drop < head.length - 1 && covered < excess) covered += estimateMessagesTokens(head[drop++]!);
  } else {
    drop = Math.max(1, Math.floor(head.length * 0.3));
  }
  return Math.min(drop, head.length - 1);
}

// The whole-file `read_file` results among the summarised messages, newest read first.
function readFiles(messages: readonly ModelMessage[], skip: ReadonlySet<string>): Array<{ path: string; content: string }> {
  const byId = new Map<string, string>();
  for (const m of messages) {
    for (const c of m.tool_calls ?? []) {
      if (c.function.name !== "read_file") continue;
      try {
        const args = JSON.parse(c.function.arguments || "{}") as Record<string, unknown>;
        const partial = args.offset !== undefined || args.limit !== undefined || args.start_line !== undefined || args.end_line !== undefined;
        if (typeof args.path === "string" && !partial) byId.set(c.id, args.path);
      } catch {
        // Arguments that do not parse name no file.
      }
    }
  }
  const latest = new Map<string, string>();
  for (const m of messages) {
    const path = m.role === "tool" && m.tool_call_id ? byId.get(m.tool_call_id) : undefined;
    if (!path || skip.has(path) || typeof m.content !== "string") continue;
    latest.delete(path);
    latest.set(path, m.content);
  }
  return [...latest.entries()].reverse().slice(0, REATTACH_FILES).map(([path, content]) => ({ path, content }));
}

function pathsIn(messages: readonly ModelMessage[]): Set<string> {
  const out = new Set<string>();
  for (const m of messages) {
    for (const c of m.tool_calls ?? []) {
      try {
        const p = (JSON.parse(c.function.arguments || "{}") as { path?: unknown }).path;
        if (typeof p === "string") out.add(p);
      } catch {
        // Not a file call.
      }
    }
  }
  return out;
}

export function reattachedFiles(summarised: readonly ModelMessage[], preserved: readonly ModelMessage[]): ModelMessage[] {
  let total = 0;
  return readFiles(summarised, pathsIn(preserved)).map(({ path, content }) => {
    const tokens = estimateTextTokens(content);
    if (tokens > REATTACH_FILE_TOKENS || total + tokens > REATTACH_TOTAL_TOKENS) {
      return { role: "user", content: `[SYSTEM] \`${path}\` was read before the context was compacted, but its contents are too large to carry across. Use read_file if you still need it.` };
    }
    total += tokens;
    return {
      role: "user",
      content: `[SYSTEM] Carried across the compaction boundary — result of read_file \`${path}\`, still current unless something has written to it since:\n\n${content}`,
    };
  });
}

function compactionEvent(turn: TurnState, trigger: CompactTrigger): TurnEvent {
  const { p } = turn;
  const running = p.turnEvents.find((e) => e.kind === "compaction" && e.status === "running" && e.trigger === trigger);
  if (running) return running;
  const id = addEvent(p, { kind: "compaction", at: turn.now(), step: turn.step, trigger, status: "running" });
  turn.draft.content = withParagraph(turn.draft.content, turnEventMarker(id));
  return p.turnEvents.find((e) => e.id === id)!;
}

function endEvent(turn: TurnState, event: TurnEvent, status: CompactOutcome, fields: Record<string, unknown> = {}): CompactOutcome {
  Object.assign(event, { status, endedAt: turn.now(), ...fields });
  turn.writer.publish();
  return status;
}

interface SummaryAttempt {
  summary?: string;
  error?: string;
}

// The summary call, repeated with a smaller request while the upstream says it is too long.
async function requestSummary(turn: TurnState, base: ModelMessage[], groups: ModelMessage[][], kept: number, prompt: string): Promise<SummaryAttempt & { kept: number }> {
  const { route, options, services } = turn;
  const limit = Math.min(options.params?.max_tokens ?? SUMMARY_OUTPUT_LIMIT, SUMMARY_OUTPUT_LIMIT);
  let head = groups.slice(0, groups.length - kept);
  let dropped = 0;
  let error = "";
  for (let call = 1; call <= SUMMARY_CALLS; call++) {
    if (options.signal?.aborted) return { kept, error: "aborted" };
    const body = head.slice(dropped).flat();
    const lead: ModelMessage[] = dropped > 0 && body[0]?.role === "assistant" ? [{ role: "user", content: DROPPED_TURNS_NOTE }] : [];
    const messages = [...base, ...lead, ...body, { role: "user" as const, content: prompt }];
    try {
      const reply = await callModel(
        { apiKey: route.apiKey, model: route.model, messages, maxTokens: limit, transport: route.format, thinkingEffort: route.effort, signal: options.signal },
        services.transport,
        { onAuthExpired: () => services.modelKey(route.groupCode, true) },
      );
      turn.draft.usage = addUsage(turn.draft.usage, { call: turn.modelCalls, ...reply.usage, transport: reply.transportUsed, model: route.model, group_code: route.groupCode, tool: "compaction" });
      const summary = extractSummary(reply.content ?? "");
      return summary ? { summary, kept } : { kept, error: NO_SUMMARY };
    } catch (err) {
      error = errorText(err);
      if (options.signal?.aborted || !isContextOverflow(error)) return { kept, error };
      const excess = overflowExcess(error);
      const more = moreKeptOut(groups, kept, excess);
      if (more > kept) {
        kept = more;
        head = groups.slice(0, groups.length - kept);
        continue;
      }
      const drop = droppedOldest(head.slice(dropped), excess);
      if (drop === 0) return { kept, error };
      dropped += drop;
    }
  }
  return { kept, error };
}

// Compacts the running turn. On success the message list becomes: system message, summary,
// this turn's user message, the continuation note, the preserved exchange, re-attached files.
export async function compactTurn(turn: TurnState, trigger: CompactTrigger): Promise<CompactOutcome> {
  const { options, p } = turn;
  const event = compactionEvent(turn, trigger);
  turn.writer.publish();
  const pre = await turn.hook("PreCompact", trigger, { trigger, message_count: turn.prefix.length + turn.tail.length });
  if (pre.blocked || pre.decision === "deny") {
    turn.notes.push(t("runtime:round.compactionBlockedByHook", { hook: hookName(pre) }));
    updateRoundNote(turn);
    return endEvent(turn, event, "skipped");
  }
  const ladder = ladderNow(turn);
  const groups = splitGroups(turn.tail);
  let kept = keptGroups(groups, trigger !== "manual" && ladder.keepExchange);
  if (!summarisable(groups.slice(0, groups.length - kept))) {
    turn.notes.push(t("runtime:round.compactionTooLittle"));
    updateRoundNote(turn);
    return endEvent(turn, event, "skipped");
  }
  const system = turn.prefix.filter((m) => m.role === "system");
  const history = turn.prefix.filter((m) => m.role !== "system");
  const prompt = buildSummaryPrompt(options.compactInstructions);
  const attempt = await requestSummary(turn, [...system, ...history], groups, kept, prompt);
  kept = attempt.kept;
  if (options.signal?.aborted) return endEvent(turn, event, "stopped");
  if (!attempt.summary) {
    const fails = compactionFailures(options.sessionId) + 1;
    failures.set(options.sessionId, fails);
    const reason = attempt.error ?? "";
    turn.notes.push(reason ? t("runtime:round.compactionFailed", { fails, max: MAX_COMPACT_FAILURES, reason }) : t("runtime:round.compactionFailedBare", { fails, max: MAX_COMPACT_FAILURES }));
    updateRoundNote(turn);
    return endEvent(turn, event, "failed", { reason });
  }
  failures.delete(options.sessionId);
  const preserved = groups.slice(groups.length - kept).flat();
  const summarised = groups.slice(0, groups.length - kept).flat();
  const files = ladder.reattach ? reattachedFiles(summarised, preserved) : [];
  await turn.hook("PostCompact", trigger, { trigger, summary_chars: attempt.summary.length, groups_preserved: kept, files_reinjected: files.length });
  const note: ModelMessage = { role: "user", content: continuationNote({ exchangeKept: kept > 0, filesReattached: files.length > 0 }) };
  turn.prefix = [...system, summaryMessage(attempt.summary), turn.userMessage];
  turn.tail = [note, ...preserved, ...files];
  turn.historySummary = attempt.summary;
  turn.gauge = new ContextGauge();
  turn.contextLevel = undefined;
  const ladderState = ladderOf(turn);
  ladderState.consecutive = ladder.consecutive;
  ladderState.lastStep = turn.step;
  const window = contextWindowOf(turn.route.cap, options.params?.max_tokens);
  const level = estimateMessagesTokens([...turn.prefix, ...turn.tail]);
  turn.notes.push(t("runtime:round.compactionSummary", { chars: attempt.summary.length }));
  updateRoundNote(turn);
  p.roundNote = `${p.roundNote} · ${t("runtime:round.contextLevel", { level, threshold: window.threshold })}`;
  const percentLeft = window.assumed ? undefined : Math.max(0, 100 - (level / window.window) * 100);
  return endEvent(turn, event, "done", { summary: attempt.summary, contextLevel: level, threshold: window.threshold, groupsPreserved: kept, filesReattached: files.length, ...(percentLeft !== undefined ? { percentLeft } : {}) });
}
