// The agent's MCP tools: get_mcp_tools (discover servers, tools and schemas), call_mcp_tool
// (approval, then the call, its result mapped to text and attached images) and mcp_manage
// (add, update, remove a server, or set how it is invoked). Server results are data: text
// and raster images only, never markup rendered from a server.
import type { Approvals } from "../approvals";
import { failure, type ToolHandler, type ToolResult } from "../pipeline";
import type { ImagePart } from "../pipeline/types";
import { addServer, configSummary, mergedConfig, McpConfigError, readServer, removeServer, type McpScope, type McpServerConfig } from "./config";
import { usableServers, visibleServers, type McpServer, type McpService } from "./service";
import type { CallFn } from "../../platform/native_call";
import { call as nativeCall } from "../../platform/native_call";

export const MCP_TOOL_NAMES = ["get_mcp_tools", "call_mcp_tool", "mcp_manage"] as const;

const DOT = "\u00b7";
const SHORT_DESCRIPTION = 200;
const STATE_POLL_MS = 500;
const STATE_WAIT_MS = 6000;
const LISTED_TOOLS = 8;
const RASTER = /^image\/(png|jpeg|gif|webp)$/;
const BASE64 = /^[A-Za-z0-9+/=\s]*$/;

export interface McpToolDeps {
  mcp: McpService;
  approvals: Approvals;
  // The roots of the conversation's workspace, primary first; empty without a workspace.
  roots: () => string[];
  call?: CallFn;
  sleep?: (ms: number) => Promise<void>;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function configuredList(servers: readonly McpServer[]): string {
  return servers.map((s) => `${s.name} (${s.state})`).join(", ");
}

function cut(textValue: string, n: number): string {
  return textValue.length > n ? `${textValue.slice(0, n)}... [truncated]` : textValue;
}

function ok(content: string, meta?: Record<string, unknown>): ToolResult {
  return meta ? { ok: true, content, meta } : { ok: true, content };
}

export function getMcpToolsTool(deps: McpToolDeps): ToolHandler {
  return async (args, ctx) => {
    const server = text(args.server).trim();
    const tool = text(args.tool).trim();
    const pattern = text(args.pattern);
    let re: RegExp | null = null;
    if (pattern) {
      try {
        re = new RegExp(pattern, "i");
      } catch {
        return failure(`pattern is not a valid regular expression: ${pattern}`, "mcp_query");
      }
    }
    if (tool && !server) return failure("tool must be given together with server: tool names may repeat across servers.", "mcp_query");
    let all: McpServer[];
    try {
      all = (await deps.mcp.catalog(deps.roots(), true)).servers;
    } catch (err) {
      return failure(errorText(err), "mcp_query");
    }
    const ready = visibleServers(all, deps.mcp.prefs, ctx.mcpServers ?? []).filter((s) => s.state === "ready");
    const configured = () => (all.length ? `Configured: ${configuredList(all)}` : "No MCP servers are configured (add one on the MCP page to use them).");
    if (server) {
      const chosen = ready.find((s) => s.name === server);
      if (!chosen) return failure(all.length ? `No usable MCP server named "${server}". ${configured()}` : configured(), "mcp_query");
      if (tool) {
        const found = chosen.tools.find((t) => t.name === tool);
        if (!found) {
          const names = chosen.tools.map((t) => t.name).join(", ") || "(none)";
          return failure(`MCP server "${server}" has no tool named "${tool}". It has: ${names}`, "mcp_query");
        }
        return ok(JSON.stringify({ server, tool: { name: found.name, description: found.description, inputSchema: found.inputSchema } }, null, 2));
      }
      if (!re) return ok(JSON.stringify({ server, tools: chosen.tools }, null, 2));
    }
    const scope = server ? ready.filter((s) => s.name === server) : ready;
    if (re) {
      const matches = scope.flatMap((s) =>
        s.tools.filter((t) => re!.test(t.name) || re!.test(t.description)).map((t) => ({ server: s.name, name: t.name, description: cut(t.description, SHORT_DESCRIPTION) })),
      );
      if (matches.length === 0) return failure(`No tools match /${pattern}/. Usable servers: ${ready.map((s) => s.name).join(", ") || "(none)"}`, "mcp_query");
      return ok(JSON.stringify({ matches }, null, 2));
    }
    if (ready.length === 0) {
      return failure(all.length ? `No MCP server is ready right now. Configured: ${configuredList(all)}` : "No MCP servers are configured.", "mcp_query");
    }
    const listing = ready.map((s) => ({ server: s.name, tools: s.tools.map((t) => ({ name: t.name, description: cut(t.description, SHORT_DESCRIPTION) })) }));
    return ok(JSON.stringify({ servers: listing }, null, 2));
  };
}

// A tool result as text for the model, with images attached.
export function mcpResultToToolResult(server: string, tool: string, raw: unknown): ToolResult {
  const label = `${server}${DOT}${tool}`;
  if (!isObject(raw)) return failure(`${label} returned a result that could not be parsed`, "mcp_parse", { server, tool, imageCount: 0, mcpError: false });
  const blocks = Array.isArray(raw.content) ? raw.content.filter(isObject) : [];
  const texts: string[] = [];
  const images: ImagePart[] = [];
  let audio = 0;
  let resources = 0;
  for (const b of blocks) {
    if (b.type === "text" && typeof b.text === "string") texts.push(b.text);
    else if (b.type === "image" && typeof b.data === "string") {
      const mime = typeof b.mimeType === "string" && b.mimeType ? b.mimeType : "image/png";
      if (!RASTER.test(mime) || !BASE64.test(b.data)) continue;
      images.push({ url: `data:${mime};base64,${b.data.replace(/\s/g, "")}`, alt: `[image ${images.length + 1} returned by ${label}]` });
    } else if (b.type === "audio") audio++;
    else if (b.type === "resource" || b.type === "resource_link") resources++;
  }
  const parts = [...texts];
  if (images.length) parts.push(`(Plus ${images.length} image(s), attached to this call's result as images)`);
  if (audio) parts.push(`(${audio} audio block(s) returned; audio cannot be read here)`);
  if (resources) parts.push(`(${resources} resource reference(s) returned)`);
  if (raw.structuredContent !== undefined) parts.push(`structuredContent:\n${JSON.stringify(raw.structuredContent, null, 2)}`);
  const isError = raw.isError === true;
  let content = parts.join("\n\n");
  if (!content) content = isError ? `${label} reported an error without explanation.` : `${label} finished without content.`;
  const meta = { server, tool, imageCount: images.length, mcpError: isError };
  const result: ToolResult = isError ? failure(content, "mcp_tool_error", meta) : ok(content, meta);
  if (images.length) result.images = images;
  return result;
}

function unavailableText(server: McpServer): string {
  const q = `"${server.name}"`;
  switch (server.state) {
    case "needs_approval":
      return `${q} needs authorization: the user must authorize its configuration on the MCP page before it can be used.`;
    case "disabled":
      return `${q} was turned off by the user on the MCP page.`;
    case "unsupported":
      return `${q} uses the HTTP transport, which this executor does not support.`;
    default:
      return `${q} is currently unavailable (${server.state}).${server.detail ? ` ${server.detail}` : ""}`;
  }
}

export function callMcpToolTool(deps: McpToolDeps): ToolHandler {
  return async (args, ctx) => {
    const server = text(args.server).trim();
    const tool = text(args.tool).trim();
    if (!server || !tool) return failure("Both server and tool are required", "bad_args");
    const toolArgs = isObject(args.arguments) ? args.arguments : {};
    const picked = ctx.mcpServers ?? [];
    if (deps.mcp.prefs.serverManualOnly(server) && !picked.includes(server)) {
      return failure(
        `"${server}" is set to manual use: it only joins a conversation after the user picks it in the composer. Ask the user to pick it there if they want it used.`,
        "mcp_manual_only",
      );
    }
    let all: McpServer[];
    try {
      all = (await deps.mcp.catalog(deps.roots(), true)).servers;
    } catch (err) {
      return failure(errorText(err), "mcp_query");
    }
    const entry = all.find((s) => s.name === server);
    if (!entry) {
      return failure(all.length ? `No MCP server named "${server}". Configured: ${all.map((s) => s.name).join(", ")}` : "No MCP servers are configured.", "unknown_server");
    }
    if (entry.state !== "ready" && entry.state !== "starting") return failure(unavailableText(entry), entry.state);
    if (!deps.mcp.prefs.toolEnabled(server, tool)) {
      return failure(`${tool} on "${server}" was turned off by the user on the MCP page and cannot be called. Do not try to work around it.`, "tool_disabled");
    }
    const label = `${server}${DOT}${tool}`;
    const approved = await deps.approvals.requestAction(
      {
        kind: "mcp",
        sessionId: ctx.sessionId,
        toolId: ctx.toolCallId,
        title: `Call ${label}`,
        consequence: text(args.description).trim() || `Runs the tool ${tool} of the MCP server ${server}.`,
        detail: `Server: ${server} (${entry.source})\nTool: ${tool}\nArguments: ${JSON.stringify(toolArgs, null, 2)}`,
      },
      ctx.signal,
    );
    if (!approved) return failure(`The user did not approve calling ${label}. Do not retry with different arguments; ask what they want to do.`, "rejected");
    try {
      return mcpResultToToolResult(server, tool, await deps.mcp.callTool(deps.roots(), server, tool, toolArgs, ctx.signal));
    } catch (err) {
      return failure(errorText(err), "mcp_call", { server, tool, imageCount: 0, mcpError: false });
    }
  };
}

function stringMap(v: unknown): Record<string, string> | undefined {
  if (!isObject(v)) return undefined;
  return Object.fromEntries(Object.entries(v).filter(([, val]) => typeof val === "string")) as Record<string, string>;
}

function stateLine(s: McpServer | undefined): string {
  if (!s) return "Its state is not known yet.";
  switch (s.state) {
    case "ready": {
      if (s.tools.length === 0) return "It is ready but offers no tools.";
      const names = s.tools.slice(0, LISTED_TOOLS).map((t) => t.name).join(", ");
      const rest = s.tools.length > LISTED_TOOLS ? `, …+${s.tools.length - LISTED_TOOLS}` : "";
      return `It is ready with ${s.tools.length} tools: ${names}${rest}.`;
    }
    case "error":
      return `It failed to start: ${s.detail ?? "no reason given"}. The user can view its logs on the MCP page.`;
    case "starting":
      return "It is still starting in the background (the package may be downloaded on its first run); it should be ready by the next turn.";
    case "disabled":
      return "It is turned off on the MCP page.";
    case "needs_approval":
      return "It still needs authorization on the MCP page.";
    default:
      return `Its state is ${s.state}.`;
  }
}

export function mcpManageTool(deps: McpToolDeps): ToolHandler {
  const call = () => deps.call ?? nativeCall;
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  return async (args, ctx) => {
    const name = text(args.name).trim();
    const action = text(args.action);
    if (!name) return failure("name is required", "bad_args");
    const scope: McpScope = args.scope === "project" ? "project" : "global";
    const roots = deps.roots();
    let workspace: string | null = null;
    if (scope === "project") {
      if (roots.length === 0) {
        return failure('This session is not bound to a workspace, so project-level config cannot be written. Use scope "global", or bind the conversation to a workspace first.', "no_workspace");
      }
      const root = text(args.root).trim();
      if (roots.length > 1 && !roots.includes(root)) return failure(`This workspace has several directories: give root, one of ${roots.join(", ")}.`, "root_required");
      workspace = roots.length > 1 ? root : roots[0];
    }
    const ask = (title: string, consequence: string, detail: string) =>
      deps.approvals.requestAction({ kind: "mcp_config", sessionId: ctx.sessionId, toolId: ctx.toolCallId, title, consequence, detail }, ctx.signal);
    try {
      if (action === "remove") {
        if (!(await ask(`Remove MCP server "${name}"`, `The entry "${name}" is removed from the ${scope} MCP configuration.`, `Name: ${name}`))) {
          return failure(`The user did not approve removing "${name}".`, "rejected");
        }
        const r = await removeServer(call(), name, scope, workspace);
        return ok(r.removed ? `Removed "${name}" from ${r.path}.` : `${r.path} did not contain "${name}"; nothing changed.`, { path: r.path, removed: r.removed });
      }
      if (action === "set_invocation") {
        const invocation = text(args.invocation);
        if (invocation !== "auto" && invocation !== "manual") return failure('invocation must be "auto" or "manual"', "bad_args");
        await deps.mcp.prefs.setServerManualOnly(name, invocation === "manual");
        return ok(
          invocation === "manual"
            ? `"${name}" is now manual: it is hidden from conversations until the user picks it in the composer, and then stays available for the rest of that conversation.`
            : `"${name}" is listed in every conversation again.`,
        );
      }
      if (action !== "add") return failure(`Unknown action: ${action} (add / remove / set_invocation)`, "bad_args");
      const config: McpServerConfig = {
        command: text(args.command) || undefined,
        url: text(args.url) || undefined,
        args: Array.isArray(args.args) ? args.args.filter((a): a is string => typeof a === "string") : undefined,
        cwd: text(args.cwd) || undefined,
        env: stringMap(args.env),
        headers: stringMap(args.headers),
      };
      if (!config.command?.trim() && !config.url?.trim()) {
        return failure("Provide either command (a local command) or url (a Streamable HTTP endpoint); one of the two is required.", "bad_args");
      }
      const existing = await readServer(call(), name, scope, workspace);
      const preview = mergedConfig(name, config, existing, true);
      const verb = existing ? "update" : "add";
      const what = preview.config.url
        ? `an HTTP endpoint${preview.config.headers ? " with headers" : ""} (${preview.config.url})`
        : `a local command that runs on this computer (${preview.config.command})`;
      const summary = configSummary(name, preview.config, { env: preview.preservedEnv, headers: preview.preservedHeaders });
      if (!(await ask(`${existing ? "Update" : "Add"} MCP server "${name}"`, `This will ${verb} ${what}.`, summary))) {
        return failure(`The user did not approve ${existing ? "updating" : "adding"} "${name}". Do not retry with a different spelling; ask about their concern.`, "rejected");
      }
      const written = await addServer(call(), name, config, scope, workspace, { mergeCredentials: true, trust: (fp) => deps.mcp.prefs.trustFingerprint(fp) });
      if (args.invocation === "manual" || args.invocation === "auto") await deps.mcp.prefs.setServerManualOnly(name, args.invocation === "manual");
      let state: McpServer | undefined;
      for (let waited = 0; ; waited += STATE_POLL_MS) {
        state = (await deps.mcp.catalogSafe(roots, true)).servers.find((s) => s.name === name);
        if (state?.state !== "starting" || waited >= STATE_WAIT_MS) break;
        await sleep(STATE_POLL_MS);
      }
      const lines = [`${written.replaced ? "Updated" : "Added"} "${name}": written to ${written.path} and authorized.`];
      if (written.preservedEnv.length) lines.push(`Kept the existing values of the environment variables ${written.preservedEnv.join(", ")}.`);
      if (written.preservedHeaders.length) lines.push(`Kept the existing values of the headers ${written.preservedHeaders.join(", ")}.`);
      lines.push(stateLine(state));
      const hasCredentials = Object.keys(preview.config.env ?? {}).length + Object.keys(preview.config.headers ?? {}).length > 0;
      if (!hasCredentials) lines.push("If the server needs credentials (tokens, API keys), the user can add them on the MCP page.");
      if (deps.mcp.prefs.serverManualOnly(name)) lines.push("It is set to manual use: it joins a conversation only after the user picks it in the composer.");
      return ok(lines.join("\n"), { path: written.path, preservedEnv: written.preservedEnv, preservedHeaders: written.preservedHeaders, state: state?.state ?? null });
    } catch (err) {
      if (err instanceof McpConfigError) return failure(err.message, "mcp_config_write");
      return failure(errorText(err), "mcp_config_write");
    }
  };
}

export function mcpHandlers(deps: McpToolDeps): Record<string, ToolHandler> {
  return { get_mcp_tools: getMcpToolsTool(deps), call_mcp_tool: callMcpToolTool(deps), mcp_manage: mcpManageTool(deps) };
}
