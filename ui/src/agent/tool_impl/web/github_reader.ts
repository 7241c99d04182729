// The GitHub reader: files from the raw file host (trying each split of branch and path),
// folders, repositories, issues and pull requests, commits, compares, releases, users and
// searches from the REST API, with the closest existing paths when a file is missing.
import { branchSplits, classifyGithub, type GithubLink } from "./github_links";
import { errorText, fetchedPage, fetchPage, httpStatusOf, type WebEnv } from "./deps";
import { failed, pageOf, type ReadOutcome } from "./reader";

const COMMENTS_MAX = 50;
const RELEASES_MAX = 10;
const USER_REPOS_MAX = 30;
const SEARCH_MAX = 15;
const CLOSEST_MAX = 5;
// Paths compared by edit distance at most, so that a huge tree stays quick.
const CLOSEST_POOL = 20_000;
const DIFF_ACCEPT = "application/vnd.github.diff";
const RAW_ACCEPT = "application/vnd.github.raw";
const CDN_LISTING = "https://data.jsdelivr.com/v1/packages/gh";

interface ApiAnswer {
  status: number;
  body: string;
  authenticated: boolean;
}

async function api(env: WebEnv, path: string, accept?: string): Promise<ApiAnswer> {
  const raw = await env.native("github_api_get", accept ? { path, accept } : { path });
  return { status: typeof raw.status === "number" ? raw.status : 0, body: typeof raw.body === "string" ? raw.body : "", authenticated: raw.authenticated === true };
}

const ok = (a: ApiAnswer) => a.status >= 200 && a.status < 300;

async function apiJson(env: WebEnv, path: string): Promise<any> {
  const a = await api(env, path);
  if (!ok(a)) throw new GithubError(`GitHub API ${path} answered HTTP ${a.status}`, a.status);
  return JSON.parse(a.body);
}

class GithubError extends Error {
  constructor(message: string, readonly status?: number) {
    super(message);
  }
}

const enc = (s: string) => s.split("/").map(encodeURIComponent).join("/");
// The ref as one component, so that each split of a slashed branch name is its own request.
const rawUrl = (owner: string, repo: string, ref: string, path: string) => `https://raw.githubusercontent.com/${owner}/${repo}/${encodeURIComponent(ref)}/${enc(path)}`;
const webUrl = (owner: string, repo: string, rest = "") => `https://github.com/${owner}/${repo}${rest}`;

function page(title: string, url: string, text: string, via: string, contentType = "text/markdown"): ReadOutcome {
  return pageOf({ title, finalUrl: url, text, via, contentType, bytes: new TextEncoder().encode(text).length, isHtml: false, sourceCut: false });
}

const fail = (message: string, final = true): ReadOutcome => failed({ message, final, github: true });

type RawResult = { text: string; url: string } | { missing: true } | { binary: true };

async function readRaw(env: WebEnv, url: string): Promise<RawResult> {
  try {
    const p = fetchedPage(await fetchPage(env, url), url);
    if (p.body.includes("\u0000")) return { binary: true };
    return { text: p.body, url: p.finalUrl };
  } catch (err) {
    const message = errorText(err);
    if (httpStatusOf(message) === 404) return { missing: true };
    if (message.includes("not text content")) return { binary: true };
    throw err;
  }
}

const binaryFile = (path: string) => fail(`${path} is a binary file; download it with run_shell if you need it.`);

// The lines GitHub embeds in a file page's data, when the raw host did not have the file.
export function embeddedLines(html: string): string | null {
  const at = html.indexOf('"rawLines":[');
  if (at === -1) return null;
  const start = at + '"rawLines":'.length;
  let depth = 0;
  let inString = false;
  for (let i = start; i < html.length; i++) {
    const c = html[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "[") depth++;
    else if (c === "]" && --depth === 0) {
      try {
        const lines = JSON.parse(html.slice(start, i + 1)) as unknown[];
        return lines.map(String).join("\n");
      } catch {
        return null;
      }
    }
  }
  return null;
}

