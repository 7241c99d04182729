// Typed wrappers of the native commands: fixed argument keys, workspace path rules, the
// cancellable native call (so remote mode can route them) and the behaviour outside the
// native host (a clear refusal, a neutral answer, or a browser fallback).
import { platform } from "./adapter";
import type { CommandArgs, CommandName, CommandResults } from "./commands";
import { call, callCancellable, callDirect, isLocalCall } from "./native_call";
import { listen } from "./bridge";
import { approvedLspServers } from "../lsp/approvals";

export const LSP_STATUS_EVENT = "lsp-server-status";
export const REWRITE_READ_MAX_BYTES = 8_000_000;
export const DEFAULT_READ_MAX_BYTES = 200_000;
export const DEFAULT_LIST_ENTRIES = 200;
const MACHINE_INFO_TTL_MS = 60_000;

type Opts = { signal?: AbortSignal | null };
type JsonCommand = Exclude<CommandName, "model_fetch_start">;

// Any command by name with its table types; a command not registered yet fails with the
// host's "Command <name> not found".
export function nativeCommand<K extends JsonCommand>(name: K, args: CommandArgs[K], options: Opts = {}): Promise<CommandResults[K]> {
  return callCancellable<CommandResults[K]>(name, args as Record<string, unknown>, options);
}

export function nativeDirect<K extends JsonCommand>(name: K, args: CommandArgs[K]): Promise<CommandResults[K]> {
  return callDirect<CommandResults[K]>(name, args as Record<string, unknown>);
}

// True when native commands can run: on the host, or routed to a paired desktop.
export function hasNativeAccess(): boolean {
  return platform().kind === "native" || !isLocalCall();
}

export function unsupported(activity: string): Error {
  return new Error(`NOT_SUPPORTED: ${activity} requires the desktop app`);
}

function needHost(activity: string): void {
  if (!hasNativeAccess()) throw unsupported(activity);
}

// ---- path rules ----

const WINDOWS_DRIVE = /^[A-Za-z]:[\\/]/;

export function isBrowserRoot(root: string): boolean {
  return root.startsWith("web-fs:") || root === "web://download";
}

function isWindowsRoot(root: string): boolean {
  return WINDOWS_DRIVE.test(root) || root.startsWith("\\\\") || root.startsWith("//");
}

function isAbsolute(p: string): boolean {
  return p.startsWith("/") || WINDOWS_DRIVE.test(p);
}

