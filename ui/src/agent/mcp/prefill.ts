// The one-shot hand-off of a server configuration to the MCP editor, from another screen (a
// shared server opened from a link). Only the names of environment variables and headers
// travel, each with an empty value for the user to fill in; the editor takes the hand-off
// once and it is cleared right after.
import { reduceConfig, type McpServerConfig } from "./config";

export interface McpPrefill {
  name: string;
  config: McpServerConfig;
}

let pending: McpPrefill | null = null;

const blank = (keys: readonly string[]): Record<string, string> => Object.fromEntries(keys.map((k) => [k, ""]));

// Replaces any earlier hand-off that was not taken.
export function handMcpPrefill(name: string, config: McpServerConfig): void {
  const clean = reduceConfig({ ...config, env: undefined, headers: undefined });
  const env = Object.keys(config.env ?? {});
  const headers = Object.keys(config.headers ?? {});
  if (env.length > 0) clean.env = blank(env);
  if (headers.length > 0) clean.headers = blank(headers);
  pending = { name: name.trim(), config: clean };
}

export function takeMcpPrefill(): McpPrefill | null {
  const taken = pending;
  pending = null;
  return taken;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

// A shared server's payload (`v` 1: `name`, `transport`, `url` or `command` and `args`,
// `env_keys`, `header_keys`) as a hand-off; null when it is not one.
export function prefillFromShare(payload: unknown): McpPrefill | null {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) return null;
  const p = payload as Record<string, unknown>;
  const name = typeof p.name === "string" ? p.name.trim() : "";
  if (p.v !== 1 || !name) return null;
  const blanks = (keys: string[]) => (keys.length ? blank(keys) : undefined);
  if (p.transport === "http") {
    const url = typeof p.url === "string" ? p.url.trim() : "";
    return url ? { name, config: reduceConfig({ url, headers: blanks(texts(p.header_keys)) }) } : null;
  }
  const command = typeof p.command === "string" ? p.command.trim() : "";
  if (!command) return null;
  return { name, config: reduceConfig({ command, args: Array.isArray(p.args) ? p.args.filter((a): a is string => typeof a === "string") : undefined, env: blanks(texts(p.env_keys)) }) };
}
