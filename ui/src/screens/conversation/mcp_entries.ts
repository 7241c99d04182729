// The MCP servers the composer offers to pick for a message (sent as "Use the MCP server "…"
// to:", which lets a manual-only server join the conversation): the configured servers of the
// conversation's workspace that are not switched off, read from the catalogue without
// starting anything.
import { useEffect, useState, useSyncExternalStore } from "react";
import { mcpService, type McpPrefs, type McpServer, type McpService } from "../../agent/mcp";
import { sessionBinding } from "../../agent/workspaces/shared";
import type { ManualEntry } from "../../composer";

export function mcpManualEntries(servers: readonly McpServer[], prefs: McpPrefs): ManualEntry[] {
  return servers
    .filter((s) => s.state !== "disabled" && s.state !== "unsupported")
    .map((s) => ({ id: s.name, title: s.name, kind: "mcp" as const, manualOnly: prefs.manual.includes(s.name) }));
}

export interface McpEntrySource {
  service: McpService;
  // The roots of the conversation's workspace, primary first; empty without one.
  roots(conversationId: string): Promise<string[]>;
}

const appSource = (): McpEntrySource => ({
  service: mcpService(),
  roots: async (id) => (await sessionBinding().resolveSessionWorkspace(id).catch(() => undefined))?.roots.map((r) => r.path) ?? [],
});

export function useMcpManualEntries(conversationId: string, source: McpEntrySource = appSource()): ManualEntry[] {
  const { service } = source;
  const prefs = useSyncExternalStore(
    (fn) => service.prefs.subscribe(fn),
    () => service.prefs.snapshot(),
  );
  const [servers, setServers] = useState<McpServer[]>([]);
  useEffect(() => {
    let live = true;
    void (async () => {
      const roots = await source.roots(conversationId);
      await service.prefs.load();
      const catalog = await service.catalogSafe(roots, false);
      if (live) setServers(catalog.servers);
    })();
    return () => {
      live = false;
    };
    // The source object is rebuilt on every render; its service and the conversation decide.
  }, [conversationId, service, prefs]);
  return mcpManualEntries(servers, prefs);
}