function joinRoot(root: string, rel: string): string {
  if (isWindowsRoot(root)) {
    const base = root.replace(/[\\/]+$/, "").replace(/\//g, "\\");
    return base + "\\" + rel.replace(/\//g, "\\");
  }
  return root.replace(/\/+$/, "") + "/" + rel;
}

// Windows names a file the same in any case; elsewhere another case is another file.
function insideRoot(root: string, abs: string): string | null {
  const base = root.replace(/\\/g, "/").replace(/\/+$/, "");
  const fold = isWindowsRoot(root) ? (text: string) => text.toLowerCase() : (text: string) => text;
  if (fold(abs).startsWith(fold(base) + "/")) return abs.slice(base.length + 1);
  return null;
}

export function resolveWorkspacePath(root: string, path: string): string {
  let p = (path ?? "").replace(/\\/g, "/").trim();
  if (!p) {
    throw new Error('INVALID_ARGUMENT: missing path: expected a relative path inside the workspace (the parameter name is "path")');
  }
  if (isAbsolute(p)) {
    const rel = insideRoot(root, p);
    if (rel === null) {
      throw new Error(
        `OUTSIDE_WORKSPACE: cannot write outside the workspace: ${path} (current workspace: ${root}). ` +
          'This workspace\'s sandbox mode is "workspace only"; to modify files outside it, choose "Full access" in the ' +
          "workspace settings, or write the result as a new file inside the workspace.",
      );
    }
    p = rel;
  }
  p = p.replace(/^\/+/, "");
  if (!p || p.startsWith("~") || p.split("/").includes("..")) {
    throw new Error('INVALID_ARGUMENT: invalid path: only relative paths inside the workspace are allowed (no ".." or "~")');
  }
  return joinRoot(root, p);
}

export function resolveReadPath(root: string, path: string): string {
  const p = (path ?? "").trim();
  if (!p) throw new Error('INVALID_ARGUMENT: missing path: expected a file path (the parameter name is "path")');
  if (isAbsolute(p.replace(/\\/g, "/"))) return p;
  return resolveWorkspacePath(root, p);
}

export function resolveWritePath(root: string, path: string, allowOutside: boolean, roots: string[] = []): string {
  const p = (path ?? "").replace(/\\/g, "/").trim();
  if (isAbsolute(p)) {
    if (allowOutside) return path;
    for (const other of roots) {
      if (other === root) continue;
      const rel = insideRoot(other, p);
      if (rel !== null) return resolveWorkspacePath(other, rel);
    }
  }
  return resolveWorkspacePath(root, path);
}

// ---- workspace files ----

export function workspaceReadText(path: string, maxBytes = DEFAULT_READ_MAX_BYTES, o: Opts = {}) {
  needHost("reading workspace files");
  return nativeCommand("workspace_read_text", { path, maxBytes }, o);
}

export async function workspaceReadTextForRewrite(path: string): Promise<{ ok: true; text: string } | { ok: false; bytes: number }> {
  const bytes = await workspaceFileSize(path);
  if (bytes > REWRITE_READ_MAX_BYTES) return { ok: false, bytes };
  try {
    return { ok: true, text: await workspaceReadText(path, REWRITE_READ_MAX_BYTES) };
  } catch {
    return { ok: true, text: "" };
  }
}

export function workspaceReadLines(path: string, offset?: number, limit?: number, o: Opts = {}) {
  needHost("reading workspace files");
  return nativeCommand("workspace_read_lines", { path, offset: offset ?? null, limit: limit ?? null }, o);
}

export async function workspaceReadBytes(path: string, o: Opts = {}): Promise<Uint8Array> {
  needHost("reading workspace files");
  const answer: unknown = await nativeCommand("workspace_read_bytes", { path }, o);
  if (typeof answer === "string") return Uint8Array.from(atob(answer), (c) => c.charCodeAt(0));
  return new Uint8Array(answer as ArrayBuffer);
}

export function workspaceReadMedia(path: string, o: Opts = {}) {
  needHost("reading images or PDFs");
  return nativeCommand("workspace_read_media", { path }, o);
}

export async function mediaKindOf(path: string): Promise<string | null> {
  if (!hasNativeAccess()) return null;
  return (await nativeCommand("workspace_media_kind", { path })) as string | null;
}

export async function workspaceFileSize(path: string): Promise<number> {
  if (!hasNativeAccess()) return 0;
  try {
    return Number(await nativeCommand("workspace_file_size", { path }));
  } catch {
    return 0;
  }
}

export async function fileExists(path: string): Promise<boolean> {
  if (!hasNativeAccess()) return false;
  try {
    await nativeCommand("workspace_file_size", { path });
    return true;
  } catch {
    return false;
  }
}

export function workspaceListDir(path: string, maxEntries = DEFAULT_LIST_ENTRIES, missingOk?: boolean, o: Opts = {}) {
  needHost("listing workspace folders");
  const args: CommandArgs["workspace_list_dir"] = { path, maxEntries };
  if (missingOk) args.missingOk = true;
  return nativeCommand("workspace_list_dir", args, o);
}

export function workspaceGrep(args: CommandArgs["workspace_grep"], o: Opts = {}) {
  needHost("searching the workspace");
  return nativeCommand("workspace_grep", args, o);
}

export function workspaceGlob(root: string, pattern: string, path?: string, o: Opts = {}) {
  needHost("searching the workspace");
  return nativeCommand("workspace_glob", { root, pattern, path: path ?? null }, o);
}

export function workspaceFileIndex(root: string, o: Opts = {}) {
  needHost("searching the workspace");
  return nativeCommand("workspace_file_index", { root }, o);
}

function offerDownload(path: string, contents: Uint8Array, fallbackName: string): { path: string; bytes: number } {
  const name = path.split(/[\\/]/).pop() || fallbackName;
  if (typeof document !== "undefined") {
    const url = URL.createObjectURL(new Blob([contents as Uint8Array<ArrayBuffer>]));
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  return { path: name, bytes: contents.length };
}

export async function workspaceWriteBytes(path: string, contents: Uint8Array, o: Opts = {}): Promise<{ path: string; bytes: number }> {
  if (!hasNativeAccess()) return offerDownload(path, contents, "file.bin");
  const bytes = await nativeCommand("workspace_write_bytes", { path, contents: Array.from(contents) }, o);
  return { path, bytes: Number(bytes) };
}

export async function workspaceWriteText(path: string, text: string, o: Opts = {}) {
  const contents = new TextEncoder().encode(text);
  if (!hasNativeAccess()) return offerDownload(path, contents, "file.txt");
  return workspaceWriteBytes(path, contents, o);
}

export function workspaceEditText(args: CommandArgs["workspace_edit_text"], o: Opts = {}) {
  needHost("editing workspace files in place");
  return nativeCommand("workspace_edit_text", args, o);
}

export function workspaceDeleteFile(workspace: string, path: string, o: Opts = {}) {
  needHost("editing workspace files in place");
  return nativeCommand("workspace_delete_file", { workspace, path }, o);
}

export async function defaultWorkspacePath(): Promise<string> {
  if (!hasNativeAccess()) return "web://download";
  return nativeCommand("workspace_default_path", {});
}

async function browserPickDir(): Promise<string | null> {
  const picker = (globalThis as { showDirectoryPicker?: () => Promise<{ name: string }> }).showDirectoryPicker;
  if (!picker) return null;
  try {
    return "web-fs:" + (await picker()).name;
  } catch {
    return null;
  }
}

export async function pickWorkspaceDir(): Promise<string | null> {
  if (!hasNativeAccess()) return browserPickDir();
  return nativeCommand("workspace_pick_dir", {});
}
export const pickDirectory = pickWorkspaceDir;

export async function pickWorkspaceDirs(): Promise<string[]> {
  if (!hasNativeAccess()) {
    const one = await browserPickDir();
    return one ? [one] : [];
  }
  return nativeCommand("workspace_pick_dirs", {});
}

export function browseDirs(path?: string, showHidden?: boolean, maxEntries?: number, unavailableText = "files:bridge.browseUnavailable") {
  if (!hasNativeAccess()) throw new Error(unavailableText);
  return nativeCommand("fs_browse_dirs", { path: path ?? null, showHidden: showHidden ?? null, maxEntries: maxEntries ?? null });
}

const BROWSE_UNSUPPORTED = [/not exposed/i, /not available/i, /not supported/i, /unsupported/i, /Command .* not found/, /not found/i, /未开放/];

// Null when the folder exists (or browsing cannot tell), else why it is missing.
export async function dirMissingReason(path: string, noReasonText = "files:bridge.probeNoReason"): Promise<string | null> {
  if (!hasNativeAccess()) return null;
  try {
    await nativeCommand("fs_browse_dirs", { path, maxEntries: 1 });
    return null;
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err ?? "");
    if (message.startsWith("SCOPE_DENIED") || BROWSE_UNSUPPORTED.some((re) => re.test(message))) return null;
    return message || noReasonText;
  }
}

export async function dirExists(path: string): Promise<boolean> {
  return (await dirMissingReason(path)) === null;
}

export function openPath(path: string) {
  needHost("opening a local path");
  return nativeCommand("open_path", { path });
}

export function openLocalFile(path: string) {
  return nativeDirect("open_path", { path });
}

export function revealInFinder(path: string, remoteRefusal = "files:bridge.remoteSystemAction") {
  if (!isLocalCall()) throw new Error(remoteRefusal);
  needHost("revealing a file in the file manager");
  return nativeCommand("reveal_path", { path });
}

// ---- machine and shell ----

export interface ToolInfo {
  name: string;
  path: string;
  version: string;
}

export interface MachineInfo {
  os: string;
  arch: string;
  defaultShell: string;
  cwd: string;
  workspace: string | null;
  tools: ToolInfo[];
}

const isText = (v: unknown): v is string => typeof v === "string";

function toToolInfo(raw: unknown): ToolInfo | null {
  if (!raw || typeof raw !== "object") return null;
  const t = raw as Record<string, unknown>;
  if (!isText(t.name) || !isText(t.path) || !isText(t.version)) return null;
  return { name: t.name, path: t.path, version: t.version };
}

// The answer of machine_info, checked field by field: an answer of another shape is refused
// rather than half understood.
export function toMachineInfo(raw: unknown): MachineInfo {
  const bad = () => new Error("machine_info answered an unexpected shape");
  if (!raw || typeof raw !== "object") throw bad();
  const m = raw as Record<string, unknown>;
  if (!isText(m.os) || !isText(m.arch) || !isText(m.defaultShell) || !isText(m.cwd)) throw bad();
  if (m.workspace !== null && !isText(m.workspace)) throw bad();
  if (!Array.isArray(m.tools)) throw bad();
  const tools = m.tools.map(toToolInfo);
  if (tools.some((t) => t === null)) throw bad();
  return { os: m.os, arch: m.arch, defaultShell: m.defaultShell, cwd: m.cwd, workspace: m.workspace, tools: tools as ToolInfo[] };
}

// One entry per workspace (none is its own key); callers that ask while a call runs share it.
const machineCache = new Map<string, { at: number; value: Promise<MachineInfo> }>();

function machineKey(workspace: string | null): string {
  return workspace === null ? "\u0000none" : `ws:${workspace}`;
}

export function clearMachineInfoCache(): void {
  machineCache.clear();
}

export async function getMachineInfo(workspace: string | null): Promise<MachineInfo> {
  if (!hasNativeAccess()) {
    const os = typeof navigator !== "undefined" && navigator.platform ? navigator.platform : "web";
    return { os, arch: "browser", defaultShell: "unavailable", cwd: "web://preview", workspace, tools: [] };
  }
  const key = machineKey(workspace);
  const hit = machineCache.get(key);
  if (hit && Date.now() - hit.at < MACHINE_INFO_TTL_MS) return hit.value;
  const value = nativeCommand("machine_info", { workspace }).then(toMachineInfo);
  machineCache.set(key, { at: Date.now(), value });
  // A failure is not kept: the next caller asks again.
  value.catch(() => {
    if (machineCache.get(key)?.value === value) machineCache.delete(key);
  });
  return value;
}

export function getProcessSnapshot(limit?: number) {
  needHost("taking a process snapshot");
  return nativeCommand("process_snapshot", { limit: limit ?? null });
}

export async function inspectShellPolicy(args: CommandArgs["shell_policy"]) {
  if (!hasNativeAccess()) {
    return {
      risk: "critical",
      reason: "Shell is only available in the desktop app",
      hits: [],
      requiresApproval: true,
      sandboxEnforced: false,
      unsupported: true,
    };
  }
  return nativeCommand("shell_policy", args);
}

export function runShell(args: CommandArgs["run_shell"], o: Opts = {}) {
  if (!hasNativeAccess() || isBrowserRoot(args.workspace)) throw unsupported("running shell commands");
  return nativeCommand("run_shell", args, o);
}

export async function cancelShell(runId: string): Promise<boolean> {
  if (!hasNativeAccess()) return false;
  return nativeCommand("shell_cancel", { runId });
}

export function spawnShellTask(args: CommandArgs["shell_task_spawn"]) {
  needHost("running background tasks");
  return nativeCommand("shell_task_spawn", args);
}

export function readTaskOutput(runId: string, since = 0) {
  needHost("running background tasks");
  return nativeCommand("shell_task_output", { runId, since });
}

export async function listShellTasks(): Promise<unknown[]> {
  if (!hasNativeAccess()) return [];
  return nativeCommand("shell_task_list", {});
}

export async function killShellTask(runId: string): Promise<boolean> {
  if (!hasNativeAccess()) return false;
  return nativeCommand("shell_task_kill", { runId });
}

export async function forgetShellTask(runId: string): Promise<boolean> {
  if (!hasNativeAccess()) return false;
  return nativeCommand("shell_task_forget", { runId });
}

export function ptyAttach(runId: string) {
  needHost("the terminal panel");
  return nativeCommand("pty_attach", { runId });
}
export function ptyRead(runId: string, since?: number) {
  needHost("the terminal panel");
  return nativeCommand("pty_read", { runId, since: since ?? null });
}
export function ptyWrite(runId: string, data: string) {
  needHost("the terminal panel");
  return nativeCommand("pty_write", { runId, data });
}
export function ptyResize(runId: string, cols: number, rows: number) {
  needHost("the terminal panel");
  return nativeCommand("pty_resize", { runId, cols, rows });
}
export function ptyOpenUserShell(args: CommandArgs["pty_open_user_shell"]) {
  needHost("the terminal panel");
  return nativeCommand("pty_open_user_shell", args);
}

// ---- language servers ----

export async function lspServers(workspace: string): Promise<unknown[]> {
  if (!hasNativeAccess()) return [];
  return nativeCommand("lsp_servers", { workspace, approvedServers: approvedLspServers() });
}

const SKIPPED_DIAGNOSTICS = { skipped: true, timedOut: false, stale: false, server: null, count: 0, text: "" };

export async function lspDiagnostics(workspace: string, filePath: string): Promise<unknown> {
  if (!hasNativeAccess()) return { ...SKIPPED_DIAGNOSTICS };
  try {
    return await nativeCommand("lsp_diagnostics", { workspace, filePath, approvedServers: approvedLspServers() });
  } catch {
    return { ...SKIPPED_DIAGNOSTICS };
  }
}

export function lspQuery(args: CommandArgs["lsp_query"], o: Opts = {}) {
  needHost("using language servers");
  return nativeCommand("lsp_query", { ...args, approvedServers: approvedLspServers() }, o);
}

export function lspInstall(name: string) {
  needHost("installing language servers");
  return nativeCommand("lsp_install", { name });
}

export function onLspStatus(handler: (payload: unknown) => void): () => void {
  if (platform().kind !== "native") return () => {};
  return listen(LSP_STATUS_EVENT, handler);
}

// ---- baselines ----

export function baselineCapture(args: CommandArgs["baseline_capture"]) {
  needHost("file baselines");
  return nativeCommand("baseline_capture", args);
}
export function baselineRestore(snapshot: string, path: string) {
  needHost("file baselines");
  return nativeCommand("baseline_restore", { snapshot, path });
}
export function baselineReadText(snapshot: string, maxBytes: number) {
  needHost("file baselines");
  return nativeCommand("baseline_read_text", { snapshot, maxBytes });
}
export async function baselinePurge(conversationId?: string, messageIds?: string[]): Promise<number> {
  if (platform().kind !== "native") return 0;
  return nativeDirect("baseline_purge", { conversationId: conversationId ?? null, messageIds: messageIds ?? null });
}
export async function baselineUsage(): Promise<number> {
  if (platform().kind !== "native") return 0;
  return nativeDirect("baseline_usage", {});
}

// ---- skills ----

const SKILL_FILE_PREFIX = "vek-agent.skillfile.";

function skillStorage(): Storage | null {
  return typeof localStorage === "undefined" ? null : localStorage;
}

function skillStorageKeys(): string[] {
  const s = skillStorage();
  if (!s) return [];
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k?.startsWith(SKILL_FILE_PREFIX)) keys.push(k.slice(SKILL_FILE_PREFIX.length));
  }
  return keys;
}

