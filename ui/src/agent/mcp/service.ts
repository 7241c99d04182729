// The MCP store's native side: the policy sent with every request, the catalogue (and its
// safe variant that answers the empty catalogue on any failure), tool calls with a stop
// signal, logs and restarts, and the filters that decide what the model sees.
import { call as nativeCall, callCancellable, type CallFn } from "../../platform/native_call";
import { platform } from "../../platform/adapter";
import { currentFormFactor } from "../../platform/capabilities";
import { hasNativeAccess } from "../../platform/native";
import { kvPrefsSource, localPrefsSource, McpPrefsStore } from "./prefs";

export type McpState = "ready" | "starting" | "needs_approval" | "disabled" | "error" | "unsupported";

export interface McpTool {
  name: string;
  description: string;
  inputSchema: unknown;
}

export interface McpServer {
  name: string;
  source: "global" | "project" | "cursor";
  transport: "stdio" | "http";
  fingerprint: string;
  state: McpState;
  detail: string | null;
  command: string | null;
  args: string[];
  cwd: string | null;
  envKeys: string[];
  url: string | null;
  headerKeys: string[];
  tools: McpTool[];
}

export interface McpCatalog {
  servers: McpServer[];
  configPaths: Array<{ kind: string; path: string; exists: boolean }>;
}

export const EMPTY_CATALOG: McpCatalog = { servers: [], configPaths: [] };

export interface McpPolicy {
  workspace?: string;
  workspaceRoots?: string[];
  trusted: string[];
  disabled: string[];
  connect: boolean;
}

export interface McpServiceDeps {
  prefs: McpPrefsStore;
  call?: CallFn;
  // Calls with a stop signal (a cancel id and native_cancel on abort).
  cancellable?: typeof callCancellable;
  // False on a phone or in a plain browser: the catalogue and logs are then empty.
  available?: () => boolean;
}

export class McpService {
  constructor(private deps: McpServiceDeps) {}

  get prefs(): McpPrefsStore {
    return this.deps.prefs;
  }

  private get call(): CallFn {
    return this.deps.call ?? nativeCall;
  }

  private available(): boolean {
    return this.deps.available ? this.deps.available() : true;
  }

  async policy(roots: readonly string[], connect: boolean): Promise<McpPolicy> {
    await this.deps.prefs.load();
    const prefs = this.deps.prefs.snapshot();
    const p: McpPolicy = { trusted: prefs.trusted, disabled: prefs.disabled, connect };
    if (roots.length > 0) p.workspace = roots[0];
    if (roots.length > 1) p.workspaceRoots = [...roots];
    return p;
  }

  async catalog(roots: readonly string[], connect: boolean): Promise<McpCatalog> {
    if (!this.available()) return EMPTY_CATALOG;
    return this.call<McpCatalog>("mcp_catalog", { policy: await this.policy(roots, connect) });
  }

  async catalogSafe(roots: readonly string[], connect: boolean): Promise<McpCatalog> {
    try {
      return await this.catalog(roots, connect);
    } catch {
      return EMPTY_CATALOG;
    }
  }

  warmUp(roots: readonly string[]): void {
    void this.catalogSafe(roots, true);
  }

  async callTool(roots: readonly string[], server: string, tool: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown> {
    const policy = await this.policy(roots, true);
    const run = this.deps.cancellable ?? ((command, a, o) => (this.deps.call ? this.deps.call(command, a) : callCancellable(command, a, o)));
    return run("mcp_call", { policy, server, tool, args }, { signal });
  }

  async logs(server: string): Promise<string[]> {
    if (!this.available()) return [];
    try {
      const lines = await this.call<unknown>("mcp_logs", { server });
      return Array.isArray(lines) ? lines.filter((l): l is string => typeof l === "string") : [];
    } catch {
      return [];
    }
  }

  async restart(server: string): Promise<void> {
    await this.call("mcp_restart", { server });
  }
}

// Servers that can serve: not unsupported or disabled, and not ready with no tools.
export function usableServers(servers: readonly McpServer[]): McpServer[] {
  return servers.filter((s) => s.state !== "unsupported" && s.state !== "disabled" && !(s.state === "ready" && s.tools.length === 0));
}

// What the model sees: manual-only servers only when the conversation picked them, and no
// hidden tools.
export function visibleServers(servers: readonly McpServer[], prefs: McpPrefsStore, picked: readonly string[] = []): McpServer[] {
  return servers
    .filter((s) => !prefs.serverManualOnly(s.name) || picked.includes(s.name))
    .map((s) => ({ ...s, tools: s.tools.filter((t) => prefs.toolEnabled(s.name, t.name)) }));
}

let shared: McpService | null = null;

// The application's one service over the shared preference store.
export function mcpService(): McpService {
  if (!shared) {
    const source = platform().kind === "native" ? kvPrefsSource() : localPrefsSource();
    shared = new McpService({ prefs: new McpPrefsStore(source), available: () => hasNativeAccess() && currentFormFactor() !== "phone" });
  }
  return shared;
}

export function setMcpService(service: McpService | null): void {
  shared = service;
}
