// The web research and GitHub tools by registry name, over one set of services.
import { failure, type ToolHandler } from "../../pipeline";
import { errorText, webEnv, type WebToolDeps } from "./deps";
import { openUrlTool } from "./open_url";
import { repoCloneTool } from "./repo_clone";
import { searchWebTool } from "./search_web";

export type { WebToolDeps, WebBackend, WebNative } from "./deps";

export const WEB_TOOL_NAMES: readonly string[] = ["search_web", "open_url", "repo_clone"];

// A handler returns a result and never throws: an unforeseen error becomes a failed result.
function neverThrows(name: string, handler: ToolHandler): ToolHandler {
  return async (args, ctx) => {
    try {
      return await handler(args, ctx);
    } catch (err) {
      return failure(`${name} failed: ${errorText(err)}`, "tool_failed");
    }
  };
}

export function webToolHandlers(deps: WebToolDeps = {}): Record<string, ToolHandler> {
  const env = webEnv(deps);
  return {
    search_web: neverThrows("search_web", searchWebTool(env)),
    open_url: neverThrows("open_url", openUrlTool(env)),
    repo_clone: neverThrows("repo_clone", repoCloneTool(env)),
  };
}
