// The native bridge: the only code that knows how a command reaches the host.
// invoke() POSTs to ipc://localhost/<name> with the per-run key the host injected into
// this top frame; events arrive in batches through window.__VEK_EVENTS__.

// The host hands the key out once (`take`); automation runs also show it as `key`.
type NativeKey = { take?: () => string | null; key?: string };

// What invoke needs of the host: the key and the fetch to send it with.
interface NativeAccess {
  key: string;
  fetch: typeof fetch;
}

// Taken as this module loads, before the page makes any frame: a frame of our origin can reach
// the window's globals (and replace window.fetch) but never this module's scope.
const taken: NativeAccess | null = takeNativeAccess();

function takeNativeAccess(): NativeAccess | null {
  if (typeof window === "undefined") return null;
  const key = window.__VEK_IPC__?.take?.();
  return key ? { key, fetch: window.fetch.bind(window) } : null;
}

function nativeAccess(): NativeAccess | null {
  if (taken) return taken;
  // A host that shows its key (automation, tests) is read at the call.
  const key = window.__VEK_IPC__?.key;
  return key ? { key, fetch: (input, init) => window.fetch(input, init) } : null;
}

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
  const ipc = nativeAccess();
  if (!ipc) throw new NativeError("native bridge unavailable");
  const raw = args instanceof Uint8Array;
  const response = await ipc.fetch(IPC_BASE + encodeURIComponent(name), {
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
