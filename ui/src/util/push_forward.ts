// Forwards new inbox items of this desktop to the user's phones through the backend's push
// request: one item in flight at a time, a refreshed device credential on 401/403, retries
// after 5 s, 30 s and 120 s, and nothing older than an hour.
import { t } from "../i18n";

export const FORWARD_RETRY_DELAYS_MS = [5_000, 30_000, 120_000] as const;
export const FORWARD_MAX_AGE_MS = 60 * 60 * 1000;

export interface ForwardedItem {
  id: string;
  kind: string;
  category: string;
  at: number;
  sessionId?: string | null;
  title: string;
  body: string;
}

export interface PushMessage extends ForwardedItem {
  sourceDeviceId: string;
  sourceDeviceName: string;
}

export interface ForwardDeps {
  // The backend's push request; a bearer token replaces the session's credential when given.
  send(message: PushMessage, token?: string): Promise<unknown>;
  // A fresh device credential, or null when none can be had.
  refreshDeviceToken(): Promise<string | null>;
  // This device (the executor); a missing name reads as the "this device" text.
  device(): { id: string; name?: string | null };
  thisDeviceText?: string;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

interface Entry {
  message: PushMessage;
  attempts: number;
  queuedAt: number;
  dueAt: number;
}

function httpStatusOf(err: unknown): number | undefined {
  const status = (err as { httpStatus?: unknown; status?: unknown } | null)?.httpStatus ?? (err as { status?: unknown } | null)?.status;
  return typeof status === "number" ? status : undefined;
}

const isCredentialRefusal = (err: unknown) => {
  const status = httpStatusOf(err);
  return status === 401 || status === 403;
};

export class PushForwarder {
  private readonly queue: Entry[] = [];
  private sending = false;
  private timer: unknown = null;
  private stopped = false;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly deps: ForwardDeps) {
    this.now = deps.now ?? (() => Date.now());
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  get pending(): number {
    return this.queue.length;
  }

  enqueue(item: ForwardedItem): void {
    if (this.stopped) return;
    const device = this.deps.device();
    const name = device.name?.trim() || (this.deps.thisDeviceText ?? t("common:device.thisDevice"));
    const message: PushMessage = { ...item, sourceDeviceId: device.id, sourceDeviceName: name };
    const now = this.now();
    this.queue.push({ message, attempts: 0, queuedAt: now, dueAt: now });
    this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.queue.length = 0;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }

  private dropExpired(now: number): void {
    for (let i = this.queue.length - 1; i >= 0; i--) {
      if (now - this.queue[i].queuedAt > FORWARD_MAX_AGE_MS) this.queue.splice(i, 1);
    }
  }

  // Sends the first due entry; when none is due, sleeps until the earliest one is.
  private pump(): void {
    if (this.sending || this.stopped) return;
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    const now = this.now();
    this.dropExpired(now);
    if (!this.queue.length) return;
    const due = this.queue.find((e) => e.dueAt <= now);
    if (!due) {
      const next = Math.min(...this.queue.map((e) => e.dueAt));
      this.timer = this.setTimer(() => {
        this.timer = null;
        this.pump();
      }, next - now);
      return;
    }
    this.sending = true;
    void this.attempt(due).finally(() => {
      this.sending = false;
      this.pump();
    });
  }

  private async attempt(entry: Entry): Promise<void> {
    entry.attempts++;
    try {
      await this.sendOnce(entry.message);
      this.remove(entry);
    } catch (err) {
      const delay = FORWARD_RETRY_DELAYS_MS[entry.attempts - 1];
      if (delay === undefined) {
        console.warn("[push-forward] dropped after retries", entry.message.id, err);
        this.remove(entry);
      } else {
        entry.dueAt = this.now() + delay;
      }
    }
  }

  private async sendOnce(message: PushMessage): Promise<void> {
    try {
      await this.deps.send(message);
    } catch (err) {
      if (!isCredentialRefusal(err)) throw err;
      const token = await this.deps.refreshDeviceToken();
      if (!token) throw err;
      await this.deps.send(message, token);
    }
  }

  private remove(entry: Entry): void {
    const i = this.queue.indexOf(entry);
    if (i >= 0) this.queue.splice(i, 1);
  }
}

export interface ForwardingSource {
  // Calls the listener with every inbox item posted from now on; returns the unsubscribe.
  onNewItem(listener: (item: ForwardedItem) => void): () => void;
  pushEnabled(): boolean;
}

// Start-up duty of the desktop: forward every new inbox item while push is enabled.
export function startNotificationForwarding(source: ForwardingSource, deps: ForwardDeps): () => void {
  const forwarder = new PushForwarder(deps);
  const unsubscribe = source.onNewItem((item) => {
    if (source.pushEnabled()) forwarder.enqueue(item);
  });
  return () => {
    unsubscribe();
    forwarder.stop();
  };
}
