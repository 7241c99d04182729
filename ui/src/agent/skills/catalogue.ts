// Ids of the skills that ship with the interface, and of retired ones whose leftover folders
// are cleaned up; an imported skill may take neither.
export const BUNDLED_SKILL_IDS = [
  "vek-agent-guide", "workspace-fs", "mcp-setup", "lsp-setup", "run-shell", "web-research", "browser-use",
  "computer-use", "image-gen", "video-gen", "skill-creator", "hook-manager", "client-basics", "visualize",
  "workspace-board", "vek-platform", "scheduler", "session-organizer", "workspace-manager", "agent-manager",
  "gptvek-api",
] as const;

export const RETIRED_SKILL_IDS = ["open-path", "export-pdf", "clipboard", "gateway-setup", "newapi-user", "account-checkup"] as const;

export const isBundledSkillId = (id: string) => (BUNDLED_SKILL_IDS as readonly string[]).includes(id);
export const isRetiredSkillId = (id: string) => (RETIRED_SKILL_IDS as readonly string[]).includes(id);
