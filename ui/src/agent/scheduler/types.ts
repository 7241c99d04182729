// The scheduled-task document and its records: tasks with their schedule, state, last runs and
// statistics, and what a runner reports about one run.

export type TaskStatus = "active" | "paused" | "done";
export type StopReason = "expired" | "user" | "completed" | "low_credits" | "error";
export type RunStatus = "running" | "ok" | "error" | "skipped" | "interrupted";
export type RunTrigger = "schedule" | "manual";

export interface TaskRun {
  id: string;
  trigger: RunTrigger;
  startedAt: number;
  status: RunStatus;
  sessionId?: string;
  finishedAt?: number;
  summary?: string;
  files?: Array<{ path: string }>;
  toolCount?: number;
  credits?: number;
  model?: string;
  error?: string;
}

export interface TaskStats {
  runs: number;
  ok: number;
  error: number;
  skipped: number;
  interrupted: number;
  credits: number;
  credited: number;
  durationMs: number;
  timed: number;
  consecutiveErrors: number;
  lastOkAt?: number;
}

export interface ScheduledTask {
  id: string;
  name?: string;
  prompt: string;
  intervalMs: number;
  intervalText: string;
  clockText?: string;
  recurring: boolean;
  fireImmediately: boolean;
  durable: boolean;
  sessionId?: string;
  sessionPerRun?: boolean;
  sessionPerDay?: boolean;
  model?: string;
  groupCode?: string;
  tag?: string;
  windowStart?: string;
  windowEnd?: string;
  maxHistoryRounds?: number;
  autoArchiveDays?: number;
  status: TaskStatus;
  stopReason?: StopReason;
  expiresAt: number | null;
  createdAt: number;
  nextFireAt: number;
  lastFiredAt?: number;
  fireCount: number;
  lastError?: string;
  lastSessionId?: string;
  runs: TaskRun[];
  stats: TaskStats;
}

export interface SchedulerDocument {
  schemaVersion: 1;
  tasks: ScheduledTask[];
}

export interface CreateTaskInput {
  prompt: string;
  name?: string;
  intervalMs?: number;
  intervalText?: string;
  clockText?: string;
  recurring?: boolean;
  fireImmediately?: boolean;
  durable?: boolean;
  sessionId?: string;
  sessionPerRun?: boolean;
  sessionPerDay?: boolean;
  model?: string;
  groupCode?: string;
  tag?: string;
  windowStart?: string;
  windowEnd?: string;
  maxHistoryRounds?: number;
  autoArchiveDays?: number;
  // Absent: 7 days; null: never.
  expiresInMs?: number | null;
}

// Changes of `updateTask`: null clears a field where that means something (clock back to
// interval, model unpinned, window removed, expiry removed, caps removed).
export interface TaskChanges {
  name?: string;
  prompt?: string;
  intervalMs?: number;
  intervalText?: string;
  clockText?: string | null;
  recurring?: boolean;
  durable?: boolean;
  sessionId?: string | null;
  sessionPerRun?: boolean;
  sessionPerDay?: boolean;
  model?: string | null;
  groupCode?: string | null;
  tag?: string | null;
  windowStart?: string | null;
  windowEnd?: string | null;
  maxHistoryRounds?: number | null;
  autoArchiveDays?: number | null;
  expiresInMs?: number | null;
}

export interface RunResult {
  sessionId?: string;
  summary?: string;
  files?: Array<{ path: string }>;
  toolCount?: number;
  credits?: number;
  model?: string;
  error?: string;
  // The reason a run was skipped (the conversation was busy …).
  skipped?: string;
}

export interface RunnerOptions {
  // The conversation of the run, as soon as it is known.
  onSession(sessionId: string): void;
  runId: string;
  trigger: RunTrigger;
}

export type TaskRunner = (task: ScheduledTask, options: RunnerOptions) => Promise<RunResult>;
