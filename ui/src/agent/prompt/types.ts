// The inputs of the system prompt: what the turn loop knows about the agent, its tools, the
// machine, the workspace's sandbox and approval settings, skills, rules and MCP servers.

export type Surface = "desktop" | "mobile" | "server";
export type SandboxMode = "readOnly" | "workspace" | "full";
export type ApprovalMode = "ask" | "auto" | "full";
export type UiLanguage = "en-US" | "zh-CN";

export interface PromptSandbox {
  mode: SandboxMode;
  approval: ApprovalMode;
  // Whether the platform enforces a kernel sandbox for shell commands.
  enforced: boolean;
}

export interface PromptSkill {
  id: string;
  title?: string | null;
  description?: string | null;
  whenToUse?: string | null;
  // Absolute path of the skill's SKILL.md.
  manualPath?: string | null;
  // Glob patterns; when given, the skill is listed only for a matching attached path.
  paths?: readonly string[] | null;
  enabled?: boolean;
  manualOnly?: boolean;
}

export type McpServerStatus = "ready" | "starting" | "needs_approval" | "error" | (string & {});

export interface McpServerState {
  name: string;
  state: McpServerStatus;
  tools?: readonly string[];
  detail?: string | null;
}

export interface SystemPromptOptions {
  sandbox: PromptSandbox;
  surface: Surface;
  // Only when MCP tools are offered and servers are configured.
  mcpServers?: readonly McpServerState[] | null;
  now: Date;
  // IANA name; absent: the local zone of this runtime.
  timeZone?: string | null;
  uiLanguage: UiLanguage;
  // SessionStart hook context, added to the dynamic text.
  sessionStartContext?: string | null;
}

export interface SystemPromptInput {
  // The agent's own prompt; may be empty.
  systemPrompt: string;
  skills: readonly PromptSkill[];
  tools: readonly string[];
  // The machine environment text, or null when the machine facts are unavailable.
  machineText: string | null;
  rulesText: string;
  options: SystemPromptOptions;
}

export interface SystemPromptParts {
  staticText: string;
  dynamicText: string;
}
