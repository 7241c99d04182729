// `workspace_manage`: the agent lists and maintains the user's workspaces. Workspaces are the
// sandbox's writable roots, so creating one, adding a directory and removing one pass the
// approval card of kind "workspace", and a path is checked before any card is shown.
import type { Approvals } from "../approvals";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { effectiveSecurity, orderedWorkspaces, type WorkspaceStore } from "../workspaces/store";
import type { Workspace, WorkspacesDocument } from "../workspaces/types";
import { unsafeWorkspaceRoot } from "../workspaces/paths";
import { errorText, text } from "./context";

export interface WorkspaceToolDeps {
  approvals: Approvals;
  store: () => WorkspaceStore;
  // Conversation ids by workspace, and whether one is running.
  conversationCounts: () => Promise<Map<string, string[]>>;
  isRunning: (conversationId: string) => boolean;
  // Null when the path is a directory that can be listed, else why not.
  checkDirectory: (path: string) => Promise<string | null>;
}

const ACTIONS = ["list", "create", "switch", "rename", "remove", "pin", "unpin", "reorder", "archive", "unarchive", "add_root", "remove_root"] as const;
type Action = (typeof ACTIONS)[number];
const KIND = "workspace";

const invalid = (message: string) => failure(message, "invalid_args");
const trimEnd = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);

function paths(v: unknown): string[] {
  const list = Array.isArray(v) ? v : [v];
  return list.filter((x): x is string => typeof x === "string" && x.trim() !== "").map((x) => trimEnd(x.trim()));
}

async function checkPath(deps: WorkspaceToolDeps, path: string, creating: boolean): Promise<ToolResult | null> {
  const unsafe = unsafeWorkspaceRoot(path);
  if (unsafe) return failure(`${path} cannot be a workspace directory: ${unsafe}. Use an absolute path of a project folder, not a system or home folder.`, "unsafe_path");
  const why = await deps.checkDirectory(path);
  if (why === null) return null;
  const tail = creating
    ? " **It will not be created for you**: if the directory is needed, make it first with run_shell (which asks for approval on its own), then call create again."
    : "";
  return failure(`${path} is not an existing directory (${why}).${tail}`, "not_a_directory");
}

async function approve(deps: WorkspaceToolDeps, ctx: ToolRunContext, title: string, consequence: string, detail: string, destructive = false): Promise<boolean> {
  return deps.approvals.requestAction({ kind: KIND, sessionId: ctx.sessionId, toolId: ctx.toolCallId, title, consequence, detail, destructive }, ctx.signal);
}

function listLine(doc: WorkspacesDocument, w: Workspace, i: number, counts: Map<string, string[]>): string {
  const own = w.security?.approvalMode !== undefined;
  const mode = effectiveSecurity(doc, w).approvalMode;
  const parts = [`${i + 1}. ${w.name}`, `id=${w.id}`, w.roots.map((r) => r.path).join(" + "), `${counts.get(w.id)?.length ?? 0} conversations`, `approval=${mode} ${own ? "(set on this workspace)" : "(global default)"}`];
  if (w.id === doc.currentId) parts.push("current");
  if (w.pinnedAt !== undefined) parts.push("pinned");
  if (w.archivedAt !== undefined) parts.push("archived");
  return parts.join(" · ");
}

