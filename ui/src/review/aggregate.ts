// What a conversation changed, gathered from its messages' tool records: one entry per file
// the agent wrote or edited (with every touch, newest file first) and the output files its
// messages recorded. The review pane, the changes bar and undo read this.
import type { ChatMessage, ToolRecord } from "../agent/chat/types";

export const FILE_CHANGE_TOOLS = new Set(["edit", "write_file", "apply_patch"]);

export interface EditHunk {
  line: number;
  before: string;
  after: string;
  truncated: boolean;
}

export interface FileTouch {
  // The tool call id, with "#" and the index for the n-th edit of a call listing several.
  id: string;
  messageKey: string;
  tool: "edit" | "write_file" | "other";
  at: number;
  status: string;
  created: boolean;
  bytes: number | null;
  hunk?: EditHunk;
}

export interface FileEntry {
  // As the tools reported it: relative to its workspace directory when inside one.
  path: string;
  // Where it lies, when a tool said so.
  absPath?: string;
  filename: string;
  touchCount: number;
  created: boolean;
  lastAt: number;
  bytes: number | null;
  hasFailure: boolean;
  touches: FileTouch[];
}

export interface OutputEntry {
  path: string;
  filename: string;
  bytes: number | null;
  messageKey: string;
}

export interface ConversationChanges {
  files: FileEntry[];
  outputs: OutputEntry[];
  stats: { files: number; touches: number; outputs: number; running: boolean };
}

const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
export const baseName = (p: string): string => p.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || p;

function hunkOf(raw: unknown): EditHunk | undefined {
  if (!raw || typeof raw !== "object") return undefined;
  const h = raw as Record<string, unknown>;
  if (typeof h.before !== "string" && typeof h.after !== "string") return undefined;
  return { line: num(h.line) ?? 1, before: str(h.before) ?? "", after: str(h.after) ?? "", truncated: h.truncated === true };
}

interface RawTouch {
  path: string;
  absPath?: string;
  created: boolean;
  bytes: number | null;
  hunk?: EditHunk;
}

function created(call: ToolRecord, meta: Record<string, unknown>): boolean {
  if (meta.created === true || meta.status === "created") return true;
  return call.name === "edit" && typeof call.resultText === "string" && call.resultText.startsWith("Created ");
}

// The files one call touched: one per listed edit, else the call's own path.
function rawTouches(call: ToolRecord): RawTouch[] {
  const meta = (call.meta ?? {}) as Record<string, unknown>;
  const args = (call.args ?? {}) as Record<string, unknown>;
  if (Array.isArray(meta.edits)) {
    return meta.edits.flatMap((e): RawTouch[] => {
      const edit = (e ?? {}) as Record<string, unknown>;
      const path = str(edit.relPath) ?? str(edit.path);
      if (!path) return [];
      return [{ path, absPath: str(edit.absPath), created: edit.created === true, bytes: num(edit.bytes), hunk: hunkOf(edit.hunk ?? edit) }];
    });
  }
  const path = str(meta.relPath) ?? str(meta.path) ?? str(args.path);
  if (!path) return [];
  return [{ path, absPath: str(meta.absPath), created: created(call, meta), bytes: num(meta.bytes), hunk: hunkOf(meta.hunk) }];
}

function toolKind(name: string): FileTouch["tool"] {
  return name === "edit" || name === "write_file" ? name : "other";
}

export function gatherChanges(messages: readonly ChatMessage[]): ConversationChanges {
  const files = new Map<string, FileEntry>();
  const outputs = new Map<string, OutputEntry>();
  let touchTotal = 0;
  let running = false;
  for (const message of messages) {
    if (message.role !== "assistant") continue;
    const calls = Array.isArray(message.process?.agentTools) ? message.process!.agentTools! : [];
    for (const call of calls) {
      if (call.status === "running") running = true;
      if (!FILE_CHANGE_TOOLS.has(call.name) || call.queued === true) continue;
      const touches = rawTouches(call);
      const at = num(call.startedAt) ?? message.timestamp;
      touches.forEach((raw, index) => {
        const touch: FileTouch = {
          id: touches.length > 1 || Array.isArray(call.meta?.edits) ? `${call.id ?? ""}#${index}` : String(call.id ?? ""),
          messageKey: message.key,
          tool: toolKind(call.name),
          at,
          status: call.status,
          created: raw.created,
          bytes: raw.bytes,
          ...(raw.hunk ? { hunk: raw.hunk } : {}),
        };
        const entry = files.get(raw.path);
        touchTotal++;
        if (!entry) {
          files.set(raw.path, {
            path: raw.path,
            ...(raw.absPath ? { absPath: raw.absPath } : {}),
            filename: baseName(raw.path),
            touchCount: 1,
            created: raw.created,
            lastAt: at,
            bytes: raw.bytes,
            hasFailure: call.status === "failed",
            touches: [touch],
          });
          return;
        }
        entry.touchCount++;
        entry.touches.push(touch);
        entry.lastAt = Math.max(entry.lastAt, at);
        if (raw.bytes !== null) entry.bytes = raw.bytes;
        if (raw.absPath && !entry.absPath) entry.absPath = raw.absPath;
        if (call.status === "failed") entry.hasFailure = true;
      });
    }
    for (const artifact of message.process?.artifacts ?? []) {
      if (!artifact?.path) continue;
      outputs.set(artifact.path, { path: artifact.path, filename: artifact.filename ?? baseName(artifact.path), bytes: num(artifact.bytes), messageKey: message.key });
    }
  }
  const list = [...files.values()].sort((a, b) => b.lastAt - a.lastAt);
  const changed = new Set(list.flatMap((f) => [f.path, f.absPath ?? ""]));
  const outputList = [...outputs.values()].filter((o) => !changed.has(o.path) && !list.some((f) => o.path.endsWith("/" + f.path)));
  return { files: list, outputs: outputList, stats: { files: list.length, touches: touchTotal, outputs: outputList.length, running } };
}

// An output file's size as people read it: bytes under 1 KiB, else KB or MB with one decimal.
export function sizeText(bytes: number | null): string {
  if (bytes === null) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
