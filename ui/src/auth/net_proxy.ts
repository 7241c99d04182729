// The user's proxy override: its validation, the native status and the save that sets it in
// the native layer, keeps it in the settings and applies it to the HTTP plugin. Shared by the
// sign-in network form and the settings page.
import { platform } from "../platform/adapter";
import { settings } from "../stores/settings";

export const PROXY_SCHEMES = ["http://", "https://", "socks5://", "socks5h://"] as const;

export type ProxySource = "override" | "env" | "system" | "none";

export interface ProxyStatus {
  source: ProxySource;
  overrideUrl?: string | null;
  effective?: string | null;
}

export type ProxyProblem = "scheme" | "host";

// Locale keys (namespace auth) of each problem.
export const PROXY_PROBLEM_KEYS: Record<ProxyProblem, string> = {
  scheme: "auth:proxy.badScheme",
  host: "auth:proxy.noHost",
};

export const PROXY_SOURCE_KEYS: Record<ProxySource, string> = {
  override: "auth:proxy.source.override",
  env: "auth:proxy.source.env",
  system: "auth:proxy.source.system",
  none: "auth:proxy.source.none",
};

// Null for an acceptable address; an empty value is acceptable too (it clears the override).
export function proxyProblem(value: string): ProxyProblem | null {
  const text = value.trim().toLowerCase();
  if (!text) return null;
  const scheme = PROXY_SCHEMES.find((s) => text.startsWith(s));
  if (!scheme) return "scheme";
  if (!text.slice(scheme.length).trim()) return "host";
  return null;
}

export function isUsableProxy(value: string | null | undefined): value is string {
  return !!value && !!value.trim() && proxyProblem(value) === null;
}

// "Proxy · 127.0.0.1:1080": the override without its scheme.
export function proxyAddress(url: string): string {
  return url.trim().replace(/^[a-z0-9+.-]+:\/\//i, "");
}

export interface ProxyDeps {
  native: (<T>(command: string, args?: Record<string, unknown>) => Promise<T>) | null;
  store: (url: string | null) => void;
  applyHttp: (url: string | null) => void;
}

function defaultDeps(): ProxyDeps {
  const p = platform();
  return {
    native: p.kind === "native" ? (command, args) => p.native(command, args) : null,
    store: (url) => settings().setProxyOverride(url),
    applyHttp: (url) => p.http.setProxy?.(url),
  };
}

function asStatus(answer: unknown): ProxyStatus {
  const a = (answer ?? {}) as Partial<ProxyStatus>;
  const source: ProxySource = a.source === "override" || a.source === "env" || a.source === "system" ? a.source : "none";
  return { source, overrideUrl: a.overrideUrl ?? null, effective: a.effective ?? null };
}

export async function proxyStatus(deps: ProxyDeps = defaultDeps()): Promise<ProxyStatus> {
  if (!deps.native) return { source: "none" };
  return asStatus(await deps.native("net_proxy_status", {}));
}

// Sets (or with an empty value clears) the override. The caller validates first; an address
// that still fails validation is refused here rather than handed to the HTTP plugin.
export async function saveProxyOverride(value: string, deps: ProxyDeps = defaultDeps()): Promise<ProxyStatus> {
  const url = value.trim() || null;
  const problem = url ? proxyProblem(url) : null;
  if (problem) throw new Error(problem);
  const status = deps.native ? asStatus(await deps.native("net_proxy_set_override", { url })) : { source: "none" as const };
  deps.store(url);
  deps.applyHttp(isUsableProxy(url) ? url : null);
  return status;
}

// At start the stored override is applied again; failures are ignored.
export async function applyStoredProxy(stored: string | null | undefined, deps: ProxyDeps = defaultDeps()): Promise<void> {
  deps.applyHttp(isUsableProxy(stored) ? stored.trim() : null);
  if (!deps.native || !stored?.trim()) return;
  await deps.native("net_proxy_set_override", { url: stored.trim() }).catch(() => undefined);
}
