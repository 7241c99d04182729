// The subagents of this process: one entry per subagent with its status, its earlier turns
// (so a follow-up keeps its context) and the abort handle of a background run; and the reports
// of background subagents waiting for their conversation's turn. In memory only: a restart
// forgets them, and the stored tool records say what became of each.
import type { ModelMessage } from "../transport";

export type SubagentType = "explore" | "general-purpose" | "gui" | "guardian";
export type SubagentStatus = "running" | "done" | "failed";

export interface SubagentTurn {
  prompt: string;
  content: string;
  transcript?: ModelMessage[];
}

export interface SubagentEntry {
  id: string;
  parentSessionId: string;
  sessionId: string;
  type: SubagentType;
  description: string;
  background: boolean;
  controller?: AbortController;
  status: SubagentStatus;
  history: SubagentTurn[];
  turns: number;
  createdAt: number;
  updatedAt: number;
  credits: number;
  seq: number;
  last?: { ok: boolean; error?: string };
}

export const MAX_ENTRIES = 50;
const ID_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";

export function newSubagentId(random: () => number = Math.random): string {
  let id = "sub-";
  for (let i = 0; i < 8; i++) id += ID_ALPHABET[Math.floor(random() * ID_ALPHABET.length)];
  return id;
}

// A background report waiting for its conversation's turn.
export interface QueuedReport {
  agentId: string;
  description: string;
  ok: boolean;
  // The line shown in the turn's events and the message the model reads.
  status: string;
  text: string;
}

export class SubagentRegistry {
  private entries = new Map<string, SubagentEntry>();
  private seq = 0;
  private reports = new Map<string, QueuedReport[]>();
  private waiters = new Map<string, Set<() => void>>();

  constructor(private now: () => number = Date.now) {}

  create(input: { parentSessionId: string; type: SubagentType; description: string; background: boolean; controller?: AbortController }): SubagentEntry {
    if (this.entries.size >= MAX_ENTRIES) this.evict();
    let id = newSubagentId();
    while (this.entries.has(id)) id = newSubagentId();
    const at = this.now();
    const entry: SubagentEntry = {
      id,
      parentSessionId: input.parentSessionId,
      sessionId: `${input.parentSessionId}#sub-${id}`,
      type: input.type,
      description: input.description,
      background: input.background,
      status: "running",
      history: [],
      turns: 0,
      createdAt: at,
      updatedAt: at,
      credits: 0,
      seq: ++this.seq,
      ...(input.controller ? { controller: input.controller } : {}),
    };
    this.entries.set(id, entry);
    return entry;
  }

  // The oldest finished entries go until there is room for one more.
  private evict(): void {
    const finished = [...this.entries.values()].filter((e) => e.status !== "running").sort((a, b) => a.seq - b.seq);
    for (const e of finished) {
      if (this.entries.size < MAX_ENTRIES) break;
      this.entries.delete(e.id);
    }
  }

  get(id: string): SubagentEntry | undefined {
    return this.entries.get(id);
  }

  // Newest first.
  listByParent(parentSessionId: string): SubagentEntry[] {
    return [...this.entries.values()].filter((e) => e.parentSessionId === parentSessionId).sort((a, b) => b.seq - a.seq);
  }

  runningBackground(parentSessionId: string): SubagentEntry[] {
    return this.listByParent(parentSessionId).filter((e) => e.background && e.status === "running");
  }

  markRunning(entry: SubagentEntry, input: { description?: string; background: boolean; controller?: AbortController }): void {
    entry.status = "running";
    entry.background = input.background;
    if (input.description) entry.description = input.description;
    if (input.controller) entry.controller = input.controller;
    else delete entry.controller;
    entry.updatedAt = this.now();
    entry.seq = ++this.seq;
  }

  finish(entry: SubagentEntry, outcome: { ok: boolean; error?: string; credits?: number; turn?: SubagentTurn }): void {
    entry.status = outcome.ok ? "done" : "failed";
    entry.turns += 1;
    entry.credits += outcome.credits ?? 0;
    if (outcome.turn) entry.history.push(outcome.turn);
    entry.last = { ok: outcome.ok, ...(outcome.error ? { error: outcome.error } : {}) };
    entry.updatedAt = this.now();
    delete entry.controller;
  }

  // Aborts a running background subagent; answers whether it did.
  stop(id: string): boolean {
    const entry = this.entries.get(id);
    if (!entry || entry.status !== "running" || !entry.controller) return false;
    entry.controller.abort();
    return true;
  }

  stopAll(parentSessionId: string): number {
    let n = 0;
    for (const e of this.runningBackground(parentSessionId)) if (this.stop(e.id)) n++;
    return n;
  }

  pushReport(sessionId: string, report: QueuedReport): void {
    const list = this.reports.get(sessionId) ?? [];
    if (list.some((r) => r.agentId === report.agentId && r.text === report.text)) return;
    list.push(report);
    this.reports.set(sessionId, list);
    for (const wake of this.waiters.get(sessionId) ?? []) wake();
  }

  hasReports(sessionId: string): boolean {
    return (this.reports.get(sessionId)?.length ?? 0) > 0;
  }

  takeReports(sessionId: string): QueuedReport[] {
    const list = this.reports.get(sessionId) ?? [];
    this.reports.delete(sessionId);
    return list;
  }

  // Resolves when a report for the conversation arrives, or at once when one is waiting.
  whenReport(sessionId: string, signal?: AbortSignal): Promise<void> {
    if ((this.reports.get(sessionId)?.length ?? 0) > 0 || signal?.aborted) return Promise.resolve();
    return new Promise((resolve) => {
      const set = this.waiters.get(sessionId) ?? new Set<() => void>();
      const done = () => {
        set.delete(done);
        signal?.removeEventListener("abort", done);
        resolve();
      };
      set.add(done);
      this.waiters.set(sessionId, set);
      signal?.addEventListener("abort", done, { once: true });
    });
  }

  clear(): void {
    this.entries.clear();
    this.reports.clear();
  }
}

// The process's one registry.
export const subagentRegistry = new SubagentRegistry();
