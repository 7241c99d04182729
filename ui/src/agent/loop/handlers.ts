// The workspace and shell tools the turn needs, on the native commands: paths are read
// relative to the session's workspace and never leave its roots; shell commands pass the
// approval gate and run at the risk that was approved.
import { nativeCommand } from "../../platform/native";
import type { Approvals } from "../approvals";
import { failure, type ToolHandler, type ToolResult } from "../pipeline";
import type { LoopWorkspace } from "./types";

export const LIST_MAX_ENTRIES = 500;
export const READ_MAX_LINES = 2000;
const OUTPUT_CHARS = 30_000;

function normalise(path: string): string {
  const parts: string[] = [];
  for (const seg of path.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  return "/" + parts.join("/");
}

// The absolute path of a tool argument, or null when it lies outside every root.
export function workspacePath(workspace: LoopWorkspace, raw: unknown): string | null {
  const given = typeof raw === "string" && raw.trim() !== "" ? raw.trim() : ".";
  const abs = normalise(given.startsWith("/") ? given : `${workspace.root}/${given}`);
  const inside = workspace.roots.some((r) => {
    const root = normalise(r);
    return abs === root || abs.startsWith(root === "/" ? "/" : `${root}/`);
  });
  return inside ? abs : null;
}

const outside = (path: unknown) => failure(`The path "${String(path)}" is outside the workspace`, "outside_workspace");

interface DirEntry {
  name?: string;
  isDir?: boolean;
  is_dir?: boolean;
  kind?: string;
  type?: string;
  size?: number;
}

export function listDirHandler(workspace: LoopWorkspace): ToolHandler {
  return async (args, ctx) => {
    const path = workspacePath(workspace, args.path);
    if (!path) return outside(args.path);
    const answer = (await nativeCommand("workspace_list_dir", { path, maxEntries: LIST_MAX_ENTRIES }, { signal: ctx.signal })) as unknown;
    const entries = (Array.isArray(answer) ? answer : ((answer as { entries?: unknown[] })?.entries ?? [])) as DirEntry[];
    const lines = entries.map((e) => {
      const dir = e.isDir ?? e.is_dir ?? (e.kind ?? e.type) === "dir";
      return dir ? `${e.name}/` : String(e.name);
    });
    return { ok: true, content: lines.length ? lines.join("\n") : "(empty directory)", meta: { count: lines.length, path } };
  };
}

export function readFileHandler(workspace: LoopWorkspace): ToolHandler {
  return async (args, ctx) => {
    const path = workspacePath(workspace, args.path);
    if (!path) return outside(args.path);
    const offset = typeof args.offset === "number" ? args.offset : null;
    const limit = typeof args.limit === "number" ? Math.min(args.limit, READ_MAX_LINES) : READ_MAX_LINES;
    const w = (await nativeCommand("workspace_read_lines", { path, offset, limit }, { signal: ctx.signal })) as {
      content?: unknown;
      totalLines?: unknown;
      hasMore?: unknown;
    };
    const content = typeof w.content === "string" ? w.content : "";
    return { ok: true, content, meta: { path, totalLines: w.totalLines, hasMore: w.hasMore } };
  };
}

function clip(text: unknown): string {
  const s = typeof text === "string" ? text : "";
  return s.length > OUTPUT_CHARS ? `${s.slice(0, OUTPUT_CHARS)}\n[output clipped]` : s;
}

export function runShellHandler(workspace: LoopWorkspace, approvals: Approvals): ToolHandler {
  return async (args, ctx): Promise<ToolResult> => {
    const command = typeof args.command === "string" ? args.command : "";
    if (!command.trim()) return failure("The command is empty", "invalid_args");
    const cwd = args.cwd === undefined ? null : workspacePath(workspace, args.cwd);
    if (args.cwd !== undefined && !cwd) return outside(args.cwd);
    const out = await approvals.runShell({
      runId: ctx.toolCallId,
      command,
      workspace,
      cwd,
      timeoutMs: typeof args.timeout_ms === "number" ? args.timeout_ms : null,
      sessionId: ctx.sessionId,
      toolId: ctx.toolCallId,
      signal: ctx.signal,
      hookDecision: ctx.hookApproval ? { decision: ctx.hookApproval } : undefined,
    });
    if (!out.ok) return failure(out.message, out.cancelled ? "aborted" : "USER_REJECTED");
    const run = out.run;
    const exit = typeof run.exitCode === "number" ? run.exitCode : null;
    const parts = [`exit code: ${exit ?? "none"}${run.timedOut ? " (timed out)" : ""}`];
    const stdout = clip(run.stdout);
    const stderr = clip(run.stderr);
    if (stdout) parts.push(`stdout:\n${stdout}`);
    if (stderr) parts.push(`stderr:\n${stderr}`);
    const content = parts.join("\n");
    const meta = { exitCode: exit, approvedRisk: out.approvedRisk, sandboxed: run.sandboxed === true };
    return exit === 0 && !run.timedOut ? { ok: true, content, meta } : { ok: false, content, error: run.timedOut ? "timeout" : `exit ${exit}`, meta };
  };
}

export function workspaceHandlers(workspace: LoopWorkspace, approvals: Approvals): Record<string, ToolHandler> {
  return { list_dir: listDirHandler(workspace), read_file: readFileHandler(workspace), run_shell: runShellHandler(workspace, approvals) };
}
