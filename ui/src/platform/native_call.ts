// The native call layer used by all feature code: plain calls, cancellable calls (a cancel
// id plus `native_cancel` on abort) and an override through which remote mode sends native
// commands to a paired desktop. `callDirect` always stays on this machine.
import { platform } from "./adapter";
import { nextId } from "./ids";

export type CallFn = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface RemoteContext {
  ready(): boolean;
  wait(): Promise<void>;
  supports(feature: string): boolean;
  pushBudget(bytes: number): void;
}

const local: CallFn = (command, args = {}) => platform().native(command, args);
let override: CallFn | null = null;
let remote: RemoteContext | null = null;

export function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (override ?? local)<T>(command, args);
}

export function callDirect<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return local<T>(command, args);
}

export function setCallOverride(fn: CallFn | null | undefined, context: RemoteContext | null = null): void {
  override = fn ?? null;
  remote = override ? context : null;
}

export function isLocalCall(): boolean {
  return override === null;
}

export function remoteContext(): RemoteContext | null {
  return override ? remote : null;
}

export async function callCancellable<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options: { signal?: AbortSignal | null } = {},
): Promise<T> {
  const signal = options.signal;
  if (!signal) return call<T>(command, args);
  if (signal.aborted) throw signal.reason;
  const via = override ?? local;
  const cancelId = nextId("nc-");
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const onAbort = () => {
      if (settled) return;
      settled = true;
      via("native_cancel", { id: cancelId }).catch(() => {});
      reject(signal.reason);
    };
    signal.addEventListener("abort", onAbort, { once: true });
    via<T>(command, { ...args, cancelId }).then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        if (settled) return;
        settled = true;
        resolve(value);
      },
      (err) => {
        signal.removeEventListener("abort", onAbort);
        if (settled) return;
        settled = true;
        reject(err);
      },
    );
  });
}
