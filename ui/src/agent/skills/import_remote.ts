// Skills from GitHub, npm and single SKILL.md addresses: fetching with retries, the file lists
// (GitHub's tree, else the jsDelivr mirror; npm through jsDelivr), discovery of folders that
// hold a SKILL.md, and writing one of them into the store. Downloaded files are data: they are
// written as they came and nothing in them is run.
import { SkillError } from "./errors";
import type { SkillSource } from "./import_source";
import { normalizeSkillId, parseSkillMd } from "./skill_md";

export const FETCH_MAX_BYTES = 8 * 1024 * 1024;
export const FETCH_TIMEOUT_MS = 20000;
export const FETCH_ATTEMPTS = 3;
export const FETCH_BACKOFF_MS = 400;
export const MAX_SKILL_FOLDERS = 64;
export const FOLDER_MAX_SEGMENTS = 4;
export const FOLDER_MAX_FILES = 400;
export const FOLDER_MAX_BYTES = 32 * 1024 * 1024;
const PARALLEL = 4;

export interface RemoteHosts {
  githubApi: string;
  githubRaw: string;
  npmRegistry: string;
  jsdelivrData: string;
  jsdelivrCdn: string;
}

export const DEFAULT_HOSTS: RemoteHosts = {
  githubApi: "https://api.github.com",
  githubRaw: "https://raw.githubusercontent.com",
  npmRegistry: "https://registry.npmjs.org",
  jsdelivrData: "https://data.jsdelivr.com",
  jsdelivrCdn: "https://cdn.jsdelivr.net",
};

// One download: the body, or an error whose text starts "HTTP <status>" for an answer outside
// 2xx (the native web fetch's form) or names the network failure.
export type FetchBytes = (url: string, opts: { maxBytes: number; timeoutMs: number }) => Promise<Uint8Array>;

export function nativeFetchBytes(invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>): FetchBytes {
  return async (url, { maxBytes, timeoutMs }) => {
    const body = await invoke<ArrayBuffer>("web_fetch_bytes", { url, maxBytes, timeoutMs });
    return new Uint8Array(body);
  };
}

