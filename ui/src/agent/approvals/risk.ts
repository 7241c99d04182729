// The risk vocabulary, the decision table and the kinds of non-shell actions with their levels.
export const RISK_LEVELS = ["read", "write", "escalated", "critical"] as const;
export type RiskLevel = (typeof RISK_LEVELS)[number];

export const APPROVAL_MODES = ["ask", "auto", "full"] as const;
export type ApprovalMode = (typeof APPROVAL_MODES)[number];

export type Gate = "run" | "review" | "ask";

// The words the model and the shell card use for each level.
export const RISK_WORDS: Readonly<Record<RiskLevel, string>> = {
  read: "read-only",
  write: "writes inside the workspace",
  escalated: "leaves the sandbox",
  critical: "critical",
};

// An unknown level is treated as the most dangerous one: nothing not understood runs freely.
export function riskRank(level: string): number {
  const at = (RISK_LEVELS as readonly string[]).indexOf(level);
  return at < 0 ? RISK_LEVELS.length - 1 : at;
}

export function riskAtLeast(level: string, floor: RiskLevel): boolean {
  return riskRank(level) >= riskRank(floor);
}

export function asRiskLevel(level: unknown): RiskLevel {
  return RISK_LEVELS[riskRank(typeof level === "string" ? level : "")];
}

// Unknown or unreadable modes count as the most careful one.
export function asApprovalMode(mode: unknown): ApprovalMode {
  return typeof mode === "string" && (APPROVAL_MODES as readonly string[]).includes(mode) ? (mode as ApprovalMode) : "ask";
}

export function gateFor(risk: string, mode: unknown): Gate {
  const m = asApprovalMode(mode);
  if (!riskAtLeast(risk, "escalated") || m === "full") return "run";
  return m === "auto" ? "review" : "ask";
}

export type ActionLevel = "workflow" | "escalated" | "critical";

export interface ActionKindInfo {
  level: ActionLevel;
  reason: string;
}

const WORKFLOW: ActionKindInfo = { level: "workflow", reason: "" };

export const ACTION_KINDS: Readonly<Record<string, ActionKindInfo>> = {
  gateway_config: WORKFLOW,
  plan_review: WORKFLOW,
  gui_pause: WORKFLOW,
  human_help: WORKFLOW,
  browser_attach: WORKFLOW,
  browser_import: WORKFLOW,
  gui_type_upgrade: { level: "escalated", reason: "Lets the agent type into a terminal or IDE for this conversation; typing there is equivalent to running shell commands" },
  gui_danger: { level: "escalated", reason: "Clicks a destructive or payment control (delete / reset / pay / transfer), or types into a password field, in a desktop app" },
  gui_screen: { level: "escalated", reason: "Captures the whole screen, which can include windows of apps the user did not grant" },
  install_skill: { level: "escalated", reason: "Installs a skill (a persistent prompt package) outside the workspace; it changes how future turns behave" },
  mcp_config: { level: "escalated", reason: "Adds or changes an MCP server entry; the server is a long-lived process that runs outside the sandbox" },
  workspace: { level: "escalated", reason: "Creates or removes a workspace; workspaces are the sandbox's writable roots" },
  computer: { level: "escalated", reason: "Requests control of desktop applications through the accessibility API; GUI actions are not sandboxed" },
  browser_local: { level: "escalated", reason: "Opens an address on this computer or the local network in the browser the agent drives; local services answer it with no sign-in" },
  launch_app: { level: "escalated", reason: "Launches a desktop application; the new process is not bound by the sandbox" },
  mcp: { level: "escalated", reason: "Calls a tool on an external MCP server; its effects are decided by that server, not by this client" },
  schedule: { level: "escalated", reason: "Schedules a prompt that later runs on its own as unattended, billed agent turns with this conversation's tools" },
  file_write: { level: "escalated", reason: "The sandbox for this workspace is read-only; this call writes a file inside it" },
  file_read: { level: "escalated", reason: "Reads a file outside the folders this workspace's sandbox lets the agent read" },
  credential_read: { level: "critical", reason: "Reads a file that holds credentials (keys, passwords, tokens)" },
  open_path: { level: "escalated", reason: "Opens a file outside the workspace with the desktop's default application" },
  api_key: { level: "critical", reason: "Creates or deletes an account API key (credential material; deleting cuts off integrations)" },
  login_session: { level: "critical", reason: "Signs devices out of the user's GPT-VEK account (ends their sessions and saved sign-ins; they must sign in again)" },
  agent: { level: "critical", reason: "Deletes a user-authored agent preset; there is no recycle bin" },
  hooks: { level: "critical", reason: "Creates, changes or removes a hook: code that runs automatically on future events" },
};

// A kind this table does not know is handled like the most dangerous one.
export function actionKindInfo(kind: string): ActionKindInfo {
  return Object.prototype.hasOwnProperty.call(ACTION_KINDS, kind) ? ACTION_KINDS[kind] : { level: "critical", reason: "" };
}

// Kinds that may be remembered for a session, and the ones that may be remembered always.
export const SESSION_REMEMBERABLE: ReadonlySet<string> = new Set(["computer", "gui_screen", "launch_app", "mcp", "file_write"]);
export const ALWAYS_REMEMBERABLE: ReadonlySet<string> = new Set(["computer", "launch_app", "mcp"]);
