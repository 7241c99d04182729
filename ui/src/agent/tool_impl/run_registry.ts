// The interface's registry of background and monitor runs, by run id: what notifications and
// the agent's wake-ups need to know of a run (its kind, title, command, session and pattern).
export interface RunEntry {
  kind: "background" | "monitor";
  description: string;
  command: string;
  sessionId: string;
  wakeAgent: boolean;
  pattern?: string;
  startedAt: number;
}

export class RunRegistry {
  private runs = new Map<string, RunEntry>();

  add(runId: string, entry: RunEntry): void {
    this.runs.set(runId, entry);
  }

  remove(runId: string): void {
    this.runs.delete(runId);
  }

  get(runId: string): RunEntry | undefined {
    return this.runs.get(runId);
  }

  ids(): string[] {
    return [...this.runs.keys()];
  }
}
