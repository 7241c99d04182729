// What the web research tools need from outside: the native web commands, the backend's
// search and reader operations, the search engine setting and whether this is the desktop.
import { backend } from "../../../api/backend";
import { hasNativeAccess, nativeCommand } from "../../../platform/native";
import type { CommandArgs, CommandName, CommandResults } from "../../../platform/commands";

type JsonCommand = Exclude<CommandName, "model_fetch_start">;
export type WebNative = <K extends JsonCommand>(name: K, args: CommandArgs[K], options?: { signal?: AbortSignal }) => Promise<CommandResults[K]>;

export interface WebBackend {
  agentSearch(query: Record<string, unknown>): Promise<unknown>;
  websearchFetch(query: Record<string, unknown>): Promise<unknown>;
  readUrl(request: Record<string, unknown>): Promise<unknown>;
}

export interface WebToolDeps {
  native?: WebNative;
  backend?: WebBackend;
  // The setting `webSearchEngine`; "free" when unset.
  searchEngine?: () => string | undefined;
  desktop?: () => boolean;
  // Tests only: lets the local page fetch reach the test's own loopback servers.
  allowLocalForTests?: boolean;
  now?: () => Date;
}

export interface WebEnv {
  native: WebNative;
  backend: WebBackend;
  searchEngine: () => string;
  desktop: () => boolean;
  allowLocal: boolean;
  now: () => Date;
}

export function webEnv(deps: WebToolDeps = {}): WebEnv {
  return {
    native: deps.native ?? ((name, args, options) => nativeCommand(name, args, options ?? {})),
    backend: deps.backend ?? backend(),
    searchEngine: () => deps.searchEngine?.() || "free",
    desktop: deps.desktop ?? hasNativeAccess,
    allowLocal: deps.allowLocalForTests === true,
    now: deps.now ?? (() => new Date()),
  };
}

// The native page fetch; the loopback switch is set only by tests.
export function fetchPage(env: WebEnv, url: string, signal?: AbortSignal) {
  const args: CommandArgs["web_fetch"] = env.allowLocal ? { url, allowLocal: true } : { url };
  return env.native("web_fetch", args, signal ? { signal } : undefined);
}

export interface FetchedPage {
  finalUrl: string;
  status: number;
  contentType: string;
  body: string;
  bytes: number;
  truncated: boolean;
  isHtml: boolean;
  crossHostRedirect: string | null;
}

export function fetchedPage(raw: CommandResults["web_fetch"], url: string): FetchedPage {
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    finalUrl: str(raw.finalUrl) || url,
    status: typeof raw.status === "number" ? raw.status : 0,
    contentType: str(raw.contentType),
    body: str(raw.body),
    bytes: typeof raw.bytes === "number" ? raw.bytes : 0,
    truncated: raw.truncated === true,
    isHtml: raw.isHtml === true,
    crossHostRedirect: typeof raw.crossHostRedirect === "string" && raw.crossHostRedirect ? raw.crossHostRedirect : null,
  };
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// The HTTP status named by a native fetch error ("HTTP 404 (url)").
export function httpStatusOf(message: string): number | null {
  const m = /\bHTTP (\d{3})\b/.exec(message);
  return m ? Number(m[1]) : null;
}
