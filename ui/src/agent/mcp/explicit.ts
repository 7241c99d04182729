// The MCP servers the user picked in the composer for a conversation: the names in the
// "Use the MCP server "<name>" to:" prefixes that head its user messages. A picked server
// stays picked for the rest of the conversation.

const PICKED = /^\s*Use the MCP server "([^"\n]+)" to:/;

export function mcpServerPickedIn(text: string): string | null {
  return PICKED.exec(text)?.[1] ?? null;
}

// Distinct names, in the order the conversation first picked them.
export function explicitMcpServers(userTexts: readonly string[]): string[] {
  const names: string[] = [];
  for (const text of userTexts) {
    const name = mcpServerPickedIn(text);
    if (name !== null && !names.includes(name)) names.push(name);
  }
  return names;
}
