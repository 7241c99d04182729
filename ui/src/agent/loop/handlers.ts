// The workspace and shell tools of a turn: the tool bodies over the turn's workspace, its
// sandbox and approval settings, and the application's one registry of background runs.
import type { Approvals } from "../approvals";
import type { ToolHandler } from "../pipeline";
import { RunRegistry, shellAndFileHandlers, type ToolWorkspace } from "../tool_impl";
import type { BaselineSink } from "../tool_impl/context";
import type { LoopWorkspace } from "./types";

// One registry for the application: the monitor wake-ups find the runs the tools started.
export const appRuns = new RunRegistry();

export function toolWorkspace(workspace: LoopWorkspace): ToolWorkspace {
  return { id: workspace.id, name: workspace.name, roots: workspace.roots.map((path) => ({ path })), security: workspace.security };
}

// `baselines` keeps the rows that review, undo and rewind read.
export function workspaceHandlers(workspace: LoopWorkspace, approvals: Approvals, runs: RunRegistry = appRuns, baselines?: BaselineSink): Record<string, ToolHandler> {
  const tools = toolWorkspace(workspace);
  return shellAndFileHandlers({ workspace: () => tools, approvals, runs, ...(baselines ? { baselines } : {}) });
}
