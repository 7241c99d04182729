// Starts the approved MCP servers of the current workspace once the window is up, so that the
// first turn that needs one finds it running. Renders nothing; failures are ignored.
import { useEffect } from "react";
import { mcpService } from "../../agent/mcp";
import { workspaceStore } from "../../agent/workspaces/shared";
import { platform } from "../../platform/adapter";

export function McpWarmupHost() {
  useEffect(() => {
    if (platform().kind !== "native") return;
    void workspaceStore()
      .current()
      .then((ws) => mcpService().warmUp(ws?.roots.map((r) => r.path) ?? []))
      .catch(() => {});
  }, []);
  return null;
}
