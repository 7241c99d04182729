// The user's MCP decisions: trusted configuration fingerprints, servers switched off, servers
// offered only when picked in the composer, and hidden tools. Kept in "mcp-prefs.json" (in a
// plain browser under one local-storage key), loaded once and shared; every change writes all
// four keys and tells the listeners.
import { platform } from "../../platform/adapter";
import type { PlatformAdapter } from "../../platform/types";

export const MCP_PREFS_FILE = "mcp-prefs.json";
export const MCP_PREFS_LOCAL_KEY = "vek-agent.mcp-prefs";

export interface McpPrefs {
  trusted: string[];
  disabled: string[];
  disabledTools: Record<string, string[]>;
  manual: string[];
}

export interface McpPrefsSource {
  read(): Promise<Partial<Record<keyof McpPrefs, unknown>>>;
  write(prefs: McpPrefs): Promise<void>;
}

export const EMPTY_PREFS: McpPrefs = { trusted: [], disabled: [], disabledTools: {}, manual: [] };

// De-duplicated, without empty entries, sorted.
function cleanList(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return [...new Set(v.filter((x): x is string => typeof x === "string" && x !== ""))].sort();
}

export function normalisePrefs(raw: Partial<Record<keyof McpPrefs, unknown>>): McpPrefs {
  const tools: Record<string, string[]> = {};
  const rawTools = raw.disabledTools;
  if (rawTools && typeof rawTools === "object" && !Array.isArray(rawTools)) {
    for (const [server, list] of Object.entries(rawTools as Record<string, unknown>)) {
      const clean = cleanList(list);
      if (server && clean.length > 0) tools[server] = clean;
    }
  }
  return { trusted: cleanList(raw.trusted), disabled: cleanList(raw.disabled), disabledTools: tools, manual: cleanList(raw.manual) };
}

export function kvPrefsSource(adapter: Pick<PlatformAdapter, "kv"> = platform()): McpPrefsSource {
  const open = () => adapter.kv.load(MCP_PREFS_FILE, { autoSave: false });
  return {
    read: async () => {
      const doc = await open();
      return { trusted: await doc.get("trusted"), disabled: await doc.get("disabled"), disabledTools: await doc.get("disabledTools"), manual: await doc.get("manual") };
    },
    write: async (prefs) => {
      const doc = await open();
      for (const [k, v] of Object.entries(prefs)) await doc.set(k, v);
      await doc.save();
    },
  };
}

export function localPrefsSource(storage: Pick<Storage, "getItem" | "setItem"> | null = typeof localStorage === "undefined" ? null : localStorage): McpPrefsSource {
  return {
    read: async () => {
      try {
        return JSON.parse(storage?.getItem(MCP_PREFS_LOCAL_KEY) ?? "{}") ?? {};
      } catch {
        return {};
      }
    },
    write: async (prefs) => storage?.setItem(MCP_PREFS_LOCAL_KEY, JSON.stringify(prefs)),
  };
}

export function memoryPrefsSource(initial: Partial<McpPrefs> = {}): McpPrefsSource & { saved: () => McpPrefs } {
  let stored: McpPrefs = normalisePrefs(initial);
  return { read: async () => stored, write: async (p) => void (stored = normalisePrefs(p)), saved: () => stored };
}

export class McpPrefsStore {
  private prefs: McpPrefs = EMPTY_PREFS;
  private loading: Promise<McpPrefs> | null = null;
  private listeners = new Set<(p: McpPrefs) => void>();

  constructor(private source: McpPrefsSource) {}

  load(): Promise<McpPrefs> {
    if (!this.loading) {
      this.loading = this.source.read().then(
        (raw) => (this.prefs = normalisePrefs(raw)),
        () => this.prefs,
      );
    }
    return this.loading;
  }

  snapshot(): McpPrefs {
    return this.prefs;
  }

  subscribe(fn: (p: McpPrefs) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  serverEnabled(name: string): boolean {
    return !this.prefs.disabled.includes(name);
  }
  serverManualOnly(name: string): boolean {
    return this.prefs.manual.includes(name);
  }
  toolEnabled(server: string, tool: string): boolean {
    return !(this.prefs.disabledTools[server] ?? []).includes(tool);
  }
  hiddenTools(server: string): string[] {
    return this.prefs.disabledTools[server] ?? [];
  }

  trustFingerprint(fp: string) {
    return this.change((p) => ({ ...p, trusted: [...p.trusted, fp] }));
  }
  revokeFingerprint(fp: string) {
    return this.change((p) => ({ ...p, trusted: p.trusted.filter((x) => x !== fp) }));
  }
  setServerEnabled(name: string, on: boolean) {
    return this.change((p) => ({ ...p, disabled: on ? p.disabled.filter((x) => x !== name) : [...p.disabled, name] }));
  }
  setServerManualOnly(name: string, on: boolean) {
    return this.change((p) => ({ ...p, manual: on ? [...p.manual, name] : p.manual.filter((x) => x !== name) }));
  }
  setMcpToolEnabled(server: string, tool: string, on: boolean) {
    return this.setAllMcpToolsEnabled(server, [tool], on);
  }
  setAllMcpToolsEnabled(server: string, tools: readonly string[], on: boolean) {
    return this.change((p) => {
      const now = p.disabledTools[server] ?? [];
      const next = on ? now.filter((x) => !tools.includes(x)) : [...now, ...tools];
      return { ...p, disabledTools: { ...p.disabledTools, [server]: next } };
    });
  }

  private async change(fn: (p: McpPrefs) => McpPrefs): Promise<void> {
    await this.load();
    this.prefs = normalisePrefs(fn(this.prefs));
    for (const l of this.listeners) l(this.prefs);
    // A failed write is ignored: memory already holds the change.
    await this.source.write(this.prefs).catch(() => {});
  }
}
