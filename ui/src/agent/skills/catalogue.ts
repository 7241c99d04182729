// The skills that ship with the interface, and retired ids whose leftover folders are cleaned
// up; an imported skill may take neither. Each built-in skill is rendered to a SKILL.md (and its
// reference files) in the user's language and written to the skills folder.
import { t } from "../../i18n";
import { BUNDLED_INSTRUCTIONS, BUNDLED_REFERENCES } from "./bundled_texts";
import { writeSkillMd, type SkillFrontmatter } from "./skill_md";

export interface BundledSkill {
  id: string;
  tools: readonly string[];
  permissions: readonly string[];
  references: readonly string[];
  description: string;
  whenToUse: string;
}

const entry = (
  id: string,
  tools: string,
  permissions: string,
  references: string,
  description: string,
  whenToUse: string,
): BundledSkill => ({
  id,
  tools: tools ? tools.split(" ") : [],
  permissions: permissions ? permissions.split(" ") : [],
  references: references ? references.split(" ") : [],
  description,
  whenToUse,
});

export const BUNDLED_SKILLS: readonly BundledSkill[] = [
  entry("vek-agent-guide", "", "", "cli-server remote-control ui-map third-party-gateways",
    "How Vek Agent is installed, laid out and used",
    "The user asks how the application works, where a setting is, or how to connect other devices or providers"),
  entry("workspace-fs", "read_file write_file edit grep glob list_dir", "fs_read fs_write", "",
    "Finding, reading and editing files in the workspace",
    "Any task that looks at or changes files in the workspace"),
  entry("mcp-setup", "mcp_manage get_mcp_tools call_mcp_tool", "fs_write", "",
    "Adding, configuring and troubleshooting MCP servers",
    "The user wants tools from an MCP server, or an MCP server fails"),
  entry("lsp-setup", "lsp", "fs_read", "",
    "Asking language servers about code and installing missing ones",
    "Navigating definitions and references, or checking code for errors"),
  entry("run-shell", "run_shell", "shell_read shell_write", "",
    "Running shell commands safely in the workspace",
    "A task needs a command: building, testing, inspecting the system"),
  entry("web-research", "search_web open_url repo_clone", "network", "",
    "Researching on the web with reliable sources first",
    "A question needs current or external information"),
  entry("browser-use", "browser_use", "browser_use", "escape-hatch-and-pitfalls",
    "Driving a browser: pages, forms and logins",
    "A task needs a web page to be used rather than only read"),
  entry("computer-use", "computer_use", "computer_use", "screenshots per-app-limits stuck-and-alternatives",
    "Operating desktop applications with keyboard and pointer",
    "A task needs a desktop application that has no other interface"),
  entry("image-gen", "generate_image", "network fs_write", "",
    "Generating images into the workspace",
    "The user asks for a picture, an illustration or an icon"),
  entry("video-gen", "generate_video", "network fs_write", "",
    "Generating short videos into the workspace",
    "The user asks for a video clip"),
  entry("skill-creator", "save_skill import_skill", "skill_write", "importing",
    "Writing new skills and importing skills from elsewhere",
    "The user wants to keep a procedure as a skill, or to install one"),
  entry("hook-manager", "hook_manage", "hooks_manage", "",
    "Creating, testing and managing hooks",
    "The user wants something to happen automatically around tools or turns"),
  entry("client-basics", "notification_manage", "", "",
    "The client's notification settings",
    "The user asks to change when notifications appear"),
  entry("visualize", "visualize", "", "charts",
    "Charts, tables and diagrams shown beside the chat",
    "An answer is clearer as a visual"),
  entry("workspace-board", "workspace_board", "", "views examples html-tiles",
    "Boards of tiles kept inside the workspace",
    "The user wants a lasting overview of files, notes or data"),
  entry("vek-platform", "vek_account vek_usage vek_api_key vek_login_sessions vek_device_sign_in", "vek_read vek_write", "",
    "The user's account: groups, usage, API keys and signed-in devices",
    "The user asks about their account, balance, keys or devices"),
  entry("scheduler", "scheduler run_background monitor task_output task_input kill_task", "schedule shell_read", "",
    "Scheduled prompts and long-running background commands",
    "Something should run later, repeatedly, or for a long time"),
  entry("session-organizer", "session_manage session_read session_dispatch", "session_manage", "",
    "Searching, reading and organising conversations",
    "The user asks about other conversations or wants them tidied"),
  entry("workspace-manager", "workspace_manage", "workspace_manage", "",
    "Creating, switching and arranging workspaces",
    "The user wants to change which folders the agent works in"),
  entry("agent-manager", "agent_manage", "agent_manage", "",
    "Creating and editing agent presets",
    "The user wants a specialised agent with its own instructions and tools"),
  entry("gptvek-api", "vek_api_key vek_account run_shell write_file open_url", "vek_read vek_write shell_read fs_write network",
    "video-api errors-and-limits",
    "Using the gpt-vek public API from code and tools",
    "The user writes code or configures a client against the gpt-vek API"),
];

