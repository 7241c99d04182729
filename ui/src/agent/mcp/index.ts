// The MCP store: preferences, the native catalogue and calls, configuration editing, and the
// agent's three MCP tools.
export * from "./prefs";
export * from "./config";
export * from "./service";
export * from "./tools";
export * from "./explicit";
export * from "./prefill";
