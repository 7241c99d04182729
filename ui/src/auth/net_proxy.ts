// The user's proxy override: its validation, the native status and the save that sets it in
// the native layer, keeps it in the settings and applies it to the HTTP plugin. Shared by the
// sign-in network form and the settings page. A password in the address lives in the secret
// store (the whole credentialed address under one key); the settings keep the address without
// it, and the full address is rebuilt only for the native override and the HTTP plugin.
import { joinProxyPassword, splitProxyPassword } from "../agent/gateways/proxy_secret";
import { platform } from "../platform/adapter";
import { flushUiStorage } from "../platform/ui_storage";
import { settings } from "../stores/settings";

// The secret store key of the credentialed override address.
export const PROXY_OVERRIDE_SECRET = "net-proxy.override";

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

// "Proxy · 127.0.0.1:1080": the override without its scheme (and without any password).
export function proxyAddress(url: string): string {
  return splitProxyPassword(url.trim()).url.replace(/^[a-z0-9+.-]+:\/\//i, "");
}

// The override as it may be shown: without its password.
export function shownProxy(url: string | null | undefined): string {
  return url ? splitProxyPassword(url.trim()).url : "";
}

export interface ProxyDeps {
  native: (<T>(command: string, args?: Record<string, unknown>) => Promise<T>) | null;
  // The kept address (never with a password once the secret store holds it).
  stored: () => string | null | undefined;
  store: (url: string | null) => void;
  // Writes the kept settings to disk now.
  persist: () => Promise<void>;
  applyHttp: (url: string | null) => void;
}

function defaultDeps(): ProxyDeps {
  const p = platform();
  return {
    native: p.kind === "native" ? (command, args) => p.native(command, args) : null,
    stored: () => settings().store.get().proxyOverride,
    store: (url) => settings().setProxyOverride(url),
    persist: flushUiStorage,
    applyHttp: (url) => p.http.setProxy?.(url),
  };
}

type Native = NonNullable<ProxyDeps["native"]>;

// The credentialed address kept for `bare`, or undefined (none, another address, or an
// unreadable store).
async function keptAddress(native: Native, bare: string): Promise<string | undefined> {
  try {
    const secret = await native<unknown>("secret_get", { key: PROXY_OVERRIDE_SECRET });
    return typeof secret === "string" && splitProxyPassword(secret).url === bare ? secret : undefined;
  } catch {
    return undefined;
  }
}

// The full address for a kept one without password: the credentialed one when the store has it.
async function fullAddress(native: Native | null, bare: string | null): Promise<string | null> {
  if (!bare || !native) return bare;
  return (await keptAddress(native, bare)) ?? bare;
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
// that still fails validation is refused here rather than handed to the HTTP plugin. The
// native side checks the full address first; then the secret store takes its password (a
// refusal puts the previous override back and changes nothing on disk); then the settings keep
// the address without it. The kept address saved again unchanged keeps its password.
export async function saveProxyOverride(value: string, deps: ProxyDeps = defaultDeps()): Promise<ProxyStatus> {
  const url = value.trim() || null;
  const problem = url ? proxyProblem(url) : null;
  if (problem) throw new Error(problem);
  const { url: bare, password } = url ? splitProxyPassword(url) : { url: null, password: undefined };
  const previousBare = deps.stored()?.trim() || null;
  if (!deps.native) {
    deps.store(bare);
    deps.applyHttp(isUsableProxy(url) ? url : null);
    return { source: "none" };
  }
  const previous = await fullAddress(deps.native, previousBare);
  const full = password || bare !== previousBare ? url : previous;
  const status = asStatus(await deps.native("net_proxy_set_override", { url: full }));
  try {
    await keepSecret(deps.native, full, password !== undefined);
  } catch (err) {
    await deps.native("net_proxy_set_override", { url: previous }).catch(() => undefined);
    throw err;
  }
  deps.store(bare);
  await deps.persist();
  deps.applyHttp(isUsableProxy(full) ? full : null);
  return status;
}

// Stores the credentialed address, or removes the kept one when the new address has none of
// its own (cleared, or another address). A removal the store refuses is only reported: a kept
// address is used only with the address it belongs to.
async function keepSecret(native: Native, full: string | null, hasPassword: boolean): Promise<void> {
  if (hasPassword && full) return void (await native("secret_set", { key: PROXY_OVERRIDE_SECRET, value: full }));
  if (full && splitProxyPassword(full).password) return;
  await native("secret_delete", { key: PROXY_OVERRIDE_SECRET }).catch((err) => console.warn("[proxy] the kept address was not removed", err));
}

// At start the stored override is applied again, with its password from the secret store;
// failures are ignored. A stored address that still holds its password (written before the
// secret store kept it) moves there and the settings are written again without it; when the
// store refuses, the file stays as it was and the address is used as stored.
export async function applyStoredProxy(stored: string | null | undefined, deps: ProxyDeps = defaultDeps()): Promise<void> {
  const url = stored?.trim() || null;
  let full = url;
  if (deps.native && url) {
    const { url: bare, password } = splitProxyPassword(url);
    if (password) await moveToSecretStore(deps, url, bare);
    else full = await fullAddress(deps.native, bare);
  }
  deps.applyHttp(isUsableProxy(full) ? full : null);
  if (!deps.native || !full) return;
  await deps.native("net_proxy_set_override", { url: full }).catch(() => undefined);
}

async function moveToSecretStore(deps: ProxyDeps, url: string, bare: string): Promise<void> {
  try {
    await deps.native!("secret_set", { key: PROXY_OVERRIDE_SECRET, value: url });
  } catch (err) {
    console.warn("[proxy] the password stays in the settings file: the secret store refused it", err);
    return;
  }
  deps.store(bare);
  await deps.persist();
}
