// The starter tasks the backend offers: known task keys only, in stage order, with their state
// (to do, claimable, claimed with its settlement, or blocked because this device was used).
export const STAGES = ["start", "multi", "deep", "graduate"] as const;
export const TASK_KEYS = [
  "login", "first_chat", "first_tool", "mobile_login", "remote_control", "three_models", "checkin_days", "consume", "cron_created", "graduate",
] as const;

export interface StarterTask {
  key: string;
  stage: string;
  status: "todo" | "done" | "claimed";
  settle: "settled" | "void" | "pending" | null;
  reward: number | null;
  blocked: string | null;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() && Number.isFinite(Number(v)) ? Number(v) : null);

export function starterTasks(answer: unknown): StarterTask[] {
  const a = answer as Record<string, unknown> | unknown[] | null;
  const list = Array.isArray(a) ? a : Array.isArray(a?.tasks) ? a.tasks : Array.isArray(a?.items) ? a.items : [];
  const tasks: StarterTask[] = [];
  for (const raw of list as unknown[]) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    const key = String(r.key ?? r.task_key ?? "");
    if (!(TASK_KEYS as readonly string[]).includes(key)) continue;
    const status = r.status === "done" || r.status === "claimed" ? r.status : "todo";
    const settle = r.settle === "settled" || r.settle === "void" ? r.settle : status === "claimed" ? "pending" : null;
    const blocked = typeof r.blocked === "string" && r.blocked ? r.blocked : typeof r.block_reason === "string" && r.block_reason ? r.block_reason : null;
    tasks.push({ key, stage: String(r.stage ?? "start"), status, settle, reward: num(r.reward ?? r.credits), blocked });
  }
  const stageIndex = (s: string) => {
    const i = (STAGES as readonly string[]).indexOf(s);
    return i < 0 ? STAGES.length : i;
  };
  return tasks.sort((x, y) => stageIndex(x.stage) - stageIndex(y.stage));
}

// The claim's answer: the settlement and the credits granted when settled.
export function claimResult(answer: unknown): { settle: "settled" | "void" | "pending"; credits: number | null } {
  const a = (answer ?? {}) as Record<string, unknown>;
  const settle = a.settle === "settled" || a.settle === "void" ? a.settle : "pending";
  return { settle, credits: num(a.credits ?? a.reward) };
}
