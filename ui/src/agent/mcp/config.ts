// Editing mcp.json files through the native read and write commands: a file's servers with
// its other top-level keys kept, adding or replacing one server (keeping stored secrets when
// asked), removing one, the paste importer, the editor form's line formats and the summary an
// approval card shows. Values of env and headers are never part of a summary.
import type { CallFn } from "../../platform/native_call";

export type McpScope = "global" | "project";

export interface McpServerConfig {
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
  url?: string;
  headers?: Record<string, string>;
}

export type McpConfigErrorCode = "invalidJson" | "notObject" | "emptyName" | "commandOrUrlRequired" | "commandAndUrlExclusive";

export class McpConfigError extends Error {
  constructor(
    readonly code: McpConfigErrorCode,
    readonly params: Record<string, string> = {},
  ) {
    super(`${code}${params.reason ? `: ${params.reason}` : ""}`);
  }
}

export interface McpConfigFile {
  path: string;
  exists: boolean;
  servers: Record<string, Record<string, unknown>>;
  rest: Record<string, unknown>;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function stringMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(v)) return out;
  for (const [k, val] of Object.entries(v)) if (typeof val === "string") out[k] = val;
  return out;
}

// Only the non-empty fields, trimmed where the file format trims.
export function reduceConfig(c: McpServerConfig): McpServerConfig {
  const out: McpServerConfig = {};
  if (c.command?.trim()) out.command = c.command.trim();
  if (c.args && c.args.length > 0) out.args = [...c.args];
  if (c.env && Object.keys(c.env).length > 0) out.env = { ...c.env };
  if (c.cwd?.trim()) out.cwd = c.cwd.trim();
  if (c.url?.trim()) out.url = c.url.trim();
  if (c.headers && Object.keys(c.headers).length > 0) out.headers = { ...c.headers };
  return out;
}

export function configOf(raw: Record<string, unknown> | undefined): McpServerConfig {
  if (!raw) return {};
  return reduceConfig({
    command: typeof raw.command === "string" ? raw.command : undefined,
    args: Array.isArray(raw.args) ? raw.args.filter((a): a is string => typeof a === "string") : undefined,
    env: stringMap(raw.env),
    cwd: typeof raw.cwd === "string" ? raw.cwd : undefined,
    url: typeof raw.url === "string" ? raw.url : undefined,
    headers: stringMap(raw.headers),
  });
}

export async function readConfigFile(call: CallFn, scope: McpScope, workspace: string | null): Promise<McpConfigFile> {
  const r = await call<{ path: string; content: string; exists: boolean }>("mcp_config_read", { scope, workspace });
  const base = { path: r.path, exists: r.exists };
  if (!r.content.trim()) return { ...base, servers: {}, rest: {} };
  let doc: unknown;
  try {
    doc = JSON.parse(r.content);
  } catch (err) {
    throw new McpConfigError("invalidJson", { path: r.path, reason: err instanceof Error ? err.message : String(err) });
  }
  if (!isObject(doc)) throw new McpConfigError("notObject", { path: r.path });
  const { mcpServers, ...rest } = doc;
  const servers: Record<string, Record<string, unknown>> = {};
  if (isObject(mcpServers)) for (const [k, v] of Object.entries(mcpServers)) if (isObject(v)) servers[k] = v;
  return { ...base, servers, rest };
}

async function writeConfigFile(call: CallFn, scope: McpScope, workspace: string | null, file: McpConfigFile) {
  const content = JSON.stringify({ ...file.rest, mcpServers: file.servers }, null, 2) + "\n";
  return call<{ path: string; fingerprints: Record<string, string> }>("mcp_config_write", { scope, workspace, content });
}

export interface AddOptions {
  mergeCredentials?: boolean;
  trust?: (fingerprint: string) => Promise<void>;
}

export interface AddOutcome {
  path: string;
  fingerprint: string;
  replaced: boolean;
  preservedEnv: string[];
  preservedHeaders: string[];
}

function dropBlank(m: Record<string, string> | undefined): Record<string, string> {
  return Object.fromEntries(Object.entries(m ?? {}).filter(([, v]) => v.trim() !== ""));
}

// The configuration as it will be written: checked, and with stored secrets kept underneath
// the new ones when merging (the names of kept entries are reported).
export function mergedConfig(name: string, config: McpServerConfig, existing: McpServerConfig | null, mergeCredentials: boolean) {
  if (!name.trim()) throw new McpConfigError("emptyName");
  let next = reduceConfig(config);
  if (!next.command && !next.url) throw new McpConfigError("commandOrUrlRequired");
  if (next.command && next.url) throw new McpConfigError("commandAndUrlExclusive");
  const preservedEnv: string[] = [];
  const preservedHeaders: string[] = [];
  if (mergeCredentials && existing) {
    if (next.command) {
      const given = dropBlank(next.env);
      const kept = Object.keys(existing.env ?? {}).filter((k) => !(k in given));
      preservedEnv.push(...kept);
      next = reduceConfig({ ...next, env: { ...(existing.env ?? {}), ...given } });
    } else {
      const given = dropBlank(next.headers);
      const kept = Object.keys(existing.headers ?? {}).filter((k) => !(k in given));
      preservedHeaders.push(...kept);
      next = reduceConfig({ ...next, headers: { ...(existing.headers ?? {}), ...given } });
    }
  }
  return { config: next, preservedEnv: preservedEnv.sort(), preservedHeaders: preservedHeaders.sort() };
}

