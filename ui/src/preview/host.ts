// The interface's side of the preview frames: document ids, frame addresses, the theme record a
// frame applies, the message envelope, the local-file references of a page and the answers to
// a frame's file requests. Plain functions; the stage (stage.tsx) wires them to real frames.

export const PREVIEW_ORIGIN = "vekpreview://localhost";
export const DOC_ID_MAX = 80;
const ID_PART_MAX = 32;
const ID_CHAR = /[^A-Za-z0-9_-]/g;

// ---- document ids and addresses ----

// A part of an id: only the characters a preview id may hold, and at most its last 32.
function idPart(text: string): string {
  return text.replace(ID_CHAR, "").slice(-ID_PART_MAX);
}

export function visualDocId(conversationId: string, toolCallId: string): string {
  return `v_${idPart(conversationId)}_${idPart(toolCallId)}`;
}

export function isPreviewDocId(id: string): boolean {
  return id.length >= 1 && id.length <= DOC_ID_MAX && !/[^A-Za-z0-9_-]/.test(id);
}

// A manual reload gets a fresh id, so the frame cannot show the old document from a cache.
export function reloadDocId(id: string, count: number): string {
  const suffix = `_r${count}`;
  return id.slice(0, DOC_ID_MAX - suffix.length) + suffix;
}

export function docFrameUrl(id: string, theme: PreviewTheme, frameNumber: number): string {
  return `${PREVIEW_ORIGIN}/doc/${id}?t=${encodeURIComponent(JSON.stringify(theme))}&n=${frameNumber}`;
}

export function streamFrameUrl(theme: PreviewTheme): string {
  return `${PREVIEW_ORIGIN}/stream?t=${encodeURIComponent(JSON.stringify(theme))}`;
}

// ---- theme ----

export interface PreviewTheme {
  dark: boolean;
  vars: Record<string, string>;
  text?: Record<string, string>;
}

const SYSTEM_FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Helvetica Neue", Arial, sans-serif';
const SYSTEM_MONO = 'ui-monospace, SFMono-Regular, "DejaVu Sans Mono", Menlo, Consolas, monospace';

// Frame variable, the interface property it copies, and what it is when the interface has none.
export const THEME_VARIABLES: ReadonlyArray<readonly [string, string, string]> = [
  ["bg", "--surface-0", "#ffffff"],
  ["surface", "--surface-1", "#f6f6f7"],
  ["surface-2", "--surface-2", "#eeeef0"],
  ["fg", "--content-1", "#111111"],
  ["muted", "--content-3", "#6b6b73"],
  ["border", "--line-1", "#e4e4e7"],
  ["accent", "--brand", "#2563eb"],
  ["accent-fg", "--on-brand", "#ffffff"],
  ["success", "--ok", "#16a34a"],
  ["warning", "--warn", "#d97706"],
  ["danger", "--danger", "#dc2626"],
  ["info", "--info", "#0284c7"],
  ["think", "--agent-think", "#7c6aa8"],
  ["font", "--font-sans", SYSTEM_FONT],
  ["mono", "--font-mono", SYSTEM_MONO],
];
const THEME_RADIUS = "10px";

export function themeSnapshot(root: HTMLElement = document.documentElement, text?: Record<string, string>): PreviewTheme {
  const style = getComputedStyle(root);
  const vars: Record<string, string> = {};
  for (const [name, property, fallback] of THEME_VARIABLES) vars[name] = style.getPropertyValue(property).trim() || fallback;
  vars.radius = THEME_RADIUS;
  return { dark: root.classList.contains("dark"), vars, ...(text ? { text } : {}) };
}

// ---- messages ----

export type FrameMessage = { __va: 1; type: string; [field: string]: unknown };

export function isEnvelope(data: unknown): data is FrameMessage {
  if (typeof data !== "object" || data === null || Array.isArray(data)) return false;
  const m = data as Record<string, unknown>;
  return m.__va === 1 && typeof m.type === "string";
}

export function envelope(type: string, fields: Record<string, unknown> = {}): FrameMessage {
  return { ...fields, __va: 1, type };
}

