// search_web: the backend's search (the agent search, else the older fetch search), result
// pages of search engines dropped, redirect links resolved natively, and for the first hits an
// excerpt of the passages of the page that match the query best, fetched locally.
import { isMissingEndpoint } from "../../../api/errors";
import { failure, type Source, type ToolHandler, type ToolResult } from "../../pipeline";
import { errorText, fetchedPage, fetchPage, type WebEnv } from "./deps";
import { htmlToMarkdown } from "./html_markdown";
import { bestPassages, isRedirectLink, isSearchResultsPage, looksBlocked } from "./page_text";

export const MAX_HITS = 10;
export const EXCERPT_HITS = 3;
export const EXCERPT_FETCH_MS = 6000;
export const MIN_EXCERPT_PAGE = 500;
export const RESOLVE_AT_ONCE = 6;
export const EXCERPT_NOTE = "An excerpt is text fetched from the page itself; open_url gives the full text.";

export interface SearchHit {
  title: string;
  url: string;
  snippet: string;
  excerpt?: string;
}

interface Found {
  hits: SearchHit[];
  summary: string;
  credits: number;
  provider: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

function hitsOf(data: Record<string, unknown>): SearchHit[] {
  const list = Array.isArray(data.results) ? data.results : Array.isArray(data.items) ? data.items : [];
  return list
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
    .map((r) => ({ title: str(r.title), url: str(r.url) || str(r.link), snippet: str(r.snippet) || str(r.content) || str(r.description) }))
    .filter((h) => /^https?:\/\//i.test(h.url));
}

function foundOf(raw: unknown, provider: string): Found {
  const data = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const credits = typeof data.credits === "number" ? data.credits : typeof data.cost === "number" ? data.cost : 0;
  return { hits: hitsOf(data), summary: str(data.summary) || str(data.answer), credits, provider: str(data.provider) || provider };
}

async function backendSearch(env: WebEnv, query: string): Promise<Found> {
  try {
    return foundOf(await env.backend.agentSearch({ query, engine: env.searchEngine() }), "agent-search");
  } catch (err) {
    if (!isMissingEndpoint(err)) throw err;
  }
  return foundOf(await env.backend.websearchFetch({ query, queries: [query], summary: false }), "websearch");
}

// Runs `work` over the items with at most `limit` at once, keeping order.
async function pooled<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

async function resolveLink(env: WebEnv, url: string): Promise<string> {
  if (!isRedirectLink(url)) return url;
  try {
    const target = await env.native("web_resolve_url", { url });
    return typeof target === "string" && target ? target : url;
  } catch {
    return url;
  }
}

async function excerptOf(env: WebEnv, url: string, query: string): Promise<string | undefined> {
  const signal = AbortSignal.timeout(EXCERPT_FETCH_MS);
  try {
    const page = fetchedPage(await fetchPage(env, url, signal), url);
    if (page.crossHostRedirect) return undefined;
    const text = page.isHtml ? htmlToMarkdown(page.body, page.finalUrl).markdown : page.body;
    if (text.length < MIN_EXCERPT_PAGE || looksBlocked(text)) return undefined;
    return bestPassages(text, query) ?? undefined;
  } catch {
    return undefined;
  }
}

export function searchContent(query: string, found: Found): string {
  const results = found.hits.map((h, i) => ({ index: i + 1, title: h.title, url: h.url, snippet: h.snippet, ...(h.excerpt ? { excerpt: h.excerpt } : {}) }));
  const body: Record<string, unknown> = { query };
  if (found.summary) body.search_engine_summary_unverified = found.summary;
  body.results = results;
  if (found.hits.some((h) => h.excerpt)) body.note = EXCERPT_NOTE;
  return JSON.stringify(body, null, 2);
}

export function searchWebTool(env: WebEnv): ToolHandler {
  return async (args): Promise<ToolResult> => {
    const query = typeof args.query === "string" ? args.query.trim() : "";
    if (!query) return failure("query is empty", "INVALID_ARGUMENT");
    let found: Found;
    try {
      found = await backendSearch(env, query);
    } catch (err) {
      return failure(errorText(err), "search_failed");
    }
    const kept = found.hits.filter((h) => !isSearchResultsPage(h.url)).slice(0, MAX_HITS);
    const resolved = (await pooled(kept, RESOLVE_AT_ONCE, async (h) => ({ ...h, url: await resolveLink(env, h.url) }))).filter((h) => !isSearchResultsPage(h.url));
    if (env.desktop()) {
      await Promise.all(
        resolved.slice(0, EXCERPT_HITS).map(async (h) => {
          const excerpt = await excerptOf(env, h.url, query);
          if (excerpt) h.excerpt = excerpt;
        }),
      );
    }
    const result: Found = { ...found, hits: resolved };
    const sources: Source[] = resolved.map((h) => ({ url: h.url, title: h.title, snippet: h.snippet, read: false }));
    const out: ToolResult = {
      ok: true,
      content: searchContent(query, result),
      sources,
      meta: { provider: found.provider, excerpts: resolved.filter((h) => h.excerpt).length },
    };
    if (found.credits > 0) out.billed = { tool: "search_web", model: "google-search", credits: found.credits };
    return out;
  };
}
