// The platform adapter: every part of the interface reaches the machine through it. Two
// forms with one shape: the native host (the shell's IPC global is present) and the web
// form, where native-only operations fail with a clear message. Chosen once and cached.
import { invoke, isNativeHost, listen as bridgeListen } from "./bridge";
import { createPluginHttp } from "./http";
import { loadKvDocument } from "./kv";
import { createModelFetch } from "./model_fetch";
import { loadDatabase } from "./sql";
import type { EventHandler, InvokeFn, PlatformAdapter, Unlisten } from "./types";

export const NO_NATIVE_HOST = "No native host in this environment; cannot ";

export function noNativeHost(what: string): Error {
  return new Error(NO_NATIVE_HOST + what);
}

function listenNative<T>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  return Promise.resolve(bridgeListen(name, (payload) => handler({ payload: payload as T })));
}

export function createNativeAdapter(invokeFn: InvokeFn = invoke as InvokeFn): PlatformAdapter {
  const http = createPluginHttp(invokeFn);
  const relay = createModelFetch(invokeFn);
  return {
    kind: "native",
    native: (command, args = {}) => invokeFn(command, args),
    kv: { load: (path, options) => loadKvDocument(invokeFn, listenNative, path, options) },
    sql: { load: (database) => loadDatabase(invokeFn, database) },
    events: { listen: listenNative },
    http: { fetch: http.fetch, setProxy: http.setProxy, modelFetch: relay, gatewayFetch: relay },
    appInfo: { version: () => invokeFn<string>("plugin:app|version") },
  };
}

export function createWebAdapter(): PlatformAdapter {
  return {
    kind: "web",
    native: (command) => Promise.reject(noNativeHost("run native command " + command)),
    kv: { load: (path) => Promise.reject(noNativeHost("open document " + path)) },
    sql: { load: (database) => Promise.reject(noNativeHost("open database " + database)) },
    events: { listen: () => Promise.resolve(() => {}) },
    http: { fetch: (input, init) => globalThis.fetch(input, init) },
    appInfo: { version: () => Promise.reject(noNativeHost("read the app version")) },
  };
}

let cached: PlatformAdapter | null = null;

export function platform(): PlatformAdapter {
  if (!cached) cached = isNativeHost() ? createNativeAdapter() : createWebAdapter();
  return cached;
}

// A host other than the window's (the headless runner) installs its adapter before first use.
export function installPlatform(adapter: PlatformAdapter): void {
  cached = adapter;
  versionPromise = null;
}

let versionPromise: Promise<string> | null = null;

// The application version, asked once: "web" outside the host, "unknown" when asking fails.
export function appVersion(): Promise<string> {
  if (!versionPromise) {
    const p = platform();
    versionPromise = p.kind === "web" ? Promise.resolve("web") : p.appInfo.version().catch(() => "unknown");
  }
  return versionPromise;
}
