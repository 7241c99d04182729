// The native command surface as types: every command's argument keys and the top-level shape
// of its answer. Records whose fields belong to their own modules are open objects here.

export type ActArgs = Record<string, unknown>;
export type DescribeArgs = Record<string, unknown>;
export type EvalArgs = Record<string, unknown>;
export type EventsArgs = Record<string, unknown>;
export type GatewayRoute = Record<string, unknown>;
export type InputArgs = Record<string, unknown>;
export type KeyArgs = Record<string, unknown>;
export type McpPolicy = Record<string, unknown>;
export type NavigateArgs = Record<string, unknown>;
export type NotifyPayload = Record<string, unknown>;
export type PointArgs = Record<string, unknown>;
export type RiskLevel = Record<string, unknown>;
export type SandboxOptions = Record<string, unknown>;
export type ScreenshotArgs = Record<string, unknown>;
export type ScrollArgs = Record<string, unknown>;
export type ShotArgs = Record<string, unknown>;
export type SnapshotArgs = Record<string, unknown>;
export type SqlStatement = Record<string, unknown>;
export type TextArgs = Record<string, unknown>;
export type ThumbArgs = Record<string, unknown>;
export type TrayLabels = Record<string, unknown>;
export type TrayMenuModel = Record<string, unknown>;
export type WaitForArgs = Record<string, unknown>;

// The desktop (GUI) automation records: the `args` of the GUI commands take snake_case fields,
// and their answers are snake_case too.
export interface GuiSnapshotArgs { app?: string | null; pid?: number | null; interactive_only?: boolean | null; max_depth?: number | null; max_chars?: number | null; query?: string | null; window?: string | null; ocr?: boolean | null; ref?: string | null; offset?: number | null; }
export type GuiActAction = "press" | "focus" | "blur" | "toggle" | "select" | "expand" | "collapse" | "show_menu" | "increment" | "decrement" | "scroll_into_view" | "set_value" | "type_text";
export interface GuiActArgs { ref: string; action: GuiActAction; value?: string | null; verify?: boolean | null; }
export interface GuiDescribeArgs { ref?: string | null; x?: number | null; y?: number | null; frame?: number | null; live?: boolean | null; }
export interface GuiWaitForArgs { app?: string | null; pid?: number | null; text?: string | null; ref?: string | null; gone?: boolean | null; timeout_ms?: number | null; }
export interface GuiThumbArgs { app?: string | null; pid?: number | null; }
export interface GuiScreenshotArgs { region?: [number, number, number, number] | null; frame?: number | null; region_ref?: string | null; app?: string | null; pid?: number | null; include_self?: boolean | null; }
export type GuiInputAction = "click" | "double_click" | "right_click" | "move" | "drag" | "scroll" | "key" | "type" | "wait";
export interface GuiInputArgs { action: GuiInputAction; x?: number | null; y?: number | null; logical?: boolean | null; x2?: number | null; y2?: number | null; text?: string | null; scroll_direction?: string | null; scroll_amount?: number | null; duration_ms?: number | null; app?: string | null; pid?: number | null; ref?: string | null; frame?: number | null; verify?: boolean | null; }
export interface GuiProbeResult { platform: string; available: boolean; accessibility: boolean; screen_recording: boolean; can_filter_apps: boolean; note: string; settings_url: string; self_pid: number; }
export interface GuiAppEntry { name: string; pid: number | null; foreground: boolean; bundle_path: string | null; regular: boolean; }
export interface GuiActivatedApp { name: string; pid: number | null; window: string | null; }
export interface GuiInstalledApp { name: string; file: string; path: string; }
export interface GuiSnapshotResult { woke?: boolean; other_windows?: number; ocr_points: Record<string, [number, number]>; app: string; pid: number | null; text: string; refs: number; editable: number; windows: number; window_refs: number; truncated: boolean; total_chars: number; element_cap: boolean; modal: boolean; readouts: string[]; }
export interface GuiDescribeResult { ref: string; role: string; name: string | null; secure: boolean; in_web: boolean; context: string | null; live: boolean; pid: number | null; }
export interface GuiWaitForResult { met: boolean; waited_ms: number; line: string | null; }
export interface GuiScreenshotResult { base64: string; mime: string; width: number; height: number; logical_x: number; logical_y: number; logical_width: number; logical_height: number; scale: number | null; window_found: boolean; frame_id: number; }
export interface GuiInputResult { message: string; changed: boolean | null; }

