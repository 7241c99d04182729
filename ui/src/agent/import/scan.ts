// Scanning one source: list its sessions, read and parse file-based ones one after another
// with progress (database sources are read per session at import), and offer candidates
// newest first, marking those already imported.
import { parseClaudeCode } from "./claude_code";
import { parseCodex } from "./codex";
import { cursorGroup, parseCursor, type CursorSession } from "./cursor";
import { conversationRoots } from "./match";
import type { NativeCall } from "./native";
import { cursorBundle, cursorSessions, listFiles, readFile, zcodeBundle, zcodeSessions } from "./native";
import { parseWorkBuddy } from "./workbuddy";
import { parseZcode, type ZcodeSession } from "./zcode";
import { FILE_SOURCES, originKey, type Candidate, type ParsedConversation, type SourceKind } from "./types";

export const SCAN_LIMIT = 2000;
export const NO_PROJECT = "";
const MB = 1024 * 1024;

export type Parser = (text: string, path: string) => ParsedConversation | null;
export const FILE_PARSERS: Partial<Record<SourceKind, Parser>> = {
  codex: parseCodex,
  "claude-code": parseClaudeCode,
  workbuddy: parseWorkBuddy,
};

export interface ScanResult {
  kind: SourceKind;
  candidates: Candidate[];
  problems: string[];
  // Sessions left out beyond `limit`, the most the list offers.
  truncated: number;
  limit: number;
  // The conversation behind a candidate: parsed during the scan for file sources, read from
  // the other client's database on demand for the others. Null when it holds nothing to import.
  load(key: string): Promise<ParsedConversation | null>;
}

export type ScanProgress = (done: number, total: number) => void;

export function candidateKey(c: Candidate): string {
  return originKey(c.origin, c.originId);
}

function candidateOf(conv: ParsedConversation, imported: Set<string>): Candidate {
  const roots = conversationRoots(conv.roots, conv.cwd);
  const c: Candidate = {
    origin: conv.origin,
    originId: conv.originId,
    title: conv.title,
    updatedAt: conv.updatedAt,
    size: conv.turns.length,
    group: roots[0] ?? NO_PROJECT,
    imported: imported.has(originKey(conv.origin, conv.originId)),
  };
  if (conv.cwd) c.cwd = conv.cwd;
  if (conv.roots) c.roots = conv.roots;
  if (conv.sourceFile) c.file = conv.sourceFile;
  return c;
}

const newestFirst = (a: Candidate, b: Candidate) => b.updatedAt - a.updatedAt;

export async function scanFileSource(
  call: NativeCall,
  kind: SourceKind,
  imported: Set<string>,
  progress: ScanProgress = () => {},
): Promise<ScanResult> {
  const parse = FILE_PARSERS[kind];
  if (!parse || !FILE_SOURCES.includes(kind)) throw new Error(`${kind} is not a file-based source`);
  const files = await listFiles(call, kind);
  const problems: string[] = [];
  const readable = files.filter((f) => {
    if (f.tooLarge) problems.push(`${f.path} is too large (${Math.round(f.bytes / MB)} MB), skipped`);
    return !f.tooLarge;
  });
  const chosen = readable.slice(0, SCAN_LIMIT);
  const parsed = new Map<string, { conv: ParsedConversation; modified: number }>();
  for (const [i, file] of chosen.entries()) {
    try {
      const conv = parse(await readFile(call, kind, file.path), file.path);
      const key = conv && originKey(conv.origin, conv.originId);
      const before = key ? parsed.get(key) : undefined;
      if (conv && key && (!before || before.modified < file.modifiedMs)) parsed.set(key, { conv, modified: file.modifiedMs });
    } catch (e) {
      problems.push(`${file.path}: ${e instanceof Error ? e.message : String(e)}`);
    }
    progress(i + 1, chosen.length);
  }
  const convs = new Map([...parsed].map(([k, v]) => [k, v.conv]));
  const candidates = [...convs.values()].map((c) => candidateOf(c, imported)).sort(newestFirst);
  return { kind, candidates, problems, truncated: readable.length - chosen.length, limit: SCAN_LIMIT, load: async (key) => convs.get(key) ?? null };
}

// A session of a database source as the selection list shows it, with how to read it whole.
interface Listed {
  candidate: Candidate;
  load(): Promise<ParsedConversation | null>;
}

function cursorListed(call: NativeCall, s: CursorSession, imported: Set<string>): Listed {
  const candidate: Candidate = {
    origin: "cursor",
    originId: s.composerId,
    title: s.title ?? "",
    updatedAt: s.updatedAt ?? s.createdAt ?? 0,
    size: s.bubbles,
    group: cursorGroup(s),
    imported: imported.has(originKey("cursor", s.composerId)),
  };
  if (s.folders[0]) candidate.cwd = s.folders[0];
  if (s.folders.length > 1) candidate.roots = s.folders;
  if (s.workspaceName) candidate.workspaceName = s.workspaceName;
  return { candidate, load: async () => parseCursor(await cursorBundle(call, s.composerId), s) };
}

function zcodeListed(call: NativeCall, s: ZcodeSession, imported: Set<string>): Listed {
  const candidate: Candidate = {
    origin: "zcode",
    originId: s.id,
    title: s.title ?? "",
    updatedAt: s.updatedAt ?? s.createdAt ?? 0,
    size: s.turns,
    group: s.directory ?? NO_PROJECT,
    imported: imported.has(originKey("zcode", s.id)),
  };
  if (s.directory) candidate.cwd = s.directory;
  return { candidate, load: async () => parseZcode(await zcodeBundle(call, s.id), s) };
}

async function listDatabaseSource(call: NativeCall, kind: SourceKind, imported: Set<string>): Promise<Listed[]> {
  if (kind === "cursor") return (await cursorSessions(call)).map((s) => cursorListed(call, s, imported));
  if (kind === "zcode") return (await zcodeSessions(call)).map((s) => zcodeListed(call, s, imported));
  throw new Error(`${kind} is not a database source`);
}

// Database sources list their sessions directly; each is read whole only when imported.
export async function scanDatabaseSource(
  call: NativeCall,
  kind: SourceKind,
  imported: Set<string>,
  progress: ScanProgress = () => {},
): Promise<ScanResult> {
  progress(0, 1);
  const listed = (await listDatabaseSource(call, kind, imported)).sort((a, b) => newestFirst(a.candidate, b.candidate));
  const chosen = listed.slice(0, SCAN_LIMIT);
  const loaders = new Map(chosen.map((l) => [candidateKey(l.candidate), l.load]));
  progress(1, 1);
  return {
    kind,
    candidates: chosen.map((l) => l.candidate),
    problems: [],
    truncated: listed.length - chosen.length,
    limit: SCAN_LIMIT,
    load: async (key) => (await loaders.get(key)?.()) ?? null,
  };
}

export function scanSource(call: NativeCall, kind: SourceKind, imported: Set<string>, progress?: ScanProgress): Promise<ScanResult> {
  return FILE_SOURCES.includes(kind) ? scanFileSource(call, kind, imported, progress) : scanDatabaseSource(call, kind, imported, progress);
}
