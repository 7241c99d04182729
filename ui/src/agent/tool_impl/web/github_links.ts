// GitHub addresses by kind: what a link points at (a file, a folder, an issue, a search …) so
// that the GitHub reader can answer it from the raw file host or the API.

export const NOT_OWNERS = new Set([
  "search", "settings", "marketplace", "explore", "topics", "trending", "collections", "sponsors", "orgs", "notifications",
  "login", "features", "about", "pricing", "enterprise", "apps", "codespaces", "security",
]);

export type GithubLink =
  | { kind: "raw"; owner: string; repo: string; rest: string[] }
  | { kind: "api"; path: string }
  | { kind: "search"; query: string; type: string }
  | { kind: "user"; user: string }
  | { kind: "repo"; owner: string; repo: string }
  | { kind: "file"; owner: string; repo: string; rest: string[] }
  | { kind: "folder"; owner: string; repo: string; rest: string[] }
  | { kind: "issue"; owner: string; repo: string; number: number; pull: boolean; sub: string }
  | { kind: "list"; owner: string; repo: string; pull: boolean; query: string }
  | { kind: "commit"; owner: string; repo: string; sha: string }
  | { kind: "compare"; owner: string; repo: string; range: string }
  | { kind: "releases"; owner: string; repo: string; tag: string | null };

function segmentsOf(u: URL): string[] {
  return u.pathname
    .split("/")
    .filter((s) => s !== "")
    .map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
}

export function classifyGithub(url: string): GithubLink | null {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  if (u.protocol !== "https:" && u.protocol !== "http:") return null;
  const host = u.hostname.toLowerCase();
  const seg = segmentsOf(u);
  if (host === "raw.githubusercontent.com") {
    return seg.length >= 4 ? { kind: "raw", owner: seg[0]!, repo: seg[1]!, rest: seg.slice(2) } : null;
  }
  if (host === "api.github.com") return { kind: "api", path: (u.pathname || "/") + u.search };
  if (host !== "github.com" && host !== "www.github.com") return null;
  if (seg.length === 0) return null;
  if (seg[0] === "search") return { kind: "search", query: u.searchParams.get("q") ?? "", type: (u.searchParams.get("type") ?? "repositories").toLowerCase() };
  if (NOT_OWNERS.has(seg[0]!.toLowerCase())) return null;
  if (seg.length === 1) return { kind: "user", user: seg[0]! };
  const owner = seg[0]!;
  const repo = seg[1]!.replace(/\.git$/, "");
  if (seg.length === 2) return { kind: "repo", owner, repo };
  const [, , section, ...more] = seg;
  switch (section) {
    case "blob":
    case "raw":
      return more.length >= 2 ? { kind: "file", owner, repo, rest: more } : null;
    case "tree":
      return more.length >= 1 ? { kind: "folder", owner, repo, rest: more } : null;
    case "issues":
    case "pull":
    case "pulls": {
      const pull = section !== "issues";
      const number = Number(more[0]);
      if (more.length >= 1 && Number.isInteger(number) && number > 0) return { kind: "issue", owner, repo, number, pull, sub: more[1] ?? "" };
      if (more.length === 0) return { kind: "list", owner, repo, pull, query: u.searchParams.get("q") ?? "" };
      return null;
    }
    case "commit":
      return more[0] ? { kind: "commit", owner, repo, sha: more[0] } : null;
    case "compare":
      return more.length ? { kind: "compare", owner, repo, range: more.join("/") } : null;
    case "releases":
      if (more.length === 0) return { kind: "releases", owner, repo, tag: null };
      return more[0] === "tag" && more.length >= 2 ? { kind: "releases", owner, repo, tag: more.slice(1).join("/") } : null;
    default:
      return null;
  }
}

// Every split of "branch/…/file" into a branch of 1 to 3 segments and the path after it; a
// folder's path may be empty (the branch's top level).
export function branchSplits(rest: readonly string[], emptyPath = false): Array<{ ref: string; path: string }> {
  const most = Math.min(3, emptyPath ? rest.length : rest.length - 1);
  const out: Array<{ ref: string; path: string }> = [];
  for (let n = 1; n <= most; n++) out.push({ ref: rest.slice(0, n).join("/"), path: rest.slice(n).join("/") });
  return out;
}
