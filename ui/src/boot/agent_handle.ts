// Where the screens find the agent engine without loading it: the engine's start (boot/agent.ts,
// loaded with the signed-in screens) registers itself here, and hosts mounted before it, on a
// signed-out start, are told once it runs.
import type { AgentRuntime } from "../agent/runtime";

let started: Promise<AgentRuntime> | null = null;
const waiting = new Set<(runtime: AgentRuntime) => void>();

// Called by the engine's start: the start under way, or null once it failed.
export function setAgentStart(start: Promise<AgentRuntime> | null): void {
  started = start;
  if (!start) return;
  void start.then(
    (runtime) => {
      if (started !== start) return;
      for (const f of [...waiting]) f(runtime);
    },
    () => undefined,
  );
}

// The start under way or done; null before it began or once it failed.
export function agentStart(): Promise<AgentRuntime> | null {
  return started;
}

// The running engine; null before its start began (or when it failed).
export async function agentRuntime(): Promise<AgentRuntime | null> {
  return started ? started.catch(() => null) : null;
}

// Calls `f` with the engine once it runs, now or after a later start; returns the end of the wait.
export function whenAgentRuns(f: (runtime: AgentRuntime) => void): () => void {
  let live = true;
  const once = (runtime: AgentRuntime) => {
    if (!live) return;
    live = false;
    waiting.delete(once);
    f(runtime);
  };
  waiting.add(once);
  void agentRuntime().then((runtime) => runtime && once(runtime));
  return () => {
    live = false;
    waiting.delete(once);
  };
}
