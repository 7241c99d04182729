// The handlers of the shell, background-task and workspace file tools, by registry name, built
// over one set of services; the turn loop takes them as its handlers.
import type { ToolHandler } from "../pipeline";
import type { ToolDeps } from "./context";
import { editTool, readFileTool, writeFileTool } from "./files";
import { lspTool } from "./lsp";
import { memorySearchTool, memoryWriteTool } from "./memory";
import { openPathTool } from "./open";
import { grepTool, globTool, listDirTool } from "./search";
import { runShellTool } from "./shell";
import { killTaskTool, monitorTool, runBackgroundTool, taskInputTool, taskOutputTool } from "./tasks";

export type { ToolDeps, ToolWorkspace, ToolRoot, BaselineSink } from "./context";
export { RunRegistry, type RunEntry } from "./run_registry";
export { MonitorWakeups, type MonitorNotice, type MonitorWakeupDeps } from "./monitor_wakeups";

const FACTORIES: Readonly<Record<string, (deps: ToolDeps) => ToolHandler>> = {
  read_file: readFileTool,
  write_file: writeFileTool,
  edit: editTool,
  grep: grepTool,
  glob: globTool,
  list_dir: listDirTool,
  run_shell: runShellTool,
  memory_search: memorySearchTool,
  memory_write: memoryWriteTool,
  run_background: runBackgroundTool,
  monitor: monitorTool,
  task_output: taskOutputTool,
  task_input: taskInputTool,
  kill_task: killTaskTool,
  open_path: openPathTool,
  lsp: lspTool,
};

export const SHELL_AND_FILE_TOOLS: readonly string[] = Object.keys(FACTORIES);

export function shellAndFileHandlers(deps: ToolDeps): Record<string, ToolHandler> {
  const out: Record<string, ToolHandler> = {};
  for (const [name, make] of Object.entries(FACTORIES)) out[name] = make(deps);
  return out;
}