// Links a frame may hand to the system browser.
export function isOpenableUrl(url: unknown): url is string {
  return typeof url === "string" && /^(https?:|mailto:)/i.test(url.trim());
}

// ---- local file references ----

export interface FileRef {
  path: string;
  line?: number;
}

// "va-file:" and a path, with an optional "#L12" ("#L12-20", "#L12-L20" keep the first line)
// or a file name's ":12".
export function parseFileRef(ref: string): FileRef | null {
  const m = /^va-file:(.+)$/i.exec(ref.trim());
  if (!m) return null;
  let path = m[1]!;
  let line: number | undefined;
  const hash = /#L(\d+)(?:-L?\d+)?$/.exec(path);
  if (hash) {
    line = Number(hash[1]);
    path = path.slice(0, hash.index);
  } else {
    const colon = /(\.[A-Za-z0-9]+):(\d+)$/.exec(path);
    if (colon) {
      line = Number(colon[2]);
      path = path.slice(0, colon.index + colon[1]!.length);
    }
  }
  try {
    path = decodeURI(path);
  } catch {
    // kept as written
  }
  path = path.trim();
  if (!path) return null;
  return line && line > 0 ? { path, line } : { path };
}

const REF_ATTRS = /\b(?:href|src|poster|data-va-src|data-va-poster)\s*=\s*("([^"]*)"|'([^']*)')/gi;
const ELEMENT_PATHS = /<va-(?:file|code)\b[^>]*?\bpath\s*=\s*("([^"]*)"|'([^']*)')/gi;

function unescapeHtml(text: string): string {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&");
}

// Every path the page's own source refers to; the host reads nothing else for it.
export function pageFilePaths(html: string): Set<string> {
  const out = new Set<string>();
  for (const m of html.matchAll(REF_ATTRS)) {
    const ref = parseFileRef(unescapeHtml(m[2] ?? m[3] ?? ""));
    if (ref) out.add(ref.path);
  }
  for (const m of html.matchAll(ELEMENT_PATHS)) {
    const path = unescapeHtml(m[2] ?? m[3] ?? "").trim();
    if (path) out.add(path);
  }
  return out;
}

// Media attributes holding "va-file:" move to data-va-src / data-va-poster, so the browser
// never tries to load the reference itself; the frame fills them with the file's bytes.
export function rewriteMediaRefs(html: string): string {
  return html.replace(/(\s)(src|poster)(\s*=\s*)("\s*va-file:[^"]*"|'\s*va-file:[^']*')/gi, (_m, space: string, attr: string, eq: string, value: string) =>
    `${space}data-va-${attr.toLowerCase()}${eq}${value}`,
  );
}

const MEDIA_TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", svg: "image/svg+xml",
  bmp: "image/bmp", ico: "image/x-icon", avif: "image/avif",
  mp4: "video/mp4", m4v: "video/mp4", webm: "video/webm", mov: "video/quicktime", ogv: "video/ogg",
  mp3: "audio/mpeg", m4a: "audio/mp4", aac: "audio/aac", wav: "audio/wav", ogg: "audio/ogg", oga: "audio/ogg",
  flac: "audio/flac", opus: "audio/opus",
};

export function mediaTypeOf(path: string): string {
  const ext = /\.([A-Za-z0-9]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
  return MEDIA_TYPES[ext] ?? "application/octet-stream";
}

// ---- file requests ----

export const BYTES_LIMIT = 25165824;
export const BYTES_LIMIT_REMOTE = 4194304;
export const TEXT_LINES_MAX = 400;

export type FileRequestKind = "bytes" | "text" | "stat";

export interface FileRequest {
  path: string;
  kind: FileRequestKind;
  lines?: string;
}

export type FileAnswer =
  | { ok: true; text: string; from: number }
  | { ok: true; bytes: Uint8Array; mime: string }
  | { ok: true }
  | { ok: false; reason: "missing" | "toolarge" };

// What the answers need of the machine: a file's size (0 when it cannot be read), its lines
// and its bytes.
export interface FileReader {
  // The file a read of this path reaches, links followed; null when it cannot be told.
  realPath(path: string): Promise<string | null>;
  size(path: string): Promise<number>;
  readLines(path: string, firstLine: number, limit: number): Promise<{ content: string }>;
  readBytes(path: string): Promise<Uint8Array>;
}

export interface FileScope {
  // The conversation's workspace directories; empty when it has none.
  roots: readonly string[];
  remote?: boolean;
}

function trimSlashes(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, "") : path;
}

