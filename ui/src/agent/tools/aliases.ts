// Names models use for tools of this registry under other shapes, turned into the registry's
// own call before hooks and handlers see it.
export interface ToolCall {
  name: string;
  args: Record<string, unknown>;
}

type Rewrite = (args: Record<string, unknown>) => ToolCall;

const withAction = (action: string): Rewrite => (args) => ({ name: "scheduler", args: { ...args, action } });

const ALIASES: Readonly<Record<string, Rewrite>> = {
  scheduler_create: withAction("create"),
  scheduler_update: withAction("update"),
  scheduler_list: withAction("list"),
  scheduler_delete: (args) => ({ name: "scheduler", args: { ...args, action: typeof args.action === "string" && args.action ? args.action : "delete" } }),
  lsp_install: (args) => {
    const { name, ...rest } = args;
    return { name: "lsp", args: { ...rest, operation: "install", server: name } };
  },
  vek_checkin: (args) => ({ name: "vek_account", args: { ...args, section: "checkin" } }),
  web_search: (args) => ({ name: "search_web", args: { ...args } }),
};

export function isToolAlias(name: string): boolean {
  return Object.prototype.hasOwnProperty.call(ALIASES, name);
}

// The call as the registry knows it; calls that are not aliases come back unchanged.
export function resolveToolAlias(call: ToolCall): ToolCall {
  if (!isToolAlias(call.name)) return call;
  const args = call.args && typeof call.args === "object" && !Array.isArray(call.args) ? call.args : {};
  return ALIASES[call.name](args);
}
