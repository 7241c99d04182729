// The route table: paths with typed parameters, the search parameters each route keeps
// (validated), redirects, the signed-in guard, the active rail section and the page's address.
// Pure decisions without the routing library, so that the start can use them before the router
// (routes.ts) loads.
import type { AuthStatus } from "../auth/auth_store";
import { isPlainLine } from "../util/plain_text";

export type Search = Record<string, string>;
export interface Location {
  path: string;
  search: Search;
}

export type RouteId =
  | "index" | "chat" | "chatNew" | "chatSession" | "agents" | "agentRedirect" | "tasks" | "skills" | "mcp"
  | "mcpRedirect" | "hooks" | "notifications" | "settings" | "login" | "qrAuth" | "share";

type SearchRule = (search: Search) => Search;

export interface RouteDef {
  id: RouteId;
  pattern: string;
  // Children of the `shell` layout are signed-in only.
  shell: boolean;
  search: SearchRule;
  redirect?: (params: Record<string, string>) => Location;
}

const nonEmpty = (v: string | undefined) => v !== undefined && v !== "";
const oneOf = (...allowed: string[]) => (v: string | undefined) => v !== undefined && allowed.includes(v);
const anyString = (v: string | undefined) => v !== undefined;

function keep(rules: Record<string, (v: string | undefined) => boolean>): SearchRule {
  return (search) => {
    const out: Search = {};
    for (const [key, ok] of Object.entries(rules)) if (ok(search[key])) out[key] = search[key];
    return out;
  };
}

const none: SearchRule = () => ({});

// Extra parameters that belong to each session panel.
const PANEL_EXTRAS: Record<string, string[]> = {
  workspace: [], changes: ["file"], terminal: ["terminal"], fileview: ["file", "line"], visual: [], browser: [], board: ["board", "tile", "run"],
};

export const PANEL_FILE_MAX_CHARS = 4096;

// A file an address names is a path, never more: bounded, without control characters.
export function isPanelFile(v: string | undefined): boolean {
  return isPlainLine(v, PANEL_FILE_MAX_CHARS);
}

// A line of a file: 1-based, as a link or a review row names it.
export function isPanelLine(v: string | undefined): boolean {
  return v !== undefined && /^[1-9][0-9]{0,8}$/.test(v);
}

const PANEL_VALUES: Record<string, (v: string | undefined) => boolean> = { file: isPanelFile, line: isPanelLine };

const sessionPanel: SearchRule = (search) => {
  const panel = search.panel;
  if (panel === undefined || !(panel in PANEL_EXTRAS)) return {};
  const out: Search = { panel };
  for (const key of PANEL_EXTRAS[panel]) if (search[key] !== undefined && (PANEL_VALUES[key] ?? anyString)(search[key])) out[key] = search[key];
  return out;
};

export const ROUTE_LIST = [
  { id: "index", pattern: "/", shell: true, search: none },
  { id: "chat", pattern: "/chat", shell: true, search: none },
  { id: "chatNew", pattern: "/chat/new", shell: true, search: sessionPanel },
  { id: "chatSession", pattern: "/chat/$sessionId", shell: true, search: sessionPanel },
  { id: "agents", pattern: "/agents", shell: true, search: keep({ agent: nonEmpty, edit: nonEmpty }) },
  {
    id: "agentRedirect", pattern: "/agents/$agentId", shell: true, search: none,
    redirect: ({ agentId }): Location => ({ path: "/agents", search: agentId === "new" ? { edit: "new" } : { agent: agentId, edit: agentId } }),
  },
  { id: "tasks", pattern: "/tasks", shell: true, search: keep({ task: nonEmpty, edit: nonEmpty }) },
  { id: "skills", pattern: "/skills", shell: true, search: keep({ view: oneOf("tools"), tab: oneOf("mine", "tools", "manuals"), item: nonEmpty }) },
  { id: "mcp", pattern: "/mcp", shell: true, search: keep({ server: nonEmpty, edit: nonEmpty }) },
  { id: "mcpRedirect", pattern: "/mcp/$name", shell: true, search: none, redirect: ({ name }) => ({ path: "/mcp", search: { server: name } }) },
  { id: "hooks", pattern: "/hooks", shell: true, search: keep({ hook: nonEmpty, edit: nonEmpty, tab: oneOf("rules", "logs") }) },
  { id: "notifications", pattern: "/notifications", shell: true, search: none },
  { id: "settings", pattern: "/settings", shell: true, search: keep({ tab: anyString, scope: oneOf("remote", "local") }) },
  { id: "login", pattern: "/login", shell: false, search: none },
  { id: "qrAuth", pattern: "/qr-auth", shell: false, search: keep({ c: nonEmpty, from: oneOf("drawer") }) },
  { id: "share", pattern: "/share/$id", shell: false, search: none },
] as const satisfies readonly RouteDef[];

export const ROUTES: readonly RouteDef[] = ROUTE_LIST;

export interface Match {
  id: RouteId;
  shell: boolean;
  params: Record<string, string>;
  search: Search;
}

export type Resolution = { kind: "match"; match: Match } | { kind: "redirect"; to: Location } | { kind: "notFound" };

export type GuardDecision = "render" | "toLogin" | "nothing";

// The signed-in guard of every page under `shell`.
export function guard(match: Match, status: AuthStatus): GuardDecision {
  if (!match.shell) return "render";
  if (status === "authenticated") return "render";
  return status === "anonymous" ? "toLogin" : "nothing";
}

export const RAIL_TOP = ["/chat", "/agents", "/skills", "/mcp", "/hooks"] as const;
export const RAIL_BOTTOM = ["/tasks", "/settings"] as const;
const SECTIONS = ["/agents", "/tasks", "/skills", "/mcp", "/hooks", "/settings"];

export function activeSection(path: string): string {
  return SECTIONS.find((s) => path.startsWith(s)) ?? "/chat";
}

// Locations travel in the page's hash ("#/chat/abc?panel=changes"), which the native scheme
// never has to serve.
export function parseHash(hash: string): Location {
  const text = hash.replace(/^#/, "") || "/";
  const q = text.indexOf("?");
  const path = (q < 0 ? text : text.slice(0, q)) || "/";
  const search: Search = {};
  if (q >= 0) new URLSearchParams(text.slice(q + 1)).forEach((v, k) => (search[k] ??= v));
  return { path: path.startsWith("/") ? path : "/" + path, search };
}

export function formatHash(location: Location): string {
  const query = new URLSearchParams(location.search).toString();
  return "#" + location.path + (query ? "?" + query : "");
}