// The absolute path a page's reference names inside the conversation's workspace, or null.
// Relative paths lie under the first directory; absolute ones must lie under one of them, and
// without a workspace nothing is read: a page the model wrote reaches no other file.
export function resolvePagePath(path: string, roots: readonly string[]): string | null {
  const given = path.trim();
  if (!given || given.includes("\0") || roots.length === 0) return null;
  if (given.startsWith("~")) return null;
  const segments = given.split("/");
  if (segments.some((s) => s === "..")) return null;
  const bases = roots.map((r) => trimSlashes(r.trim())).filter((r) => r.startsWith("/"));
  if (bases.length === 0) return null;
  if (given.startsWith("/")) {
    const clean = trimSlashes(given.replace(/\/\.(?=\/|$)/g, "").replace(/\/{2,}/g, "/"));
    return bases.some((b) => clean === b || clean.startsWith(b === "/" ? "/" : b + "/")) ? clean : null;
  }
  const rel = given.replace(/^(\.\/)+/, "").replace(/\/\.(?=\/|$)/g, "").replace(/\/{2,}/g, "/");
  const base = bases[0]!;
  return rel === "" || rel === "." ? base : `${base === "/" ? "" : base}/${rel}`;
}

// The line range of a request: "a", "a-b" or "a:b"; first line at least 1, at most 400 lines,
// lines 1-400 when none is given.
export function lineRange(lines: string | undefined): { first: number; count: number } {
  const m = /^\s*(\d+)\s*(?:[-:]\s*(\d+))?\s*$/.exec(lines ?? "");
  if (!m) return { first: 1, count: TEXT_LINES_MAX };
  const first = Math.max(1, Number(m[1]));
  const last = m[2] === undefined ? first : Math.max(first, Number(m[2]));
  return { first, count: Math.min(TEXT_LINES_MAX, last - first + 1) };
}

// The reader marks the first line and every tenth with its number and "→"; the page shows
// the text alone, so exactly those markers go (a line whose own text starts alike keeps it).
export function stripLineMarkers(content: string, first: number): string {
  return content
    .split("\n")
    .map((line, i) => {
      const n = first + i;
      const mark = `${n}→`;
      return (i === 0 || n % 10 === 0) && line.startsWith(mark) ? line.slice(mark.length) : line;
    })
    .join("\n");
}

// Answers one request of a frame: only for paths its page mentions, inside the workspace.
export async function answerFileRequest(request: FileRequest, pagePaths: ReadonlySet<string>, scope: FileScope, reader: FileReader): Promise<FileAnswer> {
  const missing = { ok: false, reason: "missing" } as const;
  if (!pagePaths.has(request.path)) return missing;
  const abs = resolvePagePath(request.path, scope.roots);
  if (!abs) return missing;
  let size = 0;
  try {
    size = await reader.size(abs);
  } catch {
    size = 0;
  }
  if (!(size > 0)) return missing;
  // A link inside the workspace may lead anywhere: what is read must lie inside it too.
  let real: string | null = null;
  try {
    real = await reader.realPath(abs);
  } catch {
    real = null;
  }
  if (!real || !real.startsWith("/") || resolvePagePath(real, scope.roots) !== trimSlashes(real)) return missing;
  try {
    if (request.kind === "text") {
      const { first, count } = lineRange(request.lines);
      const read = await reader.readLines(abs, first, count);
      return { ok: true, text: stripLineMarkers(read.content ?? "", first), from: first };
    }
    if (size > (scope.remote ? BYTES_LIMIT_REMOTE : BYTES_LIMIT)) return { ok: false, reason: "toolarge" };
    if (request.kind === "stat") return { ok: true };
    return { ok: true, bytes: await reader.readBytes(abs), mime: mediaTypeOf(abs) };
  } catch {
    return missing;
  }
}
