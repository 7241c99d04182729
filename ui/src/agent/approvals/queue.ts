// One approval queue: a single request is shown at a time; later ones wait and are checked
// against their pre-approval each time the queue becomes free. Cancelling a request's signal
// removes it and answers false.
export interface ApproveOptions {
  remember?: boolean;
  scope?: string;
}

export interface QueuedRequest<P> {
  id: string;
  payload: P;
  force: boolean;
}

export interface ApprovalDecision {
  approved: boolean;
  remember: boolean;
  scope?: string;
}

interface Entry<P> extends QueuedRequest<P> {
  settle: (d: ApprovalDecision) => void;
  drop: () => void;
}

export type PreApproval<P> = (payload: P, force: boolean) => boolean;

export class ApprovalQueue<P> {
  private entries: Entry<P>[] = [];
  private listeners = new Set<(current: QueuedRequest<P> | null) => void>();
  private seq = 0;

  constructor(
    readonly prefix: string,
    private readonly preApproved: PreApproval<P> = () => false,
  ) {}

  // Resolves with the decision; `approved` false on rejection or cancel.
  decide(payload: P, signal?: AbortSignal | null, force = false): Promise<ApprovalDecision> {
    const refused: ApprovalDecision = { approved: false, remember: false };
    if (signal?.aborted) return Promise.resolve(refused);
    return new Promise((resolve) => {
      const onAbort = () => this.remove(entry.id, refused);
      const entry: Entry<P> = {
        id: `${this.prefix}-${Date.now()}-${++this.seq}`,
        payload,
        force,
        settle: (d) => {
          signal?.removeEventListener("abort", onAbort);
          resolve(d);
        },
        drop: () => signal?.removeEventListener("abort", onAbort),
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      this.entries.push(entry);
      if (this.entries.length === 1) this.advance();
    });
  }

  async request(payload: P, signal?: AbortSignal | null, force = false): Promise<boolean> {
    return (await this.decide(payload, signal, force)).approved;
  }

  approve(id: string, options: ApproveOptions = {}): boolean {
    return this.remove(id, { approved: true, remember: options.remember === true, scope: options.scope });
  }

  reject(id: string): boolean {
    return this.remove(id, { approved: false, remember: false });
  }

  snapshot(): QueuedRequest<P> | null {
    const head = this.entries[0];
    return head ? { id: head.id, payload: head.payload, force: head.force } : null;
  }

  subscribe(listener: (current: QueuedRequest<P> | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private remove(id: string, decision: ApprovalDecision): boolean {
    const at = this.entries.findIndex((e) => e.id === id);
    if (at < 0) return false;
    const [entry] = this.entries.splice(at, 1);
    entry.settle(decision);
    if (at === 0) this.advance();
    return true;
  }

  // Releases waiting requests that their pre-approval now lets through, then shows the head.
  private advance(): void {
    while (this.entries.length > 0) {
      const head = this.entries[0];
      if (!this.preApproved(head.payload, head.force)) break;
      this.entries.shift();
      head.settle({ approved: true, remember: false });
    }
    const current = this.snapshot();
    for (const l of [...this.listeners]) l(current);
  }
}