export const BUNDLED_SKILL_IDS: readonly string[] = BUNDLED_SKILLS.map((s) => s.id);

export const RETIRED_SKILL_IDS = ["open-path", "export-pdf", "clipboard", "gateway-setup", "newapi-user", "account-checkup"] as const;

export const isBundledSkillId = (id: string) => BUNDLED_SKILL_IDS.includes(id);
export const isRetiredSkillId = (id: string) => (RETIRED_SKILL_IDS as readonly string[]).includes(id);

export function bundledSkill(id: string): BundledSkill | undefined {
  return BUNDLED_SKILLS.find((s) => s.id === id);
}

const PLACEHOLDER = /\{\{ui:([A-Za-z0-9_-]+):([A-Za-z0-9_.-]+)\}\}/g;

// A screen label as plain text: interpolations it still holds become " …", tags go.
function labelText(ns: string, key: string): string {
  const text = t(`${ns}:${key}`, { interpolation: { skipOnVariables: true }, defaultValue: key });
  return String(text)
    .replace(/\s*\{\{[^}]*\}\}/g, " …")
    .replace(/<[^>]*>/g, "");
}

// The texts are wrapped for reading in source; a manual's paragraphs and list items are single
// lines, so a narrow view wraps them once.
export function reflow(text: string): string {
  const out: string[] = [];
  let fenced = false;
  for (const line of text.split("\n")) {
    if (/^\s*```/.test(line)) fenced = !fenced;
    const prev = out[out.length - 1];
    const starts = /^\s*($|#|[-*] |\d+\. |```|\|)/.test(line);
    if (!fenced && prev !== undefined && prev.trim() !== "" && !/^\s*(#|```|\|)/.test(prev) && !starts) {
      out[out.length - 1] = `${prev} ${line.trim()}`;
    } else {
      out.push(line);
    }
  }
  return out.join("\n");
}

export function renderPlaceholders(text: string): string {
  return text.replace(PLACEHOLDER, (_, ns: string, key: string) => labelText(ns, key));
}

function summaryLine(text: string): string {
  const line = text.split("\n").find((l) => l.trim() !== "") ?? "";
  return [...line.trim()].slice(0, 120).join("");
}

export function renderBundledReference(id: string, name: string): string | null {
  const text = BUNDLED_REFERENCES[id]?.[name];
  return text === undefined ? null : reflow(renderPlaceholders(text)).trim() + "\n";
}

export function bundledFrontmatter(skill: BundledSkill): SkillFrontmatter {
  return { name: skill.id, description: skill.description, whenToUse: skill.whenToUse, version: "1.0.0" };
}

export function renderBundledBody(skill: BundledSkill): string {
  const parts = [reflow(renderPlaceholders(BUNDLED_INSTRUCTIONS[skill.id] ?? "")).trim()];
  if (skill.references.length > 0) {
    const lines = [
      "## Reference material (fetch only what this task needs)",
      "",
      "Each item below is a file at `references/<name>.md` next to this SKILL.md — read one with read_file",
      "only when the task needs it. Never guess what is in them, and do not fetch them all up front.",
      "",
      ...skill.references.map((name) => `- **${name}**: ${summaryLine(renderBundledReference(skill.id, name) ?? "")}`),
    ];
    parts.push(lines.join("\n"));
  }
  return parts.join("\n\n");
}

export function renderBundledSkillMd(id: string): string | null {
  const skill = bundledSkill(id);
  return skill ? writeSkillMd(bundledFrontmatter(skill), renderBundledBody(skill)) : null;
}
