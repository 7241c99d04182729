// The project memory: memory_search scores the Markdown sections of every root's MEMORY.md and
// .vek-agent/memory/*.md against the query's terms; memory_write adds or replaces one "## "
// section of a root's MEMORY.md.
import { nativeCommand } from "../../platform/native";
import { failure, type ToolHandler } from "../pipeline";
import { errorText, isDesktop, normalise, notSupported, sandboxOf, text, wholeNumber, workspaceOf, baseName, rootListing, type Resolved, type ToolDeps } from "./context";

export const MEMORY_FILE = "MEMORY.md";
export const MEMORY_DIR = ".vek-agent/memory";
export const MEMORY_MAX_BYTES = 2_000_000;
export const CHUNK_CHARS = 600;
export const DEFAULT_HITS = 6;
export const RECOMMENDED_LINES = 200;
export const RECOMMENDED_BYTES = 25_000;
const HEADING = /^(#{1,6})\s+(.*?)\s*#*\s*$/;

export interface MemoryChunk {
  path: string;
  line: number;
  heading: string;
  text: string;
}

export function chunksOf(path: string, body: string): MemoryChunk[] {
  const out: MemoryChunk[] = [];
  let current: MemoryChunk | null = null;
  const lines = body.split("\n");
  lines.forEach((line, i) => {
    const h = line.match(HEADING);
    if (h) {
      if (current) out.push(current);
      current = { path, line: i + 1, heading: h[2], text: line };
      return;
    }
    if (!current) current = { path, line: 1, heading: "", text: line };
    else current.text += `\n${line}`;
  });
  if (current) out.push(current);
  return out.map((c) => ({ ...c, text: c.text.trim() })).filter((c) => c.text !== "");
}

const HAN = /\p{Script=Han}/u;

export function queryTerms(query: string): string[] {
  const terms = new Set<string>();
  for (const word of query.toLowerCase().split(/[^\p{L}\p{N}_.\-]+/u)) {
    if (!word) continue;
    const chars = [...word];
    if (HAN.test(word)) {
      if (chars.length <= 2) terms.add(word);
      for (let i = 0; i + 2 <= chars.length; i++) terms.add(chars.slice(i, i + 2).join(""));
    } else if (chars.length >= 2) {
      terms.add(word);
    }
  }
  return [...terms];
}

export function scoreChunk(chunk: MemoryChunk, terms: readonly string[]): number {
  const heading = chunk.heading.toLowerCase();
  const body = chunk.text.toLowerCase();
  let score = 0;
  for (const t of terms) {
    if (heading.includes(t)) score += 3;
    if (body.includes(t)) score += 1;
  }
  return score;
}

async function readText(path: string): Promise<string | null> {
  try {
    return (await nativeCommand("workspace_read_text", { path, maxBytes: MEMORY_MAX_BYTES })) as string;
  } catch {
    return null;
  }
}

async function memoryFiles(root: string): Promise<string[]> {
  const files = [`${root}/${MEMORY_FILE}`];
  try {
    const listed = (await nativeCommand("workspace_list_dir", { path: `${root}/${MEMORY_DIR}`, maxEntries: 500, missingOk: true })) as Array<Record<string, unknown>>;
    for (const e of Array.isArray(listed) ? listed : []) {
      const name = text(e.name);
      if (e.isDir !== true && name.toLowerCase().endsWith(".md")) files.push(`${root}/${MEMORY_DIR}/${name}`);
    }
  } catch {
    // No memory folder.
  }
  return files;
}

export function memorySearchTool(deps: ToolDeps): ToolHandler {
  return async (args) => {
    const query = text(args.query).trim();
    if (!query) return failure("query is empty", "empty_query");
    const r = workspaceOf(deps);
    if (!isDesktop(deps)) return failure(notSupported("reading workspace files"), "NOT_SUPPORTED");
    const limit = Math.max(1, wholeNumber(args.limit) ?? DEFAULT_HITS);
    const terms = queryTerms(query);
    const paths: string[] = [];
    const chunks: MemoryChunk[] = [];
    for (const root of r.roots) {
      for (const path of await memoryFiles(root)) {
        const body = await readText(path);
        if (body === null) continue;
        paths.push(path);
        chunks.push(...chunksOf(path, body));
      }
    }
    const hits = chunks
      .map((c) => ({ c, score: scoreChunk(c, terms) }))
      .filter((h) => h.score > 0)
      .sort((a, b) => b.score - a.score || (a.c.path < b.c.path ? -1 : a.c.path > b.c.path ? 1 : 0) || a.c.line - b.c.line)
      .slice(0, limit);
    const meta = { query, hits: hits.length, scanned: paths.length, paths };
    if (hits.length === 0) {
      return { ok: true, content: `Nothing in memory matches "${query}". This does not mean it never happened — only that it was never recorded.`, meta };
    }
    const content = hits
      .map(({ c }) => {
        const body = c.text.length > CHUNK_CHARS ? `${c.text.slice(0, CHUNK_CHARS)}…` : c.text;
        return `${c.path}:${c.line}${c.heading ? ` · ${c.heading}` : ""}\n${body}`;
      })
      .join("\n---\n");
    return { ok: true, content, meta };
  };
}

// ---- memory_write ----

function chooseRoot(r: Resolved, raw: string): string | null {
  if (r.roots.length === 1 && !raw) return r.root;
  if (!raw) return null;
  const want = normalise(raw);
  const byPath = r.roots.find((root) => root === want);
  if (byPath) return byPath;
  const byName = r.workspace.roots.find((x) => x.name === raw || baseName(x.path) === raw);
  return byName ? normalise(byName.path) : null;
}

// The file with the section in place of the one under the same "## " heading, else appended.
export function withSection(existing: string, heading: string, content: string): { text: string; replaced: boolean } {
  const section = `## ${heading}\n\n${content.trim()}\n`;
  const lines = existing.split("\n");
  const start = lines.findIndex((l) => {
    const h = l.match(HEADING);
    return h !== null && h[1] === "##" && h[2] === heading;
  });
  if (start >= 0) {
    let end = start + 1;
    while (end < lines.length) {
      const h = lines[end].match(HEADING);
      if (h && h[1].length <= 2) break;
      end++;
    }
    const before = lines.slice(0, start).join("\n");
    const after = lines.slice(end).join("\n");
    const joined = `${before}${before ? "\n" : ""}${section}${after ? `\n${after}` : ""}`;
    return { text: joined.endsWith("\n") ? joined : `${joined}\n`, replaced: true };
  }
  if (!existing.trim()) return { text: `# Project memory\n\n${section}`, replaced: false };
  return { text: `${existing.trimEnd()}\n\n${section}`, replaced: false };
}

export function memoryWriteTool(deps: ToolDeps): ToolHandler {
  return async (args) => {
    const heading = text(args.heading).trim();
    const content = text(args.content);
    if (!heading || !content.trim()) return failure("heading and content both cannot be empty", "empty");
    const r = workspaceOf(deps);
    const root = chooseRoot(r, text(args.root).trim());
    if (!root) {
      return failure(`This workspace has ${r.roots.length} directories; give \`root\` as one of them:\n${rootListing(r.workspace)}`, "cwd_required");
    }
    if (!isDesktop(deps)) return failure(notSupported("editing workspace files in place"), "NOT_SUPPORTED");
    const path = `${root}/${MEMORY_FILE}`;
    let size = 0;
    try {
      size = Number(await nativeCommand("workspace_file_size", { path }));
    } catch {
      size = 0;
    }
    if (size > MEMORY_MAX_BYTES) {
      return failure(
        `${path} is ${size} bytes, far past the size a project memory should have (about ${RECOMMENDED_LINES} lines). Trim it first (read it, keep what still matters, rewrite it), then record this.`,
        "memory_too_large",
      );
    }
    const existing = size > 0 ? ((await readText(path)) ?? "") : "";
    const next = withSection(existing, heading, content);
    const bytes = new TextEncoder().encode(next.text);
    const roots = sandboxOf(r.workspace).mode === "full" ? null : r.roots;
    try {
      await nativeCommand("workspace_write_bytes", { path, contents: Array.from(bytes), roots });
    } catch (err) {
      return failure(errorText(err), errorText(err).split(":")[0] || "write_failed");
    }
    const lines = next.text.split("\n").length - (next.text.endsWith("\n") ? 1 : 0);
    let message = `${next.replaced ? "Updated" : "Recorded"} 「${heading}」 (${path}, ${bytes.length} bytes)`;
    const meta = { heading, replaced: next.replaced, bytes: bytes.length, lines, preview: next.text.slice(0, 4000) };
    if (lines > RECOMMENDED_LINES * 1.5 || bytes.length > RECOMMENDED_BYTES * 1.5) {
      message +=
        `\nThe write succeeded, but ${MEMORY_FILE} now has ${lines} lines and ${bytes.length} bytes, well past the recommended ${RECOMMENDED_LINES} lines and ${RECOMMENDED_BYTES} bytes. ` +
        "Tidy it now (merge, shorten or drop stale sections) instead of repeating this write.";
      return { ok: false, content: message, error: "MEMORY.md needs tidying", meta };
    }
    if (lines > RECOMMENDED_LINES || bytes.length > RECOMMENDED_BYTES) {
      message += `\nNote: ${MEMORY_FILE} is past the recommended ${RECOMMENDED_LINES} lines or ${RECOMMENDED_BYTES} bytes; tidy it soon.`;
    }
    return { ok: true, content: message, meta };
  };
}