async function readFile(env: WebEnv, link: Extract<GithubLink, { kind: "file" }>, url: string): Promise<ReadOutcome> {
  const { owner, repo } = link;
  const splits = branchSplits(link.rest);
  for (const s of splits) {
    const got = await readRaw(env, rawUrl(owner, repo, s.ref, s.path));
    if ("binary" in got) return binaryFile(s.path);
    if ("text" in got) return page(`${owner}/${repo}: ${s.path}`, url, got.text, "github-raw", "text/plain");
  }
  try {
    const html = fetchedPage(await fetchPage(env, webUrl(owner, repo, `/blob/${enc(link.rest.join("/"))}`)), url).body;
    const lines = embeddedLines(html);
    if (lines !== null) return page(`${owner}/${repo}: ${link.rest.slice(1).join("/")}`, url, lines, "github-embedded", "text/plain");
  } catch {
    // missing as well: the closest paths follow
  }
  return missingFile(env, owner, repo, splits);
}

function editDistance(a: string, b: string): number {
  const row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    let prev = row[0]!;
    row[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const cur = row[j]!;
      row[j] = Math.min(row[j]! + 1, row[j - 1]! + 1, prev + (a[i - 1] === b[j - 1] ? 0 : 1));
      prev = cur;
    }
  }
  return row[b.length]!;
}

// The existing paths nearest to a wanted one: the same file name first, then by edit distance.
export function closestPaths(wanted: string, paths: readonly string[], limit = CLOSEST_MAX): string[] {
  const name = wanted.split("/").pop() ?? wanted;
  return paths
    .slice(0, CLOSEST_POOL)
    .map((p, i) => ({ p, i, sameName: (p.split("/").pop() ?? p) === name ? 0 : 1, d: editDistance(wanted, p) }))
    .sort((a, b) => a.sameName - b.sameName || a.d - b.d || a.i - b.i)
    .slice(0, limit)
    .map((x) => x.p);
}