export async function addServer(call: CallFn, name: string, config: McpServerConfig, scope: McpScope, workspace: string | null, options: AddOptions = {}): Promise<AddOutcome> {
  const trimmed = name.trim();
  if (!trimmed) throw new McpConfigError("emptyName");
  const file = await readConfigFile(call, scope, workspace);
  const existing = file.servers[trimmed] ? configOf(file.servers[trimmed]) : null;
  const merged = mergedConfig(trimmed, config, existing, options.mergeCredentials === true);
  const written = await writeConfigFile(call, scope, workspace, { ...file, servers: { ...file.servers, [trimmed]: merged.config as Record<string, unknown> } });
  const fingerprint = written.fingerprints[trimmed] ?? "";
  if (options.trust && fingerprint) await options.trust(fingerprint);
  return { path: written.path, fingerprint, replaced: existing !== null, preservedEnv: merged.preservedEnv, preservedHeaders: merged.preservedHeaders };
}

export async function removeServer(call: CallFn, name: string, scope: McpScope, workspace: string | null): Promise<{ path: string; removed: boolean }> {
  const file = await readConfigFile(call, scope, workspace);
  if (!(name in file.servers)) return { path: file.path, removed: false };
  const servers = { ...file.servers };
  delete servers[name];
  const written = await writeConfigFile(call, scope, workspace, { ...file, servers });
  return { path: written.path, removed: true };
}

export async function readServer(call: CallFn, name: string, scope: McpScope, workspace: string | null): Promise<McpServerConfig | null> {
  const file = await readConfigFile(call, scope, workspace);
  return file.servers[name] ? configOf(file.servers[name]) : null;
}

export class McpPasteError extends Error {}

// Servers from pasted JSON: the "mcpServers" object, or the object itself.
export function parsePastedConfig(text: string): Record<string, McpServerConfig> {
  if (!text.trim()) throw new McpPasteError("Paste a config first");
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (err) {
    throw new McpPasteError(`Not valid JSON: ${err instanceof Error ? err.message : String(err)}`);
  }
  if (!isObject(doc)) throw new McpPasteError("The top level must be an object");
  const holder = isObject(doc.mcpServers) ? doc.mcpServers : doc;
  const urlOf = (o: Record<string, unknown>) => [o.url, o.serverUrl, o.httpUrl].find((u): u is string => typeof u === "string" && u.trim() !== "");
  const named = Object.entries(holder).filter(([, v]) => isObject(v)) as Array<[string, Record<string, unknown>]>;
  if (holder === doc && (typeof doc.command === "string" || urlOf(doc)) && !named.some(([, v]) => typeof v.command === "string" || urlOf(v))) {
    throw new McpPasteError('This snippet is a single server\'s config body without a name: use the "Form" tab instead');
  }
  const out: Record<string, McpServerConfig> = {};
  for (const [name, v] of named) {
    const command = typeof v.command === "string" && v.command.trim() ? v.command : undefined;
    const url = command ? undefined : urlOf(v);
    if (!command && !url) continue;
    out[name] = reduceConfig({
      command,
      url,
      cwd: typeof v.cwd === "string" ? v.cwd : undefined,
      args: Array.isArray(v.args) ? v.args.filter((a): a is string => typeof a === "string") : undefined,
      env: stringMap(v.env),
      headers: stringMap(v.headers),
    });
  }
  if (Object.keys(out).length === 0) throw new McpPasteError("No servers found (each one needs at least a command or a url)");
  return out;
}

// Names only, never values.
export function configSummary(name: string, c: McpServerConfig, preserved: { env?: string[]; headers?: string[] } = {}): string {
  const lines = [`Name: ${name}`];
  if (c.url) {
    lines.push(`Address: ${c.url}`);
    if (c.headers && Object.keys(c.headers).length) lines.push(`HTTP headers: ${Object.keys(c.headers).join(", ")}`);
    if (preserved.headers?.length) lines.push(`Kept from the existing entry (values unchanged): ${preserved.headers.join(", ")}`);
  } else {
    lines.push(`Command: ${[c.command ?? "", ...(c.args ?? [])].join(" ")}`);
    if (c.cwd) lines.push(`Directory: ${c.cwd}`);
  }
  if (c.env && Object.keys(c.env).length) lines.push(`Environment variables: ${Object.keys(c.env).join(", ")}`);
  if (!c.url && preserved.env?.length) lines.push(`Kept from the existing entry (values unchanged): ${preserved.env.join(", ")}`);
  return lines.join("\n");
}

// ---- the editor form's line formats ----

export function splitWords(line: string): string[] {
  const words: string[] = [];
  const re = /"([^"]*)"|'([^']*)'|(\S+)/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(line))) words.push(m[1] ?? m[2] ?? m[3]);
  return words;
}

export function parseCommandOrAddress(line: string): Pick<McpServerConfig, "command" | "args" | "url"> {
  const trimmed = line.trim();
  if (/^https?:\/\//.test(trimmed)) return { url: trimmed };
  const [command, ...args] = splitWords(trimmed);
  return { command, args };
}

export function parseEnvLines(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const at = line.indexOf("=");
    if (at <= 0) continue;
    out[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  return out;
}

export function parseHeaderLines(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    const cut = [line.indexOf(":"), line.indexOf("=")].filter((i) => i > 0);
    if (cut.length === 0) continue;
    const at = Math.min(...cut);
    out[line.slice(0, at).trim()] = line.slice(at + 1).trim();
  }
  return out;
}

export function formatCommandLine(c: McpServerConfig): string {
  if (c.url) return c.url;
  return [c.command ?? "", ...(c.args ?? []).map((a) => (/\s/.test(a) ? `"${a}"` : a))].join(" ").trim();
}
