// The tool groups the user switches on and off: "base" groups are always on, "builtin" ones
// can be switched off. Each names the skill manual that documents it and what the machine
// must offer for it to be usable.
import { t } from "../../i18n";

export type GroupCategory = "base" | "builtin";

// What the backend's configuration says about switchable features.
export interface ServerSwitches {
  gatewaysEnabled?: boolean;
}

export interface ToolGroup {
  id: string;
  category: GroupCategory;
  skillId?: string;
  needsDesktopExec: boolean;
  requiresCapabilities: readonly string[];
  serverSwitch?: (server: ServerSwitches) => boolean;
}

const group = (
  id: string,
  category: GroupCategory,
  skillId: string | undefined,
  needsDesktopExec = false,
  requiresCapabilities: readonly string[] = [],
): ToolGroup => ({ id, category, skillId, needsDesktopExec, requiresCapabilities });

export const TOOL_GROUPS: readonly ToolGroup[] = [
  group("fs", "base", "workspace-fs"),
  group("shell", "base", "run-shell", true),
  group("meta", "base", undefined),
  group("memory", "base", undefined),
  group("web", "builtin", "web-research"),
  group("browser", "builtin", "browser-use", true, ["hasDisplay"]),
  group("lsp", "builtin", "lsp-setup", true),
  group("background", "builtin", "scheduler", true),
  group("vek", "builtin", "vek-platform"),
  group("session", "builtin", "session-organizer"),
  group("workspace", "builtin", "workspace-manager", true),
  group("agent", "builtin", "agent-manager"),
  group("skill-author", "builtin", "skill-creator", true),
  group("hooks", "builtin", "hook-manager", true),
  group("computer", "builtin", "computer-use", true, ["hasDisplay"]),
  group("open", "builtin", undefined, true, ["canRevealInFileManager"]),
  group("image", "builtin", "image-gen"),
  group("video", "builtin", "video-gen"),
  group("mcp", "builtin", "mcp-setup", true),
  group("client", "builtin", "client-basics"),
  { ...group("gateway", "builtin", undefined), serverSwitch: (server) => server.gatewaysEnabled === true },
  group("visualize", "builtin", "visualize"),
  group("board", "builtin", "workspace-board", true),
];

const BY_ID = new Map(TOOL_GROUPS.map((g) => [g.id, g]));

export function toolGroup(id: string): ToolGroup | undefined {
  return BY_ID.get(id);
}

export function isBaseGroup(id: string): boolean {
  return BY_ID.get(id)?.category === "base";
}

// The locale key segment of a group (keys cannot carry the hyphen of "skill-author").
export function groupKeySegment(id: string): string {
  return id.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());
}

export function groupText(id: string, part: "label" | "summary" | "offHint"): string {
  return t(`tools:group.${groupKeySegment(id)}.${part}`);
}

export function groupForSkill(skillId: string): ToolGroup | undefined {
  return TOOL_GROUPS.find((g) => g.skillId === skillId);
}

// The backend switched off the group this skill documents, so the skill is not offered either.
export function skillSwitchedOffByBackend(skillId: string, server: ServerSwitches): boolean {
  const g = groupForSkill(skillId);
  return !!g?.serverSwitch && !g.serverSwitch(server);
}
