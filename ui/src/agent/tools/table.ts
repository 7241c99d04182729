// The 47 tools in registry order, with what each may touch and how the loop may run it: in
// parallel or not, by which subagents, and whether a cancel may abandon it at once ("pure").
export type SubagentUse = "readOnly" | "write" | "never";
export type EffectClass = "pure" | "effectful";

export interface ToolEntry {
  name: string;
  group: string;
  permissions: readonly string[];
  mutating: boolean;
  parallelSafe: boolean;
  subagent: SubagentUse;
  effect: EffectClass;
  needsDesktopExec?: boolean;
}

type Row = [name: string, group: string, permissions: string, mutating: boolean, parallel: boolean, subagent: SubagentUse, effect: EffectClass];

const Y = true;
const N = false;

const ROWS: Row[] = [
  ["read_file", "fs", "fs_read", N, Y, "readOnly", "pure"],
  ["write_file", "fs", "fs_write", Y, N, "write", "effectful"],
  ["edit", "fs", "fs_write", Y, N, "write", "effectful"],
  ["grep", "fs", "fs_read", N, Y, "readOnly", "pure"],
  ["glob", "fs", "fs_read", N, Y, "readOnly", "pure"],
  ["list_dir", "fs", "fs_read", N, Y, "readOnly", "pure"],
  ["run_shell", "shell", "shell_read", Y, Y, "write", "effectful"],
  ["todo_write", "meta", "none", N, N, "never", "effectful"],
  ["ask_user_question", "meta", "none", N, N, "never", "effectful"],
  ["task", "meta", "none", N, N, "never", "effectful"],
  ["memory_search", "memory", "fs_read", N, Y, "write", "pure"],
  ["memory_write", "memory", "fs_write", N, N, "write", "effectful"],
  ["search_web", "web", "network", N, Y, "readOnly", "pure"],
  ["open_url", "web", "network", N, Y, "readOnly", "pure"],
  ["repo_clone", "web", "network", N, N, "readOnly", "effectful"],
  ["lsp", "lsp", "fs_read", N, N, "write", "effectful"],
  ["scheduler", "background", "schedule", Y, N, "never", "effectful"],
  ["run_background", "background", "schedule shell_read", Y, N, "write", "effectful"],
  ["monitor", "background", "schedule shell_read", Y, N, "write", "pure"],
  ["task_output", "background", "schedule", N, N, "write", "pure"],
  ["task_input", "background", "schedule shell_read", Y, N, "write", "effectful"],
  ["kill_task", "background", "schedule", Y, N, "write", "effectful"],
  ["vek_account", "vek", "vek_read vek_write", Y, N, "write", "effectful"],
  ["vek_usage", "vek", "vek_read", N, N, "write", "pure"],
  ["vek_api_key", "vek", "vek_read vek_write", Y, N, "never", "effectful"],
  ["vek_login_sessions", "vek", "vek_read vek_write", Y, N, "never", "effectful"],
  ["vek_device_sign_in", "vek", "vek_write", Y, N, "never", "effectful"],
  ["session_manage", "session", "session_manage", N, N, "write", "effectful"],
  ["session_read", "session", "session_manage", N, N, "write", "pure"],
  ["session_dispatch", "session", "session_manage", Y, N, "never", "effectful"],
  ["workspace_manage", "workspace", "workspace_manage", N, N, "write", "effectful"],
  ["agent_manage", "agent", "agent_manage", Y, N, "never", "effectful"],
  ["save_skill", "skill-author", "skill_write", Y, N, "never", "effectful"],
  ["import_skill", "skill-author", "skill_write", Y, N, "never", "effectful"],
  ["hook_manage", "hooks", "hooks_manage", Y, N, "never", "effectful"],
  ["browser_use", "browser", "browser_use", Y, N, "write", "effectful"],
  ["computer_use", "computer", "computer_use", Y, N, "never", "effectful"],
  ["generate_image", "image", "network fs_write", Y, N, "write", "effectful"],
  ["generate_video", "video", "network fs_write", Y, N, "write", "effectful"],
  ["open_path", "open", "open", Y, N, "write", "effectful"],
  ["get_mcp_tools", "mcp", "none", N, Y, "readOnly", "pure"],
  ["call_mcp_tool", "mcp", "none", Y, N, "write", "effectful"],
  ["mcp_manage", "mcp", "fs_write", Y, N, "never", "effectful"],
  ["notification_manage", "client", "none", N, N, "never", "effectful"],
  ["gateway_manage", "gateway", "none", Y, N, "never", "effectful"],
  ["visualize", "visualize", "none", N, N, "never", "effectful"],
  ["workspace_board", "board", "none", Y, N, "never", "effectful"],
];

// Tools that touch nothing a permission word names.
const NO_PERMISSIONS = "none";

// Tools that need a machine that runs processes although their group does not.
const DESKTOP_ONLY = new Set(["repo_clone"]);

export const TOOL_TABLE: readonly ToolEntry[] = ROWS.map(([name, group, permissions, mutating, parallelSafe, subagent, effect]) => {
  const words = permissions === NO_PERMISSIONS ? [] : permissions.split(" ");
  const entry: ToolEntry = { name, group, permissions: words, mutating, parallelSafe, subagent, effect };
  if (DESKTOP_ONLY.has(name)) entry.needsDesktopExec = true;
  return entry;
});

export const TOOL_NAMES: readonly string[] = TOOL_TABLE.map((e) => e.name);
