// The native session-import commands, read defensively: the other clients' data is foreign,
// so every field is checked before use.
import { isObject, str } from "./text";
import { SOURCE_KINDS, type ProbeEntry, type SourceKind } from "./types";

export type NativeCall = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface SessionFile {
  path: string;
  bytes: number;
  modifiedMs: number;
  group: string;
  tooLarge: boolean;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export async function probeSources(call: NativeCall): Promise<ProbeEntry[]> {
  const answer = await call("migrate_probe", {});
  const entries = Array.isArray(answer) ? answer.filter(isObject) : [];
  const out: ProbeEntry[] = [];
  for (const kind of SOURCE_KINDS) {
    const e = entries.find((x) => x.kind === kind);
    if (!e) continue;
    out.push({ kind, installed: e.installed === true, root: str(e.root) ?? "", sessions: num(e.sessions), note: str(e.note) ?? "" });
  }
  return out;
}

export async function listFiles(call: NativeCall, kind: SourceKind): Promise<SessionFile[]> {
  const answer = await call("migrate_list_files", { kind });
  return (Array.isArray(answer) ? answer.filter(isObject) : [])
    .filter((f) => typeof f.path === "string")
    .map((f) => ({ path: String(f.path), bytes: num(f.bytes), modifiedMs: num(f.modified_ms), group: str(f.group) ?? "", tooLarge: f.too_large === true }));
}

export async function readFile(call: NativeCall, kind: SourceKind, path: string): Promise<string> {
  const answer = await call("migrate_read_file", { kind, path });
  if (typeof answer !== "string") throw new Error("the session file could not be read as text");
  return answer;
}

export async function existingDirs(call: NativeCall, paths: string[]): Promise<string[]> {
  if (paths.length === 0) return [];
  const answer = await call("migrate_existing_dirs", { paths });
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
}
