// The MCP servers section: how to reach their tools, and one line per configured server
// with its state.
import type { McpServerState } from "./types";

export const MCP_LISTED_TOOLS = 40;

function serverLine(server: McpServerState): string {
  const head = `- **${server.name}** (`;
  switch (server.state) {
    case "ready": {
      const tools = server.tools ?? [];
      const shown = tools.slice(0, MCP_LISTED_TOOLS).join(", ");
      const rest = tools.length > MCP_LISTED_TOOLS ? `, …+${tools.length - MCP_LISTED_TOOLS}` : "";
      return `${head}ready, ${tools.length} tools): ${shown}${rest}`;
    }
    case "starting":
      return `${head}starting): not connected yet, it should be ready next turn`;
    case "needs_approval":
      return `${head}needs approval): tell the user to authorize it on the MCP page (sidebar)`;
    case "error":
      return `${head}error): ${server.detail?.trim() || "failed to start"}`;
    default:
      return `${head}${server.state})`;
  }
}

export function mcpServersSection(servers: readonly McpServerState[]): string | null {
  if (servers.length === 0) return null;
  return [
    "## MCP servers",
    "The tools of these servers are not in your tool list. Look them up with `get_mcp_tools`, scoped to one server, then call one with `call_mcp_tool`.",
    "When a server covers the request, inspect its tools proactively instead of guessing. A server that is not ready cannot serve this turn. A schema you have read stays valid; do not look it up again.",
    ...servers.map(serverLine),
  ].join("\n");
}