export interface CommandArgs {
  secret_set: { key: string; value: string; };
  secret_get: { key: string; };
  secret_delete: { key: string; };
  gateway_sync: { routes: GatewayRoute[]; };
  gateway_key_set: { id: string; key: string; };
  gateway_key_delete: { id: string; };
  gateway_key_status: { id: string; };
  gateway_auth: { id: string; url: string; };
  crash_scene_take: Record<string, never>;
  blackbox_put: { scene: string; };
  notify_request: Record<string, never>;
  notify_permission: Record<string, never>;
  notify_show: { payload: NotifyPayload; };
  notify_native_available: Record<string, never>;
  preview_put: { id: string; html: string; };
  preview_drop: { id: string; };
  preview_kit_bundle: { name: string; };
  native_cancel: { id: string; };
  titlebar_set_codex_traffic_lights: { codex: boolean; };
  launch_background_set: { color: string; };
  tray_sync: { model: TrayMenuModel; };
  tray_set_labels: { labels: TrayLabels; };
  tray_show_window: Record<string, never>;
  autostart_status: Record<string, never>;
  autostart_set: { enabled: boolean; };
  badge_sync: { count: number; };
  request_attention: Record<string, never>;
  platform_capabilities: Record<string, never>;
  get_app_urls: Record<string, never>;
  diag_platform: Record<string, never>;
  collect_native_risk: Record<string, never>;
  model_fetch_start: Uint8Array;
  model_fetch_read: { id: string; };
  model_fetch_cancel: { id: string; };
  net_proxy_status: Record<string, never>;
  net_proxy_set_override: { url?: string | null; };
  web_fetch: { url: string; allowLocal?: boolean | null; maxBytes?: number | null; };
  web_fetch_image: { url: string; maxBytes?: number | null; };
  web_fetch_bytes: { url: string; maxBytes?: number | null; timeoutMs?: number | null; };
  web_resolve_url: { url: string; };
  web_fetch_pdf_text: { url: string; };
  github_api_get: { path: string; accept?: string | null; };
  repo_download: { repo: string; gitRef?: string | null; };
  local_network_probe: { host?: string | null; port?: number | null; };
  git_exec: { root: string; args: string[]; timeoutMs?: number | null; };
  machine_info: { workspace?: string | null; };
  process_snapshot: { limit?: number | null; };
  shell_policy: { command: string; workspace?: string | null; roots?: string[] | null; cwd?: string | null; env?: Record<string, string> | null; sandbox?: SandboxOptions | null; };
  run_shell: { runId: string; command: string; workspace: string; roots?: string[] | null; cwd?: string | null; timeoutMs?: number | null; env?: Record<string, string> | null; approvedRisk?: RiskLevel | null; sandbox?: SandboxOptions | null; sessionId?: string | null; };
  board_exec: { runId: string; command: string; workspace: string; roots?: string[] | null; cwd?: string | null; env?: Record<string, string> | null; timeoutMs?: number | null; };
  shell_cancel: { runId: string; };
  shell_task_spawn: { runId: string; command: string; workspace: string; roots?: string[] | null; cwd?: string | null; env?: Record<string, string> | null; approvedRisk?: RiskLevel | null; sandbox?: SandboxOptions | null; emitLines?: boolean | null; description?: string | null; sessionId?: string | null; };
  shell_task_output: { runId: string; since?: number | null; };
  shell_task_list: Record<string, never>;
  shell_task_kill: { runId: string; };
  shell_task_forget: { runId: string; };
  pty_attach: { runId: string; };
  pty_read: { runId: string; since?: number | null; };
  pty_write: { runId: string; data: string; };
  pty_resize: { runId: string; cols: number; rows: number; };
  pty_open_user_shell: { runId: string; sessionId?: string | null; cwd?: string | null; cols?: number | null; rows?: number | null; };
  hooks_read: { source: string; workspaceRoot?: string | null; };
  hooks_write: { source: string; workspaceRoot?: string | null; content: string; };
  hooks_append_line: { path: string; line: string; };
  hook_exec: { runId: string; command: string; commandWindows?: string | null; payload: string; cwd?: string | null; timeoutMs: number; env: Record<string, string>; };
  skills_write_file: { skillId: string; filename: string; content: string; };
  skills_purge_trash: { keepDays: number; };
  baseline_read_text: { snapshot: string; maxBytes: number; };
  baseline_purge: { conversationId?: string | null; messageIds?: string[] | null; };
  baseline_usage: Record<string, never>;
  skills_list_ids: Record<string, never>;
  skills_list_references: { skillId: string; };
  skills_scan_dir: { path: string; };
  skills_import_dir: { sourceDir: string; skillId: string; keepExisting?: boolean | null; };
  skills_write_bytes: { skillId: string; filename: string; contents: number[]; };
  skills_list_files: { skillId: string; };
  workspace_default_path: Record<string, never>;
  workspace_pick_dir: Record<string, never>;
  workspace_pick_dirs: Record<string, never>;
  fs_browse_dirs: { path?: string | null; showHidden?: boolean | null; maxEntries?: number | null; };
  attachment_pick_files: Record<string, never>;
  attachment_write_chunk: { uploadId: string; filename: string; offset: number; dataB64: string; isFinal: boolean; };
  attachment_put: { uploadId: string; offset: number; dataB64: string; };
  attachment_commit: { uploadId: string; filename: string; total: number; sha256: string; };
  webpage_write_snapshot: { filename: string; contents: string; };
  tool_output_write_snapshot: { filename: string; contents: string; };
  workspace_write_bytes: { path: string; contents: number[]; roots?: string[] | null; };
  workspace_read_text: { path: string; maxBytes: number; };
  workspace_edit_text: { path: string; oldString: string; newString: string; replaceAll: boolean; dryRun: boolean; keepChars: number; previewChars: number; roots?: string[] | null; };
  workspace_file_size: { path: string; };
  workspace_read_bytes: { path: string; };
  reveal_path: { path: string; roots?: string[] | null; };
  open_path: { path: string; roots?: string[] | null; };
  open_path_with: { path: string; with: string; };
  editor_apps: Record<string, never>;
  workspace_list_dir: { path: string; maxEntries?: number | null; missingOk?: boolean | null; };
  workspace_media_kind: { path: string; };
  workspace_read_media: { path: string; };
  workspace_delete_file: { workspace: string; path: string; };
  workspace_grep: { root: string; pattern: string; path?: string | null; glob?: string | null; fileType?: string | null; caseInsensitive?: boolean | null; multiline?: boolean | null; beforeContext?: number | null; afterContext?: number | null; outputMode?: string | null; headLimit?: number | null; maxOutputBytes?: number | null; cancelId?: string | null; };
  workspace_glob: { root: string; pattern: string; path?: string | null; cancelId?: string | null; };
  workspace_file_index: { root: string; cancelId?: string | null; };
  workspace_read_lines: { path: string; offset?: number | null; limit?: number | null; };
  skills_ensure_root: Record<string, never>;
  skills_remove_dir: { skillId: string; };
  skills_read_file: { skillId: string; filename: string; };
  skills_trash_dir: { skillId: string; };
  board_trash_dir: { root: string; id: string; };
  baseline_capture: { conversationId: string; messageId?: string | null; path: string; budgetBytes: number; };
  baseline_restore: { snapshot: string; path: string; };
  sql_batch: { db: string; statements: SqlStatement[]; select?: SqlStatement | null; cancelId?: string; };
  migrate_probe: Record<string, never>;
  migrate_list_files: { kind: string; };
  migrate_read_file: { kind: string; path: string; };
  migrate_existing_dirs: { paths: string[]; };
  migrate_cursor_sessions: Record<string, never>;
  migrate_cursor_bundle: { composerId: string; };
  migrate_zcode_sessions: Record<string, never>;
  migrate_zcode_bundle: { sessionId: string; };
  browser_status: Record<string, never>;
  browser_open: { headless?: boolean | null; };
  browser_attach: Record<string, never>;
  browser_import_login: { url: string; };
  browser_install_extension: { browser: string; };
  browser_close: Record<string, never>;
  browser_tabs: Record<string, never>;
  browser_new_tab: { url?: string | null; };
  browser_close_tab: { tab: string; };
  browser_navigate: { args: NavigateArgs; };
  browser_snapshot: { args: SnapshotArgs; };
  browser_act: { args: ActArgs; };
  browser_point: { args: PointArgs; };
  browser_key: { args: KeyArgs; };
  browser_front: { tab?: string | null; };
  browser_frame: { since?: number | null; };
  browser_scroll: { args: ScrollArgs; };
  browser_eval: { args: EvalArgs; };
  browser_text: { args: TextArgs; };
  browser_screenshot: { args: ShotArgs; };
  browser_console: { args: EventsArgs; };
  browser_network: { args: EventsArgs; };
  web_render_dom: { url: string; };
  gui_probe: Record<string, never>;
  gui_request_permission: { kind: string; };
  gui_apps: Record<string, never>;
  gui_installed_apps: Record<string, never>;
  gui_activate: { app?: string | null; pid?: number | null; };
  gui_launch: { app: string; };
  gui_snapshot: { args: GuiSnapshotArgs; };
  gui_act: { args: GuiActArgs; };
  gui_screenshot: { args: GuiScreenshotArgs; };
  gui_input: { args: GuiInputArgs; };
  gui_describe: { args: GuiDescribeArgs; };
  gui_wait_for: { args: GuiWaitForArgs; };
  gui_thumb: { args: GuiThumbArgs; };
  mcp_catalog: { policy: McpPolicy; };
  mcp_call: { policy: McpPolicy; server: string; tool: string; args: unknown; cancelId?: string | null; };
  mcp_logs: { server: string; };
  mcp_restart: { server: string; };
  mcp_config_read: { scope: string; workspace?: string | null; };
  mcp_config_write: { scope: string; workspace?: string | null; content: string; };
  lsp_servers: { workspace: string; approvedServers?: string[]; };
  lsp_query: { workspace: string; filePath: string; operation: string; line?: number | null; character?: number | null; query?: string | null; approvedServers?: string[]; };
  lsp_diagnostics: { workspace: string; filePath: string; approvedServers?: string[]; };
  lsp_install: { name: string; };
}