export function workspaceManageTool(deps: WorkspaceToolDeps): ToolHandler {
  return async (args, ctx) => {
    const action = text(args.action).trim() as Action;
    if (!(ACTIONS as readonly string[]).includes(action)) return invalid(`action must be one of ${ACTIONS.join(", ")}.`);
    const id = text(args.workspace_id).trim();
    if (action !== "list" && action !== "create" && !id) return invalid(`${action} needs workspace_id (take it from action="list").`);
    const given = paths(args.path);
    if (action === "create" && given.length === 0) return invalid("create needs path: one (or a list of) **existing** absolute directory paths.");
    if ((action === "add_root" || action === "remove_root") && given.length === 0) return invalid(`${action} needs path.`);
    if (action === "rename" && !text(args.name).trim()) return invalid("rename needs name.");
    const direction = text(args.direction).trim();
    if (action === "reorder" && direction !== "up" && direction !== "down") return invalid('reorder needs direction "up" or "down".');
    const store = deps.store();
    const doc = await store.load();
    if (action === "list") {
      const counts = await deps.conversationCounts();
      const order = orderedWorkspaces(doc);
      return { ok: true, content: order.length === 0 ? "No workspaces yet." : order.map((w, i) => listLine(doc, w, i, counts)).join("\n") };
    }
    if (action === "create") return create(deps, ctx, doc, given, text(args.name).trim());
    const ws = doc.workspaces.find((w) => w.id === id);
    if (!ws) return failure(`No workspace ${id}. Get the exact id from action="list" first; do not make one up.`, "not_found");
    try {
      return await change(deps, ctx, doc, ws, action, given, text(args.name).trim(), direction);
    } catch (err) {
      return failure(errorText(err), "store_error");
    }
  };
}

async function create(deps: WorkspaceToolDeps, ctx: ToolRunContext, doc: WorkspacesDocument, given: string[], name: string): Promise<ToolResult> {
  for (const p of given) {
    const problem = await checkPath(deps, p, true);
    if (problem) return problem;
  }
  const store = deps.store();
  const same = doc.workspaces.find((w) => w.roots.length === given.length && given.every((p) => w.roots.some((r) => trimEnd(r.path) === p)));
  if (same) {
    if (same.archivedAt !== undefined) await store.setWorkspaceArchived(same.id, false);
    await store.setCurrentWorkspace(same.id);
    return { ok: true, content: `These directories already form the workspace "${same.name}" (id=${same.id}); it is now the current workspace.`, meta: { workspaceId: same.id } };
  }
  const shownName = name || given[0]!.split("/").pop() || given[0]!;
  const detail = [
    `Name: ${shownName}`,
    `Directories:\n${given.map((p) => `  ${p}`).join("\n")}`,
    "Effects: the directories become writable roots of the sandbox and the output location of its conversations; configuration in them (hooks, MCP servers, skills, rules) is read. Nothing else is granted.",
    "It becomes the current workspace.",
  ].join("\n");
  if (!(await approve(deps, ctx, `Create workspace "${shownName}"`, "Adds writable directories for the agent.", detail))) {
    return { ok: true, content: "The user did not approve creating this workspace. Ask which directory they want instead of retrying with another path.", meta: { approved: false } };
  }
  try {
    const ws = await store.createWorkspace(given, name || undefined);
    return { ok: true, content: `Created the workspace "${ws.name}" (id=${ws.id}) with ${given.join(" + ")}; it is now the current workspace.`, meta: { workspaceId: ws.id, approved: true } };
  } catch (err) {
    const message = errorText(err);
    const nested = /nest|contain/i.test(message) ? " When one already contains the other, add only the outer one." : "";
    return failure(`${message}${nested}`, "store_error");
  }
}