export async function ensureSkillsRoot(): Promise<string> {
  if (!hasNativeAccess()) return "web://skills";
  return nativeCommand("skills_ensure_root", {});
}

export async function readSkillFile(skillId: string, filename: string): Promise<unknown> {
  if (!hasNativeAccess()) return skillStorage()?.getItem(SKILL_FILE_PREFIX + skillId + "." + filename) ?? null;
  return nativeCommand("skills_read_file", { skillId, filename });
}

export async function writeSkillFile(skillId: string, filename: string, content: string): Promise<void> {
  if (!hasNativeAccess()) {
    skillStorage()?.setItem(SKILL_FILE_PREFIX + skillId + "." + filename, content);
    return;
  }
  await nativeCommand("skills_write_file", { skillId, filename, content });
}

export async function writeSkillBytes(skillId: string, filename: string, contents: Uint8Array): Promise<void> {
  needHost("writing skill assets");
  await nativeCommand("skills_write_bytes", { skillId, filename, contents: Array.from(contents) });
}

export async function listSkillIds(): Promise<string[]> {
  if (!hasNativeAccess()) {
    return [...new Set(skillStorageKeys().filter((k) => k.endsWith(".SKILL.md")).map((k) => k.slice(0, -".SKILL.md".length)))];
  }
  return nativeCommand("skills_list_ids", {});
}

