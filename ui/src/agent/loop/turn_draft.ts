// The turn draft and the changes a run makes to it. A published draft is shared, never copied:
// every change replaces the fields it touches (a new array, a new record) and leaves what a
// screen, the store or a checkpoint already holds as it was, so a copy for them costs the same
// for a draft of ten tool records as for one of a thousand.
import type { ToolRecordPatch } from "../pipeline";
import { closeThink } from "./markers";
import type { RunOptions, ToolCallRecord, TurnDraft, TurnEvent } from "./types";

export const DEFAULT_MAX_STEPS = 500;
export const INTERRUPTED_RECORD_TEXT = "The previous run was interrupted before this call finished";

type Process = TurnDraft["process"];
type ModelRun = Process["modelRuns"][number];

export function newDraft(options: Pick<RunOptions, "question">): TurnDraft {
  return {
    content: "",
    status: "pending",
    process: {
      mode: "agent",
      agentStatus: "running",
      agentChannel: "local",
      agentStep: 0,
      agentMaxSteps: DEFAULT_MAX_STEPS,
      agentTools: [],
      pendingTools: [],
      searchStatus: "searching",
      query: options.question,
      sources: [],
      queries: [],
      roundNote: "",
      turnEvents: [],
      modelRuns: [],
      artifacts: [],
    },
  };
}

// A copy of the draft for those who keep it (screens, the store, checkpoints): the two objects
// a run assigns fields on are copied; everything below them is shared, because it is replaced
// rather than changed.
export function snapshotDraft(draft: TurnDraft): TurnDraft {
  return { ...draft, process: { ...draft.process } };
}

// A resumed draft: unfinished calls failed, an open think block closed, failure fields cleared.
export function resumedDraft(saved: TurnDraft): TurnDraft {
  const draft = structuredClone(saved);
  draft.content = closeThink(draft.content);
  draft.status = "streaming";
  delete draft.error;
  const p = draft.process;
  p.agentStatus = "running";
  p.pendingTools = [];
  p.agentTools = p.agentTools.map((r) => (r.status === "running" ? { ...r, status: "failed", queued: false, error: INTERRUPTED_RECORD_TEXT } : r));
  delete p.errorMsg;
  delete p.needWorkspace;
  delete p.finishReason;
  delete p.stepLimitReached;
  delete p.loopNote;
  return draft;
}

// The record with a pipeline patch applied, as a new record.
export function patchedRecord(record: ToolCallRecord, patch: ToolRecordPatch): ToolCallRecord {
  const next: ToolCallRecord = { ...record };
  if (patch.queued !== undefined) next.queued = patch.queued;
  if (patch.startedAt !== undefined) next.startedAt = patch.startedAt;
  if (patch.status !== undefined) next.status = patch.status === "error" ? "failed" : patch.status;
  if (patch.error !== undefined) next.error = patch.error;
  if (patch.durationMs !== undefined) next.ms = patch.durationMs;
  if (patch.resultText !== undefined) next.resultText = patch.resultText;
  if (patch.resultTruncated !== undefined) next.resultTruncated = patch.resultTruncated;
  if (patch.sources !== undefined) {
    next.sources = patch.sources;
    next.count = patch.sources.length;
  }
  if (patch.meta !== undefined) {
    next.meta = { ...(record.meta ?? {}), ...patch.meta };
    if (typeof patch.meta.count === "number") next.count = patch.meta.count;
  }
  return next;
}

export function addRecords(p: Process, records: readonly ToolCallRecord[]): void {
  p.agentTools = [...p.agentTools, ...records];
}

// Applies a patch to the record of a call of a step; false when the draft has no such record.
export function patchRecord(p: Process, step: number, id: string, patch: ToolRecordPatch): boolean {
  const at = p.agentTools.findIndex((r) => r.step === step && r.id === id);
  if (at < 0) return false;
  const tools = [...p.agentTools];
  tools[at] = patchedRecord(tools[at], patch);
  p.agentTools = tools;
  return true;
}

// Adds a turn event under the next free id and answers that id.
export function addEvent(p: Process, event: Omit<TurnEvent, "id">): string {
  const id = `evt-${p.turnEvents.length + 1}`;
  p.turnEvents = [...p.turnEvents, { ...event, id } as TurnEvent];
  return id;
}

export function addModelRun(p: Process, run: ModelRun): void {
  p.modelRuns = [...p.modelRuns, run];
}

// The streamed state of one tool call, replacing the one at its index.
export function setPendingTool(p: Process, tool: { index: number; id: string; name: string; argsSoFar: string }): void {
  const rest = p.pendingTools.filter((x) => x.index !== tool.index);
  rest.push({ index: tool.index, id: tool.id, name: tool.name, argsText: tool.argsSoFar });
  p.pendingTools = rest.sort((a, b) => a.index - b.index);
}