async function change(deps: WorkspaceToolDeps, ctx: ToolRunContext, doc: WorkspacesDocument, ws: Workspace, action: Action, given: string[], name: string, direction: string): Promise<ToolResult> {
  const store = deps.store();
  switch (action) {
    case "switch":
      if (ws.archivedAt !== undefined) return failure(`"${ws.name}" is archived; unarchive it before making it current.`, "archived");
      await store.setCurrentWorkspace(ws.id);
      return { ok: true, content: `"${ws.name}" is now the current workspace: new conversations start in it; existing ones keep theirs.` };
    case "rename":
      await store.updateWorkspace(ws.id, { name });
      return { ok: true, content: `Renamed the workspace "${ws.name}" to "${name}".` };
    case "pin":
    case "unpin":
      await store.setWorkspacePinned(ws.id, action === "pin");
      return { ok: true, content: `${action === "pin" ? "Pinned" : "Unpinned"} "${ws.name}".` };
    case "reorder": {
      const order = orderedWorkspaces(doc).filter((w) => (w.pinnedAt !== undefined) === (ws.pinnedAt !== undefined));
      const at = order.findIndex((w) => w.id === ws.id);
      const up = direction === "up";
      if ((up && at === 0) || (!up && at === order.length - 1)) return { ok: true, content: `"${ws.name}" is already at the ${up ? "top" : "bottom"} of its group.` };
      await store.moveWorkspace(ws.id, up ? -1 : 1);
      return { ok: true, content: `Moved "${ws.name}" one place ${direction}.` };
    }
    case "archive": {
      const running = ((await deps.conversationCounts()).get(ws.id) ?? []).filter((c) => deps.isRunning(c) || c === ctx.sessionId);
      if (running.length > 0) return failure(`"${ws.name}" has ${running.length} running conversation(s); archive it after they finish.`, "running");
      if (doc.workspaces.filter((w) => w.archivedAt === undefined && w.id !== ws.id).length === 0) {
        return failure("Keep at least one workspace un-archived; this is the last active one.", "last_workspace");
      }
      await store.setWorkspaceArchived(ws.id, true);
      const after = await store.load();
      const moved = doc.currentId === ws.id ? ` The current workspace is now "${after.workspaces.find((w) => w.id === after.currentId)?.name ?? after.currentId}".` : "";
      return { ok: true, content: `Archived "${ws.name}"; its directories, grants and conversations are kept.${moved}` };
    }
    case "unarchive":
      await store.setWorkspaceArchived(ws.id, false);
      return { ok: true, content: `Restored "${ws.name}" to the sidebar; it did not become current.` };
    case "add_root": {
      const path = given[0]!;
      const problem = await checkPath(deps, path, false);
      if (problem) return problem;
      const mode = effectiveSecurity(doc, ws).approvalMode;
      const detail = [
        `Workspace: ${ws.name}`,
        `New directory: ${path}`,
        `Existing directories:\n${ws.roots.map((r) => `  ${r.path}`).join("\n")}`,
        `Approval mode in force: ${mode}${ws.security ? "" : " (global default)"}`,
        "Configuration in the new directory (hooks, MCP servers, skills, rules) will be read.",
      ].join("\n");
      if (!(await approve(deps, ctx, `Add ${path} to "${ws.name}"`, "Adds a writable directory for the agent.", detail))) {
        return failure("The user did not approve adding this directory.", "rejected");
      }
      await store.addWorkspaceRoot(ws.id, path, name ? { name } : {});
      return { ok: true, content: `Added ${path} to "${ws.name}".` };
    }
    case "remove_root": {
      const path = given[0]!;
      if (!ws.roots.some((r) => trimEnd(r.path) === path)) return failure(`${path} is not one of the directories of "${ws.name}".`, "not_found");
      if (ws.roots.length === 1) return failure(`${path} is the last directory of "${ws.name}"; remove the whole workspace with action="remove".`, "last_root");
      await store.removeWorkspaceRoot(ws.id, path);
      const left = ws.roots.length - 1 === 1 ? " With one directory left, relative paths resolve against it." : "";
      return { ok: true, content: `Removed ${path} from "${ws.name}"; files on disk are untouched.${left}` };
    }
    case "remove": {
      const affected = (await deps.conversationCounts()).get(ws.id)?.length ?? 0;
      const detail = [
        `Workspace: ${ws.name}`,
        `Directories:\n${ws.roots.map((r) => `  ${r.path}`).join("\n")}`,
        `Conversations affected: ${affected}`,
        "Files stay on disk; its conversations are left without a workspace; the current workspace falls back to another.",
      ].join("\n");
      if (!(await approve(deps, ctx, `Remove workspace "${ws.name}"`, "Removes the workspace from the list.", detail, true))) {
        return failure("The user did not approve removing this workspace.", "rejected");
      }
      await store.removeWorkspace(ws.id);
      return { ok: true, content: `Removed the workspace "${ws.name}"; its directories and files stay on disk.` };
    }
    default:
      return invalid(`Unknown action ${action}.`);
  }
}