export async function listSkillFiles(skillId: string): Promise<unknown> {
  if (!hasNativeAccess()) return skillStorageKeys().filter((k) => k.startsWith(skillId + ".")).map((k) => k.slice(skillId.length + 1));
  return nativeCommand("skills_list_files", { skillId });
}

export async function listSkillReferences(skillId: string): Promise<string[]> {
  if (!hasNativeAccess()) {
    return skillStorageKeys()
      .filter((k) => k.startsWith(skillId + ".references/") && k.endsWith(".md"))
      .map((k) => k.slice(skillId.length + 1));
  }
  return nativeCommand("skills_list_references", { skillId });
}

export function scanSkillDir(path: string) {
  needHost("scanning local folders");
  return nativeCommand("skills_scan_dir", { path });
}

export function importSkillDir(sourceDir: string, skillId: string) {
  needHost("importing a skill folder");
  return nativeCommand("skills_import_dir", { sourceDir, skillId });
}

function removeSkillEntries(skillId: string): void {
  for (const k of skillStorageKeys()) if (k.startsWith(skillId + ".")) skillStorage()?.removeItem(SKILL_FILE_PREFIX + k);
}

export async function trashSkillDir(skillId: string): Promise<unknown> {
  if (!hasNativeAccess()) return removeSkillEntries(skillId);
  return nativeCommand("skills_trash_dir", { skillId });
}

export async function purgeSkillTrash(keepDays: number): Promise<number> {
  if (!hasNativeAccess()) return 0;
  return nativeCommand("skills_purge_trash", { keepDays });
}

export async function removeSkillDir(skillId: string): Promise<void> {
  if (!hasNativeAccess()) return removeSkillEntries(skillId);
  await nativeCommand("skills_remove_dir", { skillId });
}

export function gitExec(root: string, args: string[], timeoutMs?: number) {
  needHost("git operations");
  return nativeCommand("git_exec", { root, args, timeoutMs: timeoutMs ?? null });
}
