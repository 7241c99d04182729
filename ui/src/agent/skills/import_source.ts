// What the text typed into the import box points at: a local folder or archive, a GitHub
// repository (with ref and folder), an npm package, a git address, an archive or SKILL.md at a
// URL, or, when nothing fits, a search request.

export type SkillSource =
  | { kind: "search"; query: string }
  | { kind: "local"; path: string; archive: boolean }
  | { kind: "github"; owner: string; repo: string; ref?: string; subPath?: string }
  | { kind: "npm"; pkg: string; version?: string; subPath?: string }
  | { kind: "git"; url: string }
  | { kind: "archive"; url: string }
  | { kind: "url"; url: string };

const ARCHIVE = /\.(zip|tar\.gz|tgz|tar)$/i;
const SEGMENT = /^[A-Za-z0-9._-]+$/;
const OWNER = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const NPM_NAME = /^(@[a-z0-9][a-z0-9._~-]*\/)?[a-z0-9][a-z0-9._~-]*$/i;

const cleanRepo = (name: string) => name.replace(/\.git$/i, "");
const isOwner = (s: string | undefined): s is string => !!s && OWNER.test(s);

function subPathOf(parts: readonly string[]): string | undefined {
  const p = parts.filter((x) => x !== "").join("/").replace(/(^|\/)SKILL\.md$/, "");
  return p === "" ? undefined : p;
}

function github(owner: string | undefined, repo: string | undefined, ref?: string, rest: readonly string[] = []): SkillSource | null {
  if (!isOwner(owner) || !repo) return null;
  const name = cleanRepo(repo);
  if (!isOwner(name)) return null;
  const src: SkillSource = { kind: "github", owner, repo: name };
  if (ref) src.ref = ref;
  const sub = subPathOf(rest);
  if (sub) src.subPath = sub;
  return src;
}

// "owner/repo[/sub/path]" after a "github:" prefix or as a bare path.
function githubPath(text: string): SkillSource | null {
  const parts = text.replace(/^\/+|\/+$/g, "").split("/");
  const [owner, repoRef, ...rest] = parts;
  if (!repoRef) return null;
  const at = repoRef.indexOf("#");
  const repo = at >= 0 ? repoRef.slice(0, at) : repoRef;
  const ref = at >= 0 ? repoRef.slice(at + 1) || undefined : undefined;
  return github(owner, repo, ref, rest);
}

// "name[@version][/sub]" or "@scope/name[@version][/sub]".
function npmSpec(text: string): SkillSource | null {
  const parts = text.split("/");
  const scoped = parts[0]?.startsWith("@");
  const head = scoped ? `${parts[0]}/${parts[1] ?? ""}` : parts[0] ?? "";
  const rest = parts.slice(scoped ? 2 : 1);
  const at = head.lastIndexOf("@");
  const pkg = at > 0 ? head.slice(0, at) : head;
  const version = at > 0 ? head.slice(at + 1) : undefined;
  if (!NPM_NAME.test(pkg)) return null;
  const src: SkillSource = { kind: "npm", pkg };
  if (version) src.version = version;
  const sub = subPathOf(rest);
  if (sub) src.subPath = sub;
  return src;
}

function fromSsh(text: string): SkillSource | null {
  const m = /^(?:ssh:\/\/)?git@([A-Za-z0-9.-]+)(?::\d+)?[:/](.+)$/.exec(text);
  if (!m) return null;
  const [, host, path] = m;
  if (host!.toLowerCase() === "github.com") return githubPath(path!) ?? { kind: "git", url: text };
  return { kind: "git", url: text };
}

function fromHttp(text: string): SkillSource | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const host = url.hostname.toLowerCase().replace(/^www\./, "");
  const parts = url.pathname.split("/").filter((p) => p !== "").map(decodeURIComponent);
  if (host === "github.com") {
    const [owner, repo, mode, ref, ...rest] = parts;
    if (mode === "tree" || mode === "blob") return github(owner, repo, ref, rest);
    if (parts.length === 2) return github(owner, repo);
  }
  if (host === "raw.githubusercontent.com" && /(^|\/)SKILL\.md$/.test(url.pathname)) {
    const [owner, repo, ref, ...rest] = parts;
    if (ref) return github(owner, repo, ref, rest);
  }
  if (host === "npmjs.com" && parts[0] === "package") {
    const rest = parts.slice(1);
    const scoped = rest[0]?.startsWith("@");
    const pkg = scoped ? `${rest[0]}/${rest[1] ?? ""}` : rest[0] ?? "";
    const after = rest.slice(scoped ? 2 : 1);
    if (NPM_NAME.test(pkg)) {
      const src: SkillSource = { kind: "npm", pkg };
      if (after[0] === "v" && after[1]) src.version = after[1];
      return src;
    }
  }
  const path = url.pathname;
  if (ARCHIVE.test(path)) return { kind: "archive", url: text };
  if (/\.mdx?$/i.test(path)) return { kind: "url", url: text };
  if (/\.git$/i.test(path)) return { kind: "git", url: text };
  return null;
}

export function parseSkillSource(input: string): SkillSource {
  const text = input.trim();
  const search: SkillSource = { kind: "search", query: text };
  if (text === "") return search;
  if (/^file:\/\//i.test(text)) {
    let path = text.slice("file://".length);
    try {
      path = decodeURIComponent(new URL(text).pathname);
    } catch {
      // Keep the text after the scheme.
    }
    return { kind: "local", path, archive: ARCHIVE.test(path) };
  }
  if (/^[~./\\]/.test(text) || /^[A-Za-z]:[\\/]/.test(text)) return { kind: "local", path: text, archive: ARCHIVE.test(text) };
  const prefix = /^(github|gh|npm|git):(.*)$/i.exec(text);
  if (prefix) {
    const kind = prefix[1]!.toLowerCase();
    const rest = prefix[2]!.trim();
    if (kind === "git") return rest.startsWith("//") ? { kind: "git", url: text } : fromSsh(rest) ?? { kind: "git", url: rest };
    if (kind === "npm") return npmSpec(rest) ?? search;
    return githubPath(rest) ?? search;
  }
  const ssh = fromSsh(text);
  if (ssh) return ssh;
  if (/^https?:\/\//i.test(text)) return fromHttp(text) ?? search;
  if (text.startsWith("@")) return npmSpec(text) ?? search;
  const parts = text.split("/");
  if (parts.length >= 2 && parts.every((p) => SEGMENT.test(p))) return githubPath(text) ?? search;
  return search;
}

export function installableSource(src: SkillSource): boolean {
  return src.kind === "local" || src.kind === "github" || src.kind === "npm" || src.kind === "url";
}