export interface CommandResults {
  secret_set: null;
  secret_get: string | null;
  secret_delete: null;
  gateway_sync: null;
  gateway_key_set: { present: unknown; hint: unknown };
  gateway_key_delete: null;
  gateway_key_status: { present: unknown; hint: unknown };
  gateway_auth: unknown;
  crash_scene_take: { records: unknown; blackbox: unknown };
  blackbox_put: null;
  notify_request: unknown;
  notify_permission: unknown;
  notify_show: null;
  notify_native_available: boolean;
  preview_put: null;
  preview_drop: null;
  preview_kit_bundle: string;
  native_cancel: null;
  titlebar_set_codex_traffic_lights: null;
  launch_background_set: null;
  tray_sync: null;
  tray_set_labels: null;
  tray_show_window: null;
  autostart_status: boolean;
  autostart_set: boolean;
  badge_sync: null;
  request_attention: null;
  platform_capabilities: { os: unknown; family: unknown; canRunPython: unknown; canRunShell: unknown; shellSandboxEnforced: unknown; canSnapshotProcesses: unknown; canRunBackgroundTasks: unknown; canPickWorkspaceDir: unknown; canRevealInFileManager: unknown; hasTray: unknown; canAttachFiles: unknown; hasDisplay: unknown };
  get_app_urls: { envs: unknown; defaultEnv: unknown; appVersion: unknown };
  diag_platform: { target: unknown; os_version: unknown };
  collect_native_risk: { machine_id: unknown; platform: unknown; os_version: unknown; is_vm: unknown; install_ts: unknown; app_version: unknown };
  model_fetch_start: { status: unknown; statusText: unknown; headers: unknown };
  model_fetch_read: ArrayBuffer;
  model_fetch_cancel: null;
  net_proxy_status: { effective: unknown; source: unknown; overrideUrl: unknown; envUrl: unknown; systemUrl: unknown };
  net_proxy_set_override: { effective: unknown; source: unknown; overrideUrl: unknown; envUrl: unknown; systemUrl: unknown };
  web_fetch: { finalUrl: unknown; status: unknown; contentType: unknown; body: unknown; bytes: unknown; truncated: unknown; isHtml: unknown; crossHostRedirect: unknown };
  web_fetch_image: ArrayBuffer;
  web_fetch_bytes: ArrayBuffer;
  web_resolve_url: string;
  web_fetch_pdf_text: { text: unknown; bytes: unknown };
  github_api_get: { status: unknown; body: unknown; authenticated: unknown };
  repo_download: { path: unknown; reused: unknown; topLevel: unknown; readmeName: unknown; readmeHead: unknown };
  local_network_probe: { state: unknown };
  git_exec: { stdout: unknown; stderr: unknown; exitCode: unknown; durationMs: unknown; truncated: unknown };
  machine_info: { os: unknown; arch: unknown; defaultShell: unknown; cwd: unknown; workspace: unknown; tools: unknown };
  process_snapshot: { totalMemoryBytes: unknown; topProcesses: unknown; topApps: unknown; processCount: unknown };
  shell_policy: { risk: unknown; reason: unknown; reasonCode: unknown; hits: unknown; hitCodes: unknown; requiresApproval: unknown; sandboxEnforced: unknown };
  run_shell: { stdout: unknown; stderr: unknown; exitCode: unknown; backgroundRunId: unknown; durationMs: unknown; truncated: unknown; outputPath: unknown; stdoutBytes: unknown; stderrBytes: unknown; stdoutClipped: unknown; stderrClipped: unknown; timedOut: unknown; shell: unknown; sandboxed: unknown; pty: unknown };
  board_exec: { stdout: unknown; stderr: unknown; exitCode: unknown; timedOut: unknown; durationMs: unknown; stdoutTruncated: unknown; sandboxed: unknown };
  shell_cancel: boolean;
  shell_task_spawn: unknown;
  shell_task_output: { lines: unknown; total: unknown; dropped: unknown; finished: unknown; stoppedReason: unknown; startedAt: unknown; pty: unknown; live: unknown; waitingInput: unknown; title: unknown };
  shell_task_list: unknown[];
  shell_task_kill: boolean;
  shell_task_forget: boolean;
  pty_attach: { snapshot: unknown; seq: unknown; cols: unknown; rows: unknown; title: unknown };
  pty_read: { data: unknown; seq: unknown; reset: unknown };
  pty_write: null;
  pty_resize: null;
  pty_open_user_shell: string;
  hooks_read: { path: unknown; content: unknown; mtimeMs: unknown };
  hooks_write: string;
  hooks_append_line: null;
  hook_exec: { exitCode: unknown; stdout: unknown; stderr: unknown; timedOut: unknown; durationMs: unknown };
  skills_write_file: null;
  skills_purge_trash: number;
  baseline_read_text: { missing: unknown; status: unknown; text: unknown; bytes: unknown; too_large: unknown; binary: unknown };
  baseline_purge: number;
  baseline_usage: number;
  skills_list_ids: string[];
  skills_list_references: string[];
  skills_scan_dir: unknown;
  skills_import_dir: { dir: unknown; files: unknown; skipped: unknown; bytes: unknown };
  skills_write_bytes: null;
  skills_list_files: unknown;
  workspace_default_path: string;
  workspace_pick_dir: string;
  workspace_pick_dirs: string[];
  fs_browse_dirs: { parent: unknown; entries: unknown; truncated: unknown; home: unknown; volumes: unknown };
  attachment_pick_files: string[];
  attachment_write_chunk: unknown;
  attachment_put: unknown;
  attachment_commit: { path: unknown; missing: unknown };
  webpage_write_snapshot: string;
  tool_output_write_snapshot: string;
  workspace_write_bytes: number;
  workspace_read_text: string;
  workspace_edit_text: { status: unknown; occurrences: unknown; replaced: unknown; line: unknown; before: unknown; after: unknown; truncated: unknown; preview: unknown; bytes: unknown; eolAligned: unknown; diagnosis: unknown };
  workspace_file_size: number;
  workspace_read_bytes: ArrayBuffer;
  reveal_path: null;
  open_path: null;
  open_path_with: null;
  editor_apps: unknown[];
  workspace_list_dir: unknown;
  workspace_media_kind: string | null;
  workspace_read_media: { kind: unknown; base64: unknown; mime: unknown; width: unknown; height: unknown; text: unknown; textEmpty: unknown; truncated: unknown; bytes: unknown; realPath: unknown };
  workspace_delete_file: unknown;
  workspace_grep: { output: unknown; fileCount: unknown; matchCount: unknown; truncated: unknown };
  workspace_glob: { files: unknown; truncated: unknown };
  workspace_file_index: { files: unknown; truncated: unknown };
  workspace_read_lines: { content: unknown; startLine: unknown; endLine: unknown; totalLines: unknown; hasMore: unknown; bytes: unknown; realPath: unknown };
  skills_ensure_root: string;
  skills_remove_dir: null;
  skills_read_file: unknown;
  skills_trash_dir: unknown;
  board_trash_dir: unknown;
  baseline_capture: unknown;
  baseline_restore: unknown;
  sql_batch: unknown;
  migrate_probe: Array<{ kind: unknown; installed: unknown; root: unknown; sessions: unknown; note: unknown }>;
  migrate_list_files: Array<{ path: unknown; bytes: unknown; modified_ms: unknown; too_large: unknown }>;
  migrate_read_file: string;
  migrate_existing_dirs: string[];
  migrate_cursor_sessions: unknown[];
  migrate_cursor_bundle: { composer: unknown; bubbles: unknown };
  migrate_zcode_sessions: unknown[];
  migrate_zcode_bundle: { session: unknown; messages: unknown; parts: unknown };
  browser_status: Record<string, unknown>;
  browser_open: Record<string, unknown>;
  browser_attach: Record<string, unknown>;
  browser_import_login: { cookies: unknown; host: unknown };
  browser_install_extension: { connected: unknown; steps: unknown; folder: unknown; error: unknown };
  browser_close: unknown;
  browser_tabs: unknown[];
  browser_new_tab: Record<string, unknown>;
  browser_close_tab: string;
  browser_navigate: Record<string, unknown>;
  browser_snapshot: { tab: unknown; title: unknown; url: unknown; text: unknown; refs: unknown; truncated: unknown; total_chars: unknown } | Record<string, unknown>;
  browser_act: Record<string, unknown>;
  browser_point: { id: unknown; x: unknown; y: unknown; target: unknown } | Record<string, unknown>;
  browser_key: Record<string, unknown>;
  browser_front: string;
  browser_frame: { seq: unknown; data: unknown; width: unknown; height: unknown } | Record<string, unknown> | null;
  browser_scroll: string;
  browser_eval: unknown;
  browser_text: string;
  browser_screenshot: { base64: unknown; mime: unknown; width: unknown; height: unknown };
  browser_console: unknown;
  browser_network: unknown;
  web_render_dom: string;
  gui_probe: GuiProbeResult;
  gui_request_permission: boolean;
  gui_apps: GuiAppEntry[];
  gui_installed_apps: GuiInstalledApp[];
  gui_activate: GuiActivatedApp;
  gui_launch: GuiActivatedApp;
  gui_snapshot: GuiSnapshotResult;
  gui_act: string;
  gui_screenshot: GuiScreenshotResult;
  gui_input: GuiInputResult;
  gui_describe: GuiDescribeResult | null;
  gui_wait_for: GuiWaitForResult;
  gui_thumb: string | null;
  mcp_catalog: { servers: unknown; configPaths: unknown };
  mcp_call: unknown;
  mcp_logs: string[];
  mcp_restart: unknown;
  mcp_config_read: { path: unknown; content: unknown; exists: unknown };
  mcp_config_write: { path: unknown; fingerprints: unknown };
  lsp_servers: Array<{ name: unknown; command: unknown; available: unknown; extensions: unknown; source: unknown; status: unknown; restarts: unknown; lastError: unknown; installHint: unknown }>;
  lsp_query: { server: unknown; text: unknown; count: unknown };
  lsp_diagnostics: { server: unknown; count: unknown; text: unknown; stale: unknown; paused: unknown; skipped: unknown; timedOut: unknown };
  lsp_install: { command: unknown; output: unknown; available: unknown };
}

