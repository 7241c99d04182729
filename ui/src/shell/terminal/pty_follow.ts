// Follows one pseudo-terminal for a view: a snapshot from `pty_attach`, then "pty-data" events,
// each placed by its sequence number; a gap is filled with `pty_read` from the known position
// before the new data is shown, a read that answers `reset` attaches again, and a periodic read
// backs the events up (or, without events, is the only source). Every step runs in one chain,
// so that the widget receives bytes in their order.

export interface PtyAttachAnswer {
  snapshot: Uint8Array;
  seq: number;
  cols: number | null;
  rows: number | null;
  title: string;
  finished: boolean;
  exitCode: number | null;
}

export interface PtyReadAnswer {
  data: Uint8Array;
  seq: number;
  reset: boolean;
  finished: boolean;
  exitCode: number | null;
}

export interface PtyLink {
  attach(runId: string): Promise<PtyAttachAnswer>;
  read(runId: string, since: number): Promise<PtyReadAnswer>;
}

export interface PtySink {
  // A fresh screen: the widget is cleared before the snapshot is written.
  reset(): void;
  write(bytes: Uint8Array): void | Promise<void>;
  // The run's status as the last answer gave it.
  status?(s: { finished: boolean; exitCode: number | null; title?: string }): void;
}

export interface PtyDataEvent {
  runId: string;
  seq: number;
  data: Uint8Array;
  skipped: number;
}

export class PtyFollower {
  private known: number | null = null;
  private chain: Promise<void> = Promise.resolve();
  private stopped = false;

  constructor(
    private readonly runId: string,
    private readonly link: PtyLink,
    private readonly sink: PtySink,
    private readonly failed: (err: unknown) => void = () => {},
  ) {}

  // The position after the last byte shown; null before the first attach.
  get position(): number | null {
    return this.known;
  }

  start(): Promise<void> {
    return this.enqueue(() => this.attach());
  }

  stop(): void {
    this.stopped = true;
  }

  // One "pty-data" event of this run. The chunk ends at `seq`; `skipped` bytes were dropped
  // right before it by the sender and are let go.
  onData(ev: PtyDataEvent): Promise<void> {
    if (ev.runId !== this.runId) return Promise.resolve();
    return this.enqueue(() => this.place(ev));
  }

  // The periodic read: whatever came after the known position.
  poll(): Promise<void> {
    return this.enqueue(() => this.readFromKnown());
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    const next = this.chain.then(() => (this.stopped ? undefined : step())).catch((err) => {
      if (!this.stopped) this.failed(err);
    });
    this.chain = next;
    return next;
  }

  private async attach(): Promise<void> {
    const a = await this.link.attach(this.runId);
    if (this.stopped) return;
    this.sink.reset();
    await this.sink.write(a.snapshot);
    this.known = a.seq;
    this.sink.status?.({ finished: a.finished, exitCode: a.exitCode, title: a.title });
  }

  private async place(ev: PtyDataEvent): Promise<void> {
    if (this.known === null) return this.attach();
    const first = ev.seq - ev.data.length;
    if (ev.seq <= this.known) return;
    if (first > this.known + ev.skipped) return this.readFromKnown();
    const fresh = first >= this.known ? ev.data : ev.data.subarray(this.known - first);
    this.known = ev.seq;
    await this.sink.write(fresh);
  }

  private async readFromKnown(): Promise<void> {
    if (this.known === null) return this.attach();
    const r = await this.link.read(this.runId, this.known);
    if (this.stopped) return;
    if (r.reset) return this.attach();
    if (r.seq > this.known && r.data.length > 0) {
      // The answer holds the bytes from `known` up to `seq`.
      const extra = Math.max(0, r.data.length - (r.seq - this.known));
      this.known = r.seq;
      await this.sink.write(extra ? r.data.subarray(extra) : r.data);
    }
    this.sink.status?.({ finished: r.finished, exitCode: r.exitCode });
  }
}

// Base64 to bytes and back, for the native terminal commands and events.
export function bytesOfBase64(b64: unknown): Uint8Array {
  if (typeof b64 !== "string" || b64 === "") return new Uint8Array(0);
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function base64OfText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  const STEP = 0x8000;
  for (let i = 0; i < bytes.length; i += STEP) bin += String.fromCharCode(...bytes.subarray(i, i + STEP));
  return btoa(bin);
}

// Answers a terminal widget makes to the program's queries (device attributes, cursor and
// status reports, colour queries): the native terminal already answers them, so the widget's
// copies are not typed into the program.
const REPLIES = [
  /^\x1b\[[?>=]?[0-9;]*c$/, // device attributes
  /^\x1b\[\?*[0-9]+;[0-9]+R$/, // cursor position report
  /^\x1b\[\??[0-9;]*n$/, // status report
  /^\x1b\[\?[0-9;]+\$y$/, // mode report
  /^\x1b\][0-9]+;[^\x07\x1b]*(\x07|\x1b\\)$/, // colour and other OSC answers
  /^\x1bP[^\x1b]*\x1b\\$/, // DCS answers
];

export function isTerminalReply(data: string): boolean {
  return data.startsWith("\x1b") && REPLIES.some((r) => r.test(data));
}