export interface FetchContext {
  fetch: FetchBytes;
  hosts: RemoteHosts;
  signal?: AbortSignal;
  sleep?: (ms: number) => Promise<void>;
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function statusOf(err: unknown): number | null {
  const text = err instanceof Error ? err.message : String(err);
  const m = /(?:^|: )HTTP (\d{3})\b/.exec(text);
  return m ? Number(m[1]) : null;
}

function reasonOf(err: unknown): string {
  return (err instanceof Error ? err.message : String(err)).replace(/^[A-Z_]+: /, "");
}

function checkCancelled(ctx: FetchContext): void {
  if (ctx.signal?.aborted) throw new SkillError("cancelled");
}

export async function fetchWithRetry(ctx: FetchContext, url: string): Promise<Uint8Array> {
  const sleep = ctx.sleep ?? defaultSleep;
  let last: unknown = null;
  for (let attempt = 1; attempt <= FETCH_ATTEMPTS; attempt++) {
    checkCancelled(ctx);
    try {
      return await ctx.fetch(url, { maxBytes: FETCH_MAX_BYTES, timeoutMs: FETCH_TIMEOUT_MS });
    } catch (err) {
      last = err;
      const status = statusOf(err);
      if (status !== null && status < 500 && status !== 429) break;
    }
    if (attempt < FETCH_ATTEMPTS) await sleep(FETCH_BACKOFF_MS * attempt);
  }
  checkCancelled(ctx);
  const status = statusOf(last);
  if (status === 404) throw new SkillError("notFound", { url });
  if (status === 403 || status === 429) throw new SkillError("rateLimited", { status, url });
  if (status === null) throw new SkillError("unreachable", { reason: reasonOf(last), url });
  throw new SkillError("httpFailed", { status, url });
}

const decoder = new TextDecoder("utf-8");
const strictDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

function strictText(bytes: Uint8Array): string | null {
  try {
    return strictDecoder.decode(bytes);
  } catch {
    return null;
  }
}

async function fetchText(ctx: FetchContext, url: string): Promise<string> {
  return decoder.decode(await fetchWithRetry(ctx, url));
}

async function fetchJson(ctx: FetchContext, url: string): Promise<unknown> {
  const text = await fetchText(ctx, url);
  try {
    return JSON.parse(text);
  } catch {
    throw new SkillError("httpFailed", { status: "invalid JSON", url });
  }
}

export interface RemoteFile {
  path: string;
  size: number;
}

// Where a remote source's files come from.
export interface RemoteTree {
  label: string;
  topName: string;
  files: RemoteFile[];
  fileUrl(path: string): string;
}

const enc = (path: string) => path.split("/").map(encodeURIComponent).join("/");

interface JsDelivrEntry {
  type?: string;
  name?: string;
  size?: number;
  files?: JsDelivrEntry[];
}

function flattenMirror(entries: unknown, prefix = ""): RemoteFile[] {
  const out: RemoteFile[] = [];
  for (const e of Array.isArray(entries) ? (entries as JsDelivrEntry[]) : []) {
    if (typeof e?.name !== "string") continue;
    const path = prefix + e.name;
    if (e.type === "directory") out.push(...flattenMirror(e.files, path + "/"));
    else if (e.type === "file") out.push({ path, size: Number(e.size) || 0 });
  }
  return out;
}

async function mirrorFiles(ctx: FetchContext, url: string): Promise<RemoteFile[]> {
  const data = (await fetchJson(ctx, url)) as { files?: unknown };
  const files = flattenMirror(data?.files);
  if (files.length === 0) throw new SkillError("mirrorEmpty");
  return files;
}

export async function githubTree(ctx: FetchContext, owner: string, repo: string, givenRef?: string): Promise<RemoteTree & { ref: string }> {
  const h = ctx.hosts;
  let ref = givenRef;
  if (!ref) {
    try {
      const info = (await fetchJson(ctx, `${h.githubApi}/repos/${owner}/${repo}`)) as { default_branch?: unknown };
      ref = typeof info?.default_branch === "string" && info.default_branch ? info.default_branch : "main";
    } catch (err) {
      if (err instanceof SkillError && err.code === "cancelled") throw err;
      ref = "main";
    }
  }
  let files: RemoteFile[] | null = null;
  try {
    const tree = (await fetchJson(ctx, `${h.githubApi}/repos/${owner}/${repo}/git/trees/${encodeURIComponent(ref)}?recursive=1`)) as {
      tree?: { path?: string; type?: string; size?: number }[];
      truncated?: boolean;
    };
    if (!tree?.truncated && Array.isArray(tree?.tree)) {
      files = tree.tree
        .filter((e) => e?.type === "blob" && typeof e.path === "string")
        .map((e) => ({ path: e.path!, size: Number(e.size) || 0 }));
    }
  } catch (err) {
    if (err instanceof SkillError && err.code === "cancelled") throw err;
  }
  if (!files) {
    try {
      files = await mirrorFiles(ctx, `${h.jsdelivrData}/v1/packages/gh/${owner}/${repo}@${encodeURIComponent(ref)}`);
    } catch (err) {
      if (err instanceof SkillError && (err.code === "cancelled" || err.code === "mirrorEmpty")) throw err;
      throw new SkillError("treeTruncated", { repo: `${owner}/${repo}` });
    }
  }
  const r = ref;
  return {
    label: `${owner}/${repo}@${r}`,
    topName: repo,
    files,
    ref: r,
    fileUrl: (path) => `${h.githubRaw}/${owner}/${repo}/${enc(r)}/${enc(path)}`,
  };
}

export async function npmTree(ctx: FetchContext, pkg: string, givenVersion?: string): Promise<RemoteTree> {
  const h = ctx.hosts;
  let version = givenVersion;
  if (!version) {
    let latest: { version?: unknown } | null = null;
    try {
      latest = (await fetchJson(ctx, `${h.npmRegistry}/${pkg.replace("/", "%2f")}/latest`)) as { version?: unknown };
    } catch (err) {
      if (err instanceof SkillError && err.code === "notFound") throw new SkillError("npmNoVersion", { pkg });
      throw err;
    }
    if (typeof latest?.version !== "string" || !latest.version) throw new SkillError("npmNoVersion", { pkg });
    version = latest.version;
  }
  const v = version;
  const files = await mirrorFiles(ctx, `${h.jsdelivrData}/v1/packages/npm/${pkg}@${encodeURIComponent(v)}`);
  return {
    label: `${pkg}@${v}`,
    topName: pkg.split("/").pop() ?? pkg,
    files: files.map((f) => ({ ...f, path: f.path.replace(/^\/+/, "") })),
    fileUrl: (path) => `${h.jsdelivrCdn}/npm/${pkg}@${encodeURIComponent(v)}/${enc(path)}`,
  };
}

// What a discovered skill folder offers, wherever it lies.
export interface CandidateFacts {
  id: string;
  title: string;
  description: string;
  whenToUse: string;
  rel: string;
  manual: string;
  files: string[];
  skipped: string[];
  bytes: number;
  error?: string;
}

export interface RemoteCandidate extends CandidateFacts {
  // Full paths in the source of the files to copy, by their path inside the skill.
  sourcePaths: Record<string, string>;
  tree: RemoteTree;
}

const parentOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const safeSegments = (p: string) => p.split("/").every((s) => s !== "" && s !== "." && s !== ".." && !s.includes(":") && !s.includes("\\"));

// The files of one skill folder within the limits; the rest named with the reason.
export function folderFiles(all: readonly RemoteFile[], folder: string) {
  const prefix = folder ? folder + "/" : "";
  const inside = all.filter((f) => f.path.startsWith(prefix)).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const files: string[] = [];
  const skipped: string[] = [];
  const sourcePaths: Record<string, string> = {};
  let bytes = 0;
  for (const f of inside) {
    const rel = f.path.slice(prefix.length);
    if (!safeSegments(rel)) continue;
    if (rel.split("/").length > FOLDER_MAX_SEGMENTS) skipped.push(`${rel} (nested too deep)`);
    else if (f.size > FETCH_MAX_BYTES) skipped.push(`${rel} (${Math.ceil(f.size / 1024)}KB, over the per-file limit)`);
    else if (files.length >= FOLDER_MAX_FILES || bytes + f.size > FOLDER_MAX_BYTES) skipped.push(`${rel} (import size limit reached)`);
    else {
      files.push(rel);
      sourcePaths[rel] = f.path;
      bytes += f.size;
    }
  }
  return { files, skipped, bytes, sourcePaths };
}

async function inBatches<T, R>(items: readonly T[], size: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = [];
  for (let i = 0; i < items.length; i += size) out.push(...(await Promise.all(items.slice(i, i + size).map(fn))));
  return out;
}

export interface RemoteDiscovery {
  candidates: RemoteCandidate[];
  note?: string;
}

export async function discoverInTree(ctx: FetchContext, tree: RemoteTree, subPath?: string): Promise<RemoteDiscovery> {
  const base = (subPath ?? "").replace(/^\/+|\/+$/g, "");
  const folders = [
    ...new Set(
      tree.files
        .filter((f) => f.path === "SKILL.md" || f.path.endsWith("/SKILL.md"))
        .map((f) => parentOf(f.path))
        .filter((d) => !base || d === base || d.startsWith(base + "/")),
    ),
  ]
    .sort()
    .slice(0, MAX_SKILL_FOLDERS);
  const found = await inBatches(folders, PARALLEL, async (folder): Promise<RemoteCandidate> => {
    const list = folderFiles(tree.files, folder);
    const manualPath = folder ? `${folder}/SKILL.md` : "SKILL.md";
    const fallback = folder ? folder.split("/").pop()! : tree.topName;
    const common = { rel: folder, files: list.files, skipped: list.skipped, bytes: list.bytes, sourcePaths: list.sourcePaths, tree };
    let manual = "";
    try {
      manual = await fetchText(ctx, tree.fileUrl(manualPath));
      const p = parseSkillMd(manual, fallback);
      const fm = p.frontmatter;
      return { ...common, manual, id: p.id, title: fm.title ?? fm.name, description: fm.description, whenToUse: fm.whenToUse ?? "" };
    } catch (err) {
      if (err instanceof SkillError && err.code === "cancelled") throw err;
      const error = manual ? "the SKILL.md frontmatter could not be parsed" : (err as Error).message;
      return { ...common, manual, id: normalizeSkillId(fallback), title: fallback, description: "", whenToUse: "", error };
    }
  });
  const failed = found.filter((c) => c.error);
  let note: string | undefined;
  if (found.length === 0) note = base ? `No SKILL.md found under ${tree.label}/${base}` : "No SKILL.md found in this source (the skill may be in a subdirectory, or this is not a skill repository)";
  else if (failed.length === found.length) note = `Found ${found.length} SKILL.md file(s), but none could be read: ${failed[0]!.error}`;
  else if (failed.length) note = `${failed.length} skill(s) could not be read: ${failed[0]!.rel || "."} — ${failed[0]!.error}`;
  return { candidates: found.filter((c) => !c.error), note };
}

// A single SKILL.md at an address: one candidate holding its text.
export async function discoverUrl(ctx: FetchContext, url: string): Promise<RemoteDiscovery> {
  const manual = await fetchText(ctx, url);
  const name = decodeURIComponent(new URL(url).pathname.split("/").slice(-2, -1)[0] ?? "");
  try {
    const p = parseSkillMd(manual, name === "" ? "" : name);
    const fm = p.frontmatter;
    const tree: RemoteTree = { label: url, topName: name, files: [], fileUrl: () => url };
    return {
      candidates: [{
        id: p.id, title: fm.title ?? fm.name, description: fm.description, whenToUse: fm.whenToUse ?? "", rel: "", manual,
        files: ["SKILL.md"], skipped: [], bytes: new TextEncoder().encode(manual).length, sourcePaths: {}, tree,
      }],
    };
  } catch {
    return { candidates: [], note: "The content at this address is not a valid SKILL.md" };
  }
}

export async function discoverRemote(ctx: FetchContext, src: SkillSource): Promise<RemoteDiscovery> {
  if (src.kind === "github") return discoverInTree(ctx, await githubTree(ctx, src.owner, src.repo, src.ref), src.subPath);
  if (src.kind === "npm") return discoverInTree(ctx, await npmTree(ctx, src.pkg, src.version), src.subPath);
  if (src.kind === "url") return discoverUrl(ctx, src.url);
  throw new SkillError("unsupportedSource", { kind: src.kind, source: "url" in src ? src.url : "query" in src ? src.query : "" });
}

export const TEXT_EXTENSIONS = new Set(
  ("md mdx markdown txt text json jsonc yaml yml toml ini cfg conf py pyi js mjs cjs ts tsx jsx sh bash zsh fish ps1 bat " +
    "cmd rb go rs java kt c h cpp hpp cs php lua pl r swift css scss less html htm xml svg csv tsv sql graphql proto env " +
    "gitignore editorconfig lock tmpl template patch diff license srt vtt").split(" "),
);

export function isTextFile(path: string): boolean {
  const name = path.split("/").pop() ?? "";
  const dot = name.lastIndexOf(".");
  if (dot < 0) return true;
  // ".gitignore" and the like: the part after the dot is the extension.
  return TEXT_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

// Downloads land in a staging folder of the store under an id of this form, which no skill
// name ever normalises to; it never counts as a skill, and a leftover one is removed.
export const STAGING_ID_PREFIX = "_staging-";
export const isStagingSkillId = (id: string) => id.startsWith(STAGING_ID_PREFIX);

function stagingSkillId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return STAGING_ID_PREFIX + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export interface RemoteWriteCalls {
  ensureRoot(): Promise<string>;
  removeDir(skillId: string): Promise<void>;
  writeFile(skillId: string, filename: string, content: string): Promise<void>;
  writeBytes(skillId: string, filename: string, contents: Uint8Array): Promise<void>;
  importDir(sourceDir: string, skillId: string, keepExisting?: boolean): Promise<{ skipped: string[] }>;
}

// Runs fn over the items a few at a time; every call of a batch settles before the first
// failure is thrown, so nothing is still writing when the caller cleans up.
async function inSettledBatches<T>(items: readonly T[], size: number, fn: (item: T) => Promise<void>): Promise<void> {
  for (let i = 0; i < items.length; i += size) {
    const results = await Promise.allSettled(items.slice(i, i + size).map(fn));
    const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed) throw failed.reason;
  }
}

async function stageFile(ctx: FetchContext, calls: RemoteWriteCalls, c: RemoteCandidate, staging: string, rel: string): Promise<void> {
  const bytes = rel === "SKILL.md" && c.manual ? new TextEncoder().encode(c.manual) : await fetchWithRetry(ctx, c.tree.fileUrl(c.sourcePaths[rel]!));
  // A "text" file that is not UTF-8 goes as bytes: decoding would replace what it holds.
  const text = isTextFile(rel) ? strictText(bytes) : null;
  if (text !== null) await calls.writeFile(staging, rel, text);
  else await calls.writeBytes(staging, rel, bytes);
}

// Puts the candidate's files in the skill folder; answers what was left out. Every file is
// downloaded into a staging folder first, and only when all of them arrived does that folder
// take the skill's place: files the user added to an earlier copy stay, and the earlier copy
// itself goes to the trash. A download that fails leaves the skill as it was.
export async function writeRemoteCandidate(ctx: FetchContext, calls: RemoteWriteCalls, c: RemoteCandidate, id: string): Promise<string[]> {
  const skipped = [...c.skipped];
  if (c.files.length === 1 && c.files[0] === "SKILL.md" && Object.keys(c.sourcePaths).length === 0) {
    await calls.writeFile(id, "SKILL.md", c.manual);
    return skipped;
  }
  const root = (await calls.ensureRoot()).replace(/\/+$/, "");
  const staging = stagingSkillId();
  try {
    await inSettledBatches(c.files, PARALLEL, (rel) => stageFile(ctx, calls, c, staging, rel));
    checkCancelled(ctx);
    if (!c.files.includes("SKILL.md")) await calls.writeFile(staging, "SKILL.md", c.manual);
    const placed = await calls.importDir(`${root}/${staging}`, id, true);
    skipped.push(...placed.skipped);
  } finally {
    await calls.removeDir(staging).catch(() => undefined);
  }
  return skipped;
}
