// The native bridge: the only code that knows how a command reaches the host.
// invoke() POSTs to ipc://localhost/<name> with the per-run key the host injected into
// this top frame; events arrive in batches through window.__VEK_EVENTS__.

type NativeKey = { key: string };

declare global {
  interface Window {
    __VEK_IPC__?: NativeKey;
    __VEK_EVENTS__?: (batch: Array<{ event: string; payload: unknown }>) => void;
  }
}

// A command's error string as the host answered it ("KIND: message" or a bare text).
export class NativeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NativeError";
  }
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

const IPC_BASE = "ipc://localhost/";

export function isNativeHost(): boolean {
  return typeof window !== "undefined" && !!window.__VEK_IPC__;
}

export async function invoke<T = unknown>(
  name: string,
  args: Record<string, unknown> | Uint8Array = {},
  options: InvokeOptions = {},
): Promise<T> {
  const ipc = window.__VEK_IPC__;
  if (!ipc) throw new NativeError("native bridge unavailable");
  const raw = args instanceof Uint8Array;
  const response = await fetch(IPC_BASE + encodeURIComponent(name), {
    method: "POST",
    body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args),
    headers: {
      ...(options.headers ?? {}),
      "Content-Type": raw ? "application/octet-stream" : "application/json",
      "x-vek-invoke-key": ipc.key,
    },
  });
  const kind = response.headers.get("x-vek-answer");
  if (kind === "error" || !response.ok) throw new NativeError(await response.text());
  if (kind === "bytes") return (await response.arrayBuffer()) as T;
  return (await response.json()) as T;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

export function listen(event: string, listener: Listener): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const own = set;
  own.add(listener);
  return () => {
    own.delete(listener);
  };
}

export function deliverEvents(batch: Array<{ event: string; payload: unknown }>): void {
  for (const { event, payload } of batch) {
    for (const l of [...(listeners.get(event) ?? [])]) {
      try {
        l(payload);
      } catch (err) {
        console.error(`[vek-agent] listener for ${event} failed`, err);
      }
    }
  }
}

if (typeof window !== "undefined") window.__VEK_EVENTS__ = deliverEvents;