// The repository's file paths on a ref: the API's tree, else the CDN's package listing.
async function repoFiles(env: WebEnv, owner: string, repo: string, ref: string): Promise<string[]> {
  try {
    const tree = await apiJson(env, `/repos/${owner}/${repo}/git/trees/${enc(ref)}?recursive=1`);
    return (Array.isArray(tree.tree) ? tree.tree : []).filter((e: any) => e.type === "blob").map((e: any) => String(e.path));
  } catch {
    const url = `${CDN_LISTING}/${owner}/${repo}@${encodeURIComponent(ref)}?structure=flat`;
    const listing = JSON.parse(fetchedPage(await fetchPage(env, url), url).body);
    return (Array.isArray(listing.files) ? listing.files : []).map((f: any) => String(f.name).replace(/^\//, ""));
  }
}

async function missingFile(env: WebEnv, owner: string, repo: string, splits: Array<{ ref: string; path: string }>): Promise<ReadOutcome> {
  const notFound = (s: { ref: string; path: string }) => `${owner}/${repo}: ${s.path || "/"} was not found on branch ${s.ref} (HTTP 404).`;
  let lines = [notFound(splits[0] ?? { ref: "", path: "" })];
  try {
    const info = await apiJson(env, `/repos/${owner}/${repo}`);
    const branch = String(info.default_branch ?? "");
    const known = await Promise.all(splits.map(async (s) => (await api(env, `/repos/${owner}/${repo}/branches/${enc(s.ref)}`)).status === 200));
    const hit = splits.findIndex((_, i) => known[i]);
    const split = hit >= 0 ? splits[hit]! : (splits[0] ?? { ref: branch, path: "" });
    lines = [notFound(split)];
    if (hit < 0) lines.push(`The branch ${split.ref} does not exist; the default branch is ${branch}.`);
    const treeRef = hit >= 0 ? split.ref : branch;
    const near = closestPaths(split.path, await repoFiles(env, owner, repo, treeRef));
    if (near.length) lines.push(`Closest existing paths on ${treeRef}:`, ...near.map((p) => `- ${webUrl(owner, repo, `/blob/${enc(treeRef)}/${enc(p)}`)}`));
  } catch {
    // what is known so far stands
  }
  return pageOf({ title: `${owner}/${repo}: not found`, finalUrl: webUrl(owner, repo), text: lines.join("\n"), via: "github-404", contentType: "text/markdown", bytes: 0, isHtml: false, sourceCut: false });
}

function entryList(entries: any[]): string[] {
  const names = (type: string) => entries.filter((e) => e.type === type).map((e) => String(e.name)).sort();
  return [...names("dir").map((n) => `${n}/`), ...entries.filter((e) => e.type !== "dir").map((e) => String(e.name)).sort()];
}

async function readmeOf(env: WebEnv, owner: string, repo: string, dir: string, ref: string | null): Promise<string | null> {
  const query = ref ? `?ref=${encodeURIComponent(ref)}` : "";
  const a = await api(env, `/repos/${owner}/${repo}/readme${dir ? `/${enc(dir)}` : ""}${query}`, RAW_ACCEPT);
  return ok(a) ? a.body : null;
}

async function readFolder(env: WebEnv, link: Extract<GithubLink, { kind: "folder" }>, url: string): Promise<ReadOutcome> {
  const { owner, repo } = link;
  for (const s of branchSplits(link.rest, true)) {
    const a = await api(env, `/repos/${owner}/${repo}/contents${s.path ? `/${enc(s.path)}` : ""}?ref=${encodeURIComponent(s.ref)}`);
    if (a.status === 404) continue;
    if (!ok(a)) return fail(`GitHub API answered HTTP ${a.status} for ${url}`, false);
    const entries = JSON.parse(a.body);
    if (!Array.isArray(entries)) continue;
    const where = s.path ? `${s.path}/` : "";
    const lines = [`Folder ${where || "/"} of ${owner}/${repo} @ ${s.ref}:`, ...entryList(entries).map((e) => `  ${e}`), ""];
    lines.push(`Open a file with open_url ${webUrl(owner, repo, `/blob/${enc(s.ref)}/${where}<file>`)}; download the whole repository with repo_clone ${owner}/${repo} (ref ${s.ref}).`);
    const readme = await readmeOf(env, owner, repo, s.path, s.ref);
    if (readme) lines.push("", "README:", "", readme);
    return page(`${owner}/${repo}/${where}`, url, lines.join("\n"), "github-api");
  }
  return missingFile(env, owner, repo, branchSplits(link.rest, true));
}

async function readRepo(env: WebEnv, owner: string, repo: string, url: string): Promise<ReadOutcome> {
  const info = await apiJson(env, `/repos/${owner}/${repo}`);
  const lines = [`# ${info.full_name ?? `${owner}/${repo}`}`];
  if (info.description) lines.push(String(info.description));
  if (info.homepage) lines.push(`Website: ${info.homepage}`);
  if (Array.isArray(info.topics) && info.topics.length) lines.push(`Topics: ${info.topics.join(", ")}`);
  lines.push(`Default branch: ${info.default_branch ?? ""}`);
  const license = info.license?.spdx_id ?? info.license?.name ?? "none";
  lines.push(
    `Stars: ${info.stargazers_count ?? 0} · Forks: ${info.forks_count ?? 0} · Open issues: ${info.open_issues_count ?? 0} · Language: ${info.language ?? "unknown"} · License: ${license} · Last push: ${info.pushed_at ?? "unknown"}`,
  );
  if (info.archived) lines.push("ARCHIVED");
  const top = await api(env, `/repos/${owner}/${repo}/contents`);
  if (ok(top)) {
    const entries = JSON.parse(top.body);
    if (Array.isArray(entries)) lines.push("", "Top-level:", ...entryList(entries).map((e) => `  ${e}`));
  }
  const readme = await readmeOf(env, owner, repo, "", null);
  if (readme) lines.push("", "README:", "", readme);
  return page(`${owner}/${repo}`, url, lines.join("\n"), "github-api");
}

async function readIssue(env: WebEnv, link: Extract<GithubLink, { kind: "issue" }>, url: string): Promise<ReadOutcome> {
  const { owner, repo, number } = link;
  if (link.pull && link.sub === "files") return readDiff(env, `/repos/${owner}/${repo}/pulls/${number}`, url, `${owner}/${repo}#${number} files`);
  const issue = await apiJson(env, `/repos/${owner}/${repo}/issues/${number}`);
  const isPull = link.pull || Boolean(issue.pull_request);
  const labels = (Array.isArray(issue.labels) ? issue.labels : []).map((l: any) => (typeof l === "string" ? l : l.name)).filter(Boolean);
  const lines = [`# ${issue.title ?? ""}`, `${isPull ? "Pull request" : "Issue"} #${number} · ${issue.state ?? ""} · by ${issue.user?.login ?? "?"} · ${issue.created_at ?? ""}`];
  if (labels.length) lines.push(`Labels: ${labels.join(", ")}`);
  lines.push(`Comments: ${issue.comments ?? 0}`);
  if (isPull) {
    const pr = await apiJson(env, `/repos/${owner}/${repo}/pulls/${number}`);
    const state = pr.merged ? "merged" : pr.state;
    lines.push(
      `Merge: ${pr.head?.label ?? "?"} → ${pr.base?.label ?? "?"} · ${state} · ${pr.changed_files ?? 0} files changed, +${pr.additions ?? 0} −${pr.deletions ?? 0}`,
      `Diff: ${webUrl(owner, repo, `/pull/${number}/files`)}`,
    );
  }
  lines.push("", String(issue.body ?? ""));
  if ((issue.comments ?? 0) > 0) {
    const comments = await apiJson(env, `/repos/${owner}/${repo}/issues/${number}/comments?per_page=${COMMENTS_MAX}`);
    for (const c of Array.isArray(comments) ? comments.slice(0, COMMENTS_MAX) : []) lines.push("", `## ${c.user?.login ?? "?"} · ${c.created_at ?? ""}`, String(c.body ?? ""));
  }
  return page(`${owner}/${repo}#${number}: ${issue.title ?? ""}`, url, lines.join("\n"), "github-api");
}

async function readDiff(env: WebEnv, path: string, url: string, title: string): Promise<ReadOutcome> {
  const a = await api(env, path, DIFF_ACCEPT);
  if (!ok(a)) throw new GithubError(`GitHub API ${path} answered HTTP ${a.status}`, a.status);
  return page(title, url, a.body, "github-diff", "text/x-diff");
}

async function readReleases(env: WebEnv, link: Extract<GithubLink, { kind: "releases" }>, url: string): Promise<ReadOutcome> {
  const { owner, repo, tag } = link;
  const found = tag ? [await apiJson(env, `/repos/${owner}/${repo}/releases/tags/${enc(tag)}`)] : await apiJson(env, `/repos/${owner}/${repo}/releases?per_page=${RELEASES_MAX}`);
  const lines = [`# Releases of ${owner}/${repo}`];
  for (const r of (Array.isArray(found) ? found : []).slice(0, RELEASES_MAX)) lines.push("", `## ${r.name || r.tag_name} (${r.tag_name}) · ${r.published_at ?? ""}`, String(r.body ?? ""));
  return page(`Releases of ${owner}/${repo}`, url, lines.join("\n"), "github-api");
}

async function readUser(env: WebEnv, user: string, url: string): Promise<ReadOutcome> {
  const repos = await apiJson(env, `/users/${encodeURIComponent(user)}/repos?sort=pushed&per_page=${USER_REPOS_MAX}`);
  const lines = [`# ${user}`, "Recently pushed repositories:"];
  for (const r of Array.isArray(repos) ? repos.slice(0, USER_REPOS_MAX) : []) {
    lines.push(`- ${r.full_name} — ${r.description ?? ""} (★ ${r.stargazers_count ?? 0}, ${r.language ?? "unknown"}, pushed ${r.pushed_at ?? ""})`);
  }
  return page(user, url, lines.join("\n"), "github-api");
}

async function readSearch(env: WebEnv, kind: string, query: string, url: string): Promise<ReadOutcome> {
  const endpoint = kind === "code" ? "code" : kind === "issues" || kind === "pullrequests" ? "issues" : kind === "users" ? "users" : "repositories";
  const a = await api(env, `/search/${endpoint}?q=${encodeURIComponent(query)}&per_page=${SEARCH_MAX}`);
  if (endpoint === "code" && (!a.authenticated || a.status === 401)) {
    return fail("GitHub code search needs a GitHub login. Run `gh auth login` in a terminal (or set GH_TOKEN), then try again.");
  }
  if (!ok(a)) throw new GithubError(`GitHub search answered HTTP ${a.status}`, a.status);
  const items = (JSON.parse(a.body).items ?? []) as any[];
  const lines = [`# GitHub ${endpoint} search: ${query}`];
  for (const it of items.slice(0, SEARCH_MAX)) {
    if (endpoint === "code") lines.push(`- ${it.repository?.full_name}: ${it.path} — ${it.html_url}`);
    else if (endpoint === "issues") lines.push(`- #${it.number} ${it.title} (${it.state}) — ${it.html_url}`);
    else if (endpoint === "users") lines.push(`- ${it.login} — ${it.html_url}`);
    else lines.push(`- ${it.full_name} — ${it.description ?? ""} (★ ${it.stargazers_count ?? 0}) — ${it.html_url}`);
  }
  if (items.length === 0) lines.push("No results.");
  return page(`GitHub search: ${query}`, url, lines.join("\n"), "github-search");
}

async function readApiPath(env: WebEnv, path: string, url: string): Promise<ReadOutcome> {
  const a = await api(env, path);
  if (!ok(a)) throw new GithubError(`GitHub API ${path} answered HTTP ${a.status}`, a.status);
  return page(`GitHub API ${path}`, url, a.body, "github-api", "application/json");
}

async function readLink(env: WebEnv, link: GithubLink, url: string): Promise<ReadOutcome> {
  switch (link.kind) {
    case "raw": {
      const got = await readRaw(env, url);
      if ("binary" in got) return binaryFile(link.rest.slice(1).join("/"));
      if ("missing" in got) return missingFile(env, link.owner, link.repo, branchSplits(link.rest));
      return page(`${link.owner}/${link.repo}: ${link.rest.slice(1).join("/")}`, got.url, got.text, "github-raw", "text/plain");
    }
    case "api":
      return readApiPath(env, link.path, url);
    case "file":
      return readFile(env, link, url);
    case "folder":
      return readFolder(env, link, url);
    case "repo":
      return readRepo(env, link.owner, link.repo, url);
    case "issue":
      return readIssue(env, link, url);
    case "list": {
      const q = `repo:${link.owner}/${link.repo} is:${link.pull ? "pr" : "issue"} ${link.query || "is:open"}`.trim();
      return readSearch(env, "issues", q, url);
    }
    case "commit":
      return readDiff(env, `/repos/${link.owner}/${link.repo}/commits/${encodeURIComponent(link.sha)}`, url, `${link.owner}/${link.repo} commit ${link.sha}`);
    case "compare":
      return readDiff(env, `/repos/${link.owner}/${link.repo}/compare/${enc(link.range)}`, url, `${link.owner}/${link.repo} compare ${link.range}`);
    case "releases":
      return readReleases(env, link, url);
    case "user":
      return readUser(env, link.user, url);
    case "search":
      return readSearch(env, link.type, link.query, url);
  }
}

// Null when the address is not one the GitHub reader knows; other failures pass to the next reader.
export async function readGithub(env: WebEnv, url: string): Promise<ReadOutcome | null> {
  const link = classifyGithub(url);
  if (!link) return null;
  try {
    return await readLink(env, link, url);
  } catch (err) {
    const status = err instanceof GithubError ? err.status : undefined;
    return failed({ message: errorText(err), github: true, ...(status ? { status } : {}) });
  }
}
