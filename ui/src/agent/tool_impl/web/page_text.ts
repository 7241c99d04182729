// Judgements on fetched page text shared by the web tools: whether a page is a block or an
// error page, whether an address is a search engine's result page, the terms of a query and
// the passages of a page that answer it best.

const BLOCKED_WINDOW = 1500;
const BLOCKED_PATTERNS: readonly RegExp[] = [
  /captcha/i,
  /verify you are human/i,
  /access denied/i,
  /are you a robot/i,
  /enable javascript/i,
  /just a moment/i,
  /page not found/i,
  /doesn['’]t exist/i,
  /does not exist/i,
  /we couldn.t find/i,
  /页面不存在|页面未找到|找不到页面|找不到该页面|网页不存在/,
];

// A block page, an interstitial or an error page rather than the content asked for.
export function looksBlocked(text: string): boolean {
  const head = text.slice(0, BLOCKED_WINDOW);
  return BLOCKED_PATTERNS.some((p) => p.test(head));
}

const SEARCH_PAGES: ReadonlyArray<{ host: RegExp; path: RegExp; query?: string }> = [
  { host: /(^|\.)google\.[a-z.]+$/, path: /^\/search\/?$/ },
  { host: /(^|\.)bing\.com$/, path: /^\/search\/?$/ },
  { host: /(^|\.)duckduckgo\.com$/, path: /^\/(html\/?|lite\/?)?$/, query: "q" },
  { host: /(^|\.)baidu\.com$/, path: /^\/(s|baidu)\/?$/ },
  { host: /(^|\.)search\.yahoo\.com$/, path: /^\/search\/?/ },
  { host: /(^|\.)yandex\.[a-z.]+$/, path: /^\/search\/?$/ },
  { host: /(^|\.)sogou\.com$/, path: /^\/(web|sogou)\/?$/ },
  { host: /(^|\.)so\.com$/, path: /^\/s\/?$/ },
  { host: /(^|\.)search\.brave\.com$/, path: /^\/search\/?$/ },
];

function parsed(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

export function isSearchResultsPage(url: string): boolean {
  const u = parsed(url);
  if (!u) return false;
  const host = u.hostname.toLowerCase();
  return SEARCH_PAGES.some((p) => p.host.test(host) && p.path.test(u.pathname) && (!p.query || u.searchParams.has(p.query)));
}

// Links of search engines and reader services that only redirect to the real page.
const REDIRECT_LINKS: ReadonlyArray<{ host: RegExp; path: RegExp }> = [
  { host: /(^|\.)google\.[a-z.]+$/, path: /^\/url$/ },
  { host: /(^|\.)bing\.com$/, path: /^\/ck\/a$/ },
  { host: /(^|\.)duckduckgo\.com$/, path: /^\/l\/?$/ },
  { host: /(^|\.)baidu\.com$/, path: /^\/link$/ },
  { host: /(^|\.)sogou\.com$/, path: /^\/link$/ },
  { host: /(^|\.)so\.com$/, path: /^\/link$/ },
  { host: /^vertexaisearch\.cloud\.google\.com$/, path: /^\/grounding-api-redirect\// },
];

export function isRedirectLink(url: string): boolean {
  const u = parsed(url);
  if (!u) return false;
  const host = u.hostname.toLowerCase();
  return REDIRECT_LINKS.some((p) => p.host.test(host) && p.path.test(u.pathname));
}

const HAN_RUN = /\p{Script=Han}+/gu;

// Lower-case words of at least 3 letters, digits, ".", "_" or "-", and every 2-character window
// of a Chinese run.
export function queryTerms(query: string): string[] {
  const lower = query.toLowerCase();
  const terms = new Set<string>();
  for (const word of lower.replace(HAN_RUN, " ").match(/[\p{L}\p{N}._-]{3,}/gu) ?? []) terms.add(word);
  for (const run of lower.match(HAN_RUN) ?? []) {
    for (let i = 0; i + 2 <= run.length; i++) terms.add(run.slice(i, i + 2));
  }
  return [...terms];
}

export const EXCERPT_MAX_CHARS = 1500;
const MIN_PARAGRAPH = 40;

function occurrences(haystack: string, needle: string): number {
  let n = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + needle.length)) n++;
  return n;
}

// The paragraphs that mention the query's terms most, best first (ties by position), taken
// until the budget is spent, then put back in page order; null when none mentions any.
export function bestPassages(text: string, query: string, budget = EXCERPT_MAX_CHARS): string | null {
  const terms = queryTerms(query);
  if (terms.length === 0) return null;
  const paragraphs = text
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p.length >= MIN_PARAGRAPH);
  const scored = paragraphs
    .map((p, position) => {
      const lower = p.toLowerCase();
      return { p, position, score: terms.reduce((sum, t) => sum + occurrences(lower, t), 0) };
    })
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.position - b.position);
  const chosen: typeof scored = [];
  let used = 0;
  for (const s of scored) {
    if (used + s.p.length > budget) {
      if (chosen.length === 0) chosen.push({ ...s, p: s.p.slice(0, budget) });
      break;
    }
    chosen.push(s);
    used += s.p.length + 2;
  }
  if (chosen.length === 0) return null;
  return chosen
    .sort((a, b) => a.position - b.position)
    .map((s) => s.p)
    .join("\n\n");
}

