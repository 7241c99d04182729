// The web research and GitHub tools by registry name, over one set of services.
import type { ToolHandler } from "../../pipeline";
import { webEnv, type WebToolDeps } from "./deps";
import { openUrlTool } from "./open_url";
import { repoCloneTool } from "./repo_clone";
import { searchWebTool } from "./search_web";

export type { WebToolDeps, WebBackend, WebNative } from "./deps";

export const WEB_TOOL_NAMES: readonly string[] = ["search_web", "open_url", "repo_clone"];

export function webToolHandlers(deps: WebToolDeps = {}): Record<string, ToolHandler> {
  const env = webEnv(deps);
  return { search_web: searchWebTool(env), open_url: openUrlTool(env), repo_clone: repoCloneTool(env) };
}
