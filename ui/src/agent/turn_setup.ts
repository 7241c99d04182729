// What a top-level turn loads before its first model request, and the system message built
// from it: the MCP catalogue (the MCP tools are offered only while a server is configured;
// the servers the model may see and their states go into the prompt), the project rules of
// the workspace, and the machine facts.
import { currentLanguage } from "../i18n";
import { currentFormFactor } from "../platform/capabilities";
import { workspaceListDir, workspaceReadText } from "../platform/native";
import type { PreparedTurn, TurnPreparationInput } from "./loop/types";
import { usableServers, visibleServers, type McpServer, type McpService } from "./mcp";
import {
  buildSystemPrompt,
  loadMachineText,
  readProjectRules,
  systemMessageText,
  type McpServerState,
  type RulesFiles,
  type Surface,
  type UiLanguage,
  type WorkspaceFacts,
} from "./prompt";
import { loadSkillIndex, type SkillIndexSources } from "./prompt/skill_index";
import { skillsToList } from "./prompt/skills";
import { skillsManager } from "./skills/manager";
import { projectSkills } from "./skills/project_shared";
import type { WorkspaceSecurity } from "./workspaces/types";

// Offered only while at least one server is configured; `mcp_manage` always, so that the
// agent can add the first one.
export const MCP_SERVER_TOOLS = ["get_mcp_tools", "call_mcp_tool"] as const;
export const MCP_MANAGE_TOOL = "mcp_manage";

export interface TurnWorkspace {
  // The workspace's id, which keys its project-skill switches.
  id?: string;
  name: string;
  roots: ReadonlyArray<{ path: string; name?: string }>;
  security?: WorkspaceSecurity;
}

export interface TurnSetupDeps {
  mcp: McpService;
  workspace: TurnWorkspace | null;
  surface?: Surface;
  uiLanguage?: () => UiLanguage;
  // Whether the kernel confines shell commands on this machine, asked at every turn (the
  // capabilities may be refreshed after start-up).
  sandboxEnforced: () => boolean;
  machineText?: (workspace: WorkspaceFacts | null) => Promise<string | null>;
  rulesFiles?: RulesFiles;
  now?: () => Date;
  timeZone?: string | null;
  // Where the skills index comes from; absent: the application's skills manager and project skills.
  skills?: SkillIndexSources;
}

export const appSkillSources: SkillIndexSources = {
  installed: async () => {
    const manager = skillsManager();
    await manager.loadInstalledSkills();
    return manager.listEnabledPackages();
  },
  project: async (key, roots) => (await projectSkills().scan(key, roots)).skills,
};

export const nativeRulesFiles: RulesFiles = {
  readText: (path, maxBytes) => workspaceReadText(path, maxBytes),
  listDir: async (path) => {
    const listed = await workspaceListDir(path, undefined, true);
    if (!Array.isArray(listed)) return [];
    return listed.flatMap((e) => (e && typeof e.name === "string" ? [{ name: e.name as string, isDir: e.isDir === true }] : []));
  },
};

function defaultSurface(): Surface {
  return currentFormFactor() === "phone" ? "mobile" : "desktop";
}

// A server as the prompt lists it: its state and the names of the tools the model may use.
function promptServer(server: McpServer): McpServerState {
  return { name: server.name, state: server.state, tools: server.tools.map((t) => t.name), detail: server.detail };
}

// The servers the model sees in this conversation: usable ones, less manual-only servers it
// did not pick, less hidden tools.
export function promptMcpServers(servers: readonly McpServer[], mcp: McpService, picked: readonly string[]): McpServerState[] {
  return visibleServers(usableServers(servers), mcp.prefs, picked).map(promptServer);
}

async function mcpState(deps: TurnSetupDeps, input: TurnPreparationInput): Promise<{ tools: string[]; servers: McpServerState[] | null }> {
  const tools = [...input.tools];
  if (!tools.includes(MCP_MANAGE_TOOL)) return { tools, servers: null };
  const roots = deps.workspace?.roots.map((r) => r.path) ?? [];
  await deps.mcp.prefs.load();
  const catalog = await deps.mcp.catalogSafe(roots, true);
  if (catalog.servers.length === 0) {
    return { tools: tools.filter((name) => !(MCP_SERVER_TOOLS as readonly string[]).includes(name)), servers: null };
  }
  return { tools, servers: promptMcpServers(catalog.servers, deps.mcp, input.explicitMcpServers) };
}

async function skillIndex(deps: TurnSetupDeps) {
  const ws = deps.workspace;
  const roots = ws?.roots.map((r) => r.path) ?? [];
  const all = await loadSkillIndex(deps.skills ?? appSkillSources, ws ? { key: ws.id ?? ws.name, roots } : null);
  return skillsToList(all, { roots });
}

async function rulesText(deps: TurnSetupDeps): Promise<string> {
  if (!deps.workspace || deps.workspace.roots.length === 0) return "";
  try {
    return (await readProjectRules(deps.workspace.roots, deps.rulesFiles ?? nativeRulesFiles)).text;
  } catch {
    return "";
  }
}

export function turnPreparation(deps: TurnSetupDeps): (input: TurnPreparationInput) => Promise<PreparedTurn> {
  return async (input) => {
    const facts: WorkspaceFacts | null = deps.workspace ? { name: deps.workspace.name, roots: deps.workspace.roots } : null;
    const wantsMachine = input.tools.includes("run_shell");
    const [mcp, rules, machineText, skills] = await Promise.all([
      mcpState(deps, input),
      rulesText(deps),
      wantsMachine ? (deps.machineText ?? loadMachineText)(facts) : Promise.resolve(null),
      skillIndex(deps),
    ]);
    const security = deps.workspace?.security;
    return {
      tools: mcp.tools,
      system: (sessionStartContext) => {
        const parts = buildSystemPrompt({
          systemPrompt: input.agentPrompt,
          skills,
          tools: mcp.tools,
          machineText,
          rulesText: rules,
          options: {
            sandbox: { mode: security?.sandbox.mode ?? "workspace", approval: security?.approvalMode ?? "ask", enforced: deps.sandboxEnforced() },
            surface: deps.surface ?? defaultSurface(),
            mcpServers: mcp.servers,
            now: deps.now?.() ?? new Date(),
            timeZone: deps.timeZone ?? null,
            uiLanguage: deps.uiLanguage?.() ?? currentLanguage(),
            sessionStartContext: sessionStartContext || null,
          },
        });
        return { text: systemMessageText(parts), staticLength: parts.staticText.length };
      },
    };
  };
}