export type CommandName = keyof CommandArgs;

// How each command runs on the native side (sync commands block the main thread).
export const COMMAND_MODES: Record<CommandName, "sync" | "async"> = {
  secret_set: "sync",
  secret_get: "sync",
  secret_delete: "sync",
  gateway_sync: "sync",
  gateway_key_set: "sync",
  gateway_key_delete: "sync",
  gateway_key_status: "sync",
  gateway_auth: "sync",
  crash_scene_take: "async",
  blackbox_put: "async",
  notify_request: "async",
  notify_permission: "async",
  notify_show: "async",
  notify_native_available: "sync",
  preview_put: "sync",
  preview_drop: "sync",
  preview_kit_bundle: "sync",
  native_cancel: "sync",
  titlebar_set_codex_traffic_lights: "sync",
  launch_background_set: "sync",
  tray_sync: "sync",
  tray_set_labels: "sync",
  tray_show_window: "sync",
  autostart_status: "sync",
  autostart_set: "sync",
  badge_sync: "sync",
  request_attention: "sync",
  platform_capabilities: "sync",
  get_app_urls: "sync",
  diag_platform: "sync",
  collect_native_risk: "sync",
  model_fetch_start: "async",
  model_fetch_read: "async",
  model_fetch_cancel: "sync",
  net_proxy_status: "sync",
  net_proxy_set_override: "sync",
  web_fetch: "async",
  web_fetch_image: "async",
  web_fetch_bytes: "async",
  web_resolve_url: "async",
  web_fetch_pdf_text: "async",
  github_api_get: "async",
  repo_download: "async",
  local_network_probe: "async",
  git_exec: "async",
  machine_info: "async",
  process_snapshot: "sync",
  shell_policy: "sync",
  run_shell: "async",
  board_exec: "async",
  shell_cancel: "sync",
  shell_task_spawn: "async",
  shell_task_output: "sync",
  shell_task_list: "sync",
  shell_task_kill: "sync",
  shell_task_forget: "sync",
  pty_attach: "sync",
  pty_read: "sync",
  pty_write: "sync",
  pty_resize: "sync",
  pty_open_user_shell: "sync",
  hooks_read: "sync",
  hooks_write: "sync",
  hooks_append_line: "sync",
  hook_exec: "async",
  skills_write_file: "sync",
  skills_purge_trash: "sync",
  baseline_read_text: "sync",
  baseline_purge: "sync",
  baseline_usage: "sync",
  skills_list_ids: "sync",
  skills_list_references: "sync",
  skills_scan_dir: "async",
  skills_import_dir: "sync",
  skills_write_bytes: "sync",
  skills_list_files: "sync",
  workspace_default_path: "sync",
  workspace_pick_dir: "async",
  workspace_pick_dirs: "async",
  fs_browse_dirs: "sync",
  attachment_pick_files: "async",
  attachment_write_chunk: "sync",
  attachment_put: "async",
  attachment_commit: "async",
  webpage_write_snapshot: "sync",
  tool_output_write_snapshot: "sync",
  workspace_write_bytes: "async",
  workspace_read_text: "async",
  workspace_edit_text: "async",
  workspace_file_size: "async",
  workspace_read_bytes: "async",
  reveal_path: "sync",
  open_path: "sync",
  open_path_with: "sync",
  editor_apps: "sync",
  workspace_list_dir: "async",
  workspace_media_kind: "async",
  workspace_read_media: "async",
  workspace_delete_file: "async",
  workspace_grep: "async",
  workspace_glob: "async",
  workspace_file_index: "async",
  workspace_read_lines: "async",
  skills_ensure_root: "sync",
  skills_remove_dir: "sync",
  skills_read_file: "async",
  skills_trash_dir: "sync",
  board_trash_dir: "sync",
  baseline_capture: "sync",
  baseline_restore: "sync",
  sql_batch: "async",
  migrate_probe: "async",
  migrate_list_files: "sync",
  migrate_read_file: "sync",
  migrate_existing_dirs: "sync",
  migrate_cursor_sessions: "async",
  migrate_cursor_bundle: "async",
  migrate_zcode_sessions: "async",
  migrate_zcode_bundle: "async",
  browser_status: "async",
  browser_open: "async",
  browser_attach: "async",
  browser_import_login: "async",
  browser_install_extension: "async",
  browser_close: "async",
  browser_tabs: "async",
  browser_new_tab: "async",
  browser_close_tab: "async",
  browser_navigate: "async",
  browser_snapshot: "async",
  browser_act: "async",
  browser_point: "async",
  browser_key: "async",
  browser_front: "async",
  browser_frame: "async",
  browser_scroll: "async",
  browser_eval: "async",
  browser_text: "async",
  browser_screenshot: "async",
  browser_console: "async",
  browser_network: "async",
  web_render_dom: "async",
  gui_probe: "async",
  gui_request_permission: "async",
  gui_apps: "async",
  gui_installed_apps: "async",
  gui_activate: "async",
  gui_launch: "async",
  gui_snapshot: "async",
  gui_act: "async",
  gui_screenshot: "async",
  gui_input: "async",
  gui_describe: "async",
  gui_wait_for: "async",
  gui_thumb: "async",
  mcp_catalog: "async",
  mcp_call: "async",
  mcp_logs: "async",
  mcp_restart: "async",
  mcp_config_read: "sync",
  mcp_config_write: "sync",
  lsp_servers: "async",
  lsp_query: "async",
  lsp_diagnostics: "async",
  lsp_install: "async",
};
