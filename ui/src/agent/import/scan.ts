// Scanning one source: list its sessions, read and parse file-based ones one after another
// with progress, and offer candidates newest first, marking those already imported.
import { parseClaudeCode } from "./claude_code";
import { parseCodex } from "./codex";
import { conversationRoots } from "./match";
import type { NativeCall } from "./native";
import { listFiles, readFile } from "./native";
import { FILE_SOURCES, originKey, type Candidate, type ParsedConversation, type SourceKind } from "./types";

export const SCAN_LIMIT = 2000;
export const NO_PROJECT = "";
const MB = 1024 * 1024;

export type Parser = (text: string, path: string) => ParsedConversation | null;
export const FILE_PARSERS: Partial<Record<SourceKind, Parser>> = {
  codex: parseCodex,
  "claude-code": parseClaudeCode,
};

export interface ScanResult {
  kind: SourceKind;
  candidates: Candidate[];
  problems: string[];
  truncated: number;
  parsed: Map<string, ParsedConversation>;
}

export type ScanProgress = (done: number, total: number) => void;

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
  const candidates = [...convs.values()].map((c) => candidateOf(c, imported)).sort((a, b) => b.updatedAt - a.updatedAt);
  return { kind, candidates, problems, truncated: readable.length - chosen.length, parsed: convs };
}

export function canScan(kind: SourceKind): boolean {
  return FILE_PARSERS[kind] !== undefined;
}
