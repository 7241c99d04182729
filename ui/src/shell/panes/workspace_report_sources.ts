// Where the workspace inspector reads from in this application: the workspace store, the folder
// check, the project rules reader, the skills, the MCP listing without connecting, the hooks
// files, the language servers and the conversation list.
import { hooksEngine } from "../../agent/hooks/shared";
import { mcpService } from "../../agent/mcp/service";
import { readProjectRules } from "../../agent/prompt/project_rules";
import { conversationService } from "../../agent/repo/shared";
import { skillsManager } from "../../agent/skills/manager";
import { projectSkills } from "../../agent/skills/project_shared";
import { workspaceStore } from "../../agent/workspaces/shared";
import { capabilities } from "../../platform/capabilities";
import { browseDirs, lspServers, nativeCommand } from "../../platform/native";
import type { ReportSources } from "./workspace_report";

const str = (v: unknown) => (typeof v === "string" ? v : "");

export const appReportSources: ReportSources = {
  workspaces: () => workspaceStore().load(),
  effectiveSecurity: (id) => workspaceStore().effectiveSecurityOf(id),
  sandboxEnforced: () => capabilities().shellSandboxEnforced,
  browse: (path) => browseDirs(path, false, 1),
  rules: async (roots) => {
    const rules = await readProjectRules(roots, {
      readText: (path, maxBytes) => nativeCommand("workspace_read_text", { path, maxBytes }) as Promise<string>,
      listDir: async (path) => ((await nativeCommand("workspace_list_dir", { path, missingOk: true })) as Array<{ name: string; isDir: boolean }>) ?? [],
    });
    return { files: rules.files.map((f) => ({ path: f.path, root: f.root, chars: f.chars, truncated: f.truncated })), skipped: rules.skipped };
  },
  refreshSkills: async () => {
    await skillsManager().reloadInstalledSkills();
    projectSkills().invalidate();
  },
  projectSkills: (id, roots) => projectSkills().scan(id, roots),
  installedEnabled: async () => (await skillsManager().loadInstalledSkills()).skills.filter((s) => s.enabled).length,
  mcpServers: async (ws) => {
    const catalog = await mcpService().catalog(ws.roots.map((r) => r.path), false);
    return catalog.servers.map((s) => ({ name: s.name, source: s.source, state: String(s.state), toolCount: s.tools.length, detail: s.detail ?? undefined }));
  },
  mcpNames: async (root) => (await mcpService().catalog([root], false)).servers.filter((s) => s.source !== "global").map((s) => s.name),
  hooks: async (roots) =>
    (await hooksEngine().loadAll(roots)).map((f) => ({
      source: f.source === "user" ? "user" : "project",
      root: f.root,
      path: f.path,
      hooks: f.hooks.map((h) => ({ event: String(h.event) })),
      warnings: f.warnings,
    })),
  canRunShell: () => capabilities().canRunShell,
  lspServers: async (root) =>
    (await lspServers(root))
      .map((raw) => (raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {}))
      .filter((s) => s.available === true || (str(s.status) !== "" && str(s.status) !== "idle"))
      .map((s) => ({ name: str(s.name), root, status: str(s.status), lastError: str(s.lastError) || null })),
  sessions: async (id) => {
    const rows = conversationService().snapshot().filter((r) => r.workspaceId === id);
    return { total: rows.length, running: rows.filter((r) => r.lastRunStatus === "running").length };
  },
  now: () => Date.now(),
};
