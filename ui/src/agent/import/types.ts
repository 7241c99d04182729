// What the importer reads out of other clients' session stores and what it hands back to
// the wizard: parsed conversations, candidates of the selection list and the import result.

export const SOURCE_KINDS = ["codex", "claude-code", "cursor", "workbuddy", "zcode"] as const;
export type SourceKind = (typeof SOURCE_KINDS)[number];

export const SOURCE_NAMES: Record<SourceKind, string> = {
  codex: "Codex",
  "claude-code": "Claude Code",
  cursor: "Cursor",
  workbuddy: "WorkBuddy",
  zcode: "ZCode",
};

export const FILE_SOURCES: readonly SourceKind[] = ["codex", "claude-code", "workbuddy"];

export interface ParsedTool {
  id: string;
  name: string;
  args: Record<string, unknown>;
  status: "done" | "failed";
  resultText?: string;
  error?: string;
  durationMs?: number;
}

export type Segment =
  | { kind: "text"; text: string }
  | { kind: "think"; text: string }
  | { kind: "tool"; tool: ParsedTool };

export interface ParsedTurn {
  prompt: string;
  segments: Segment[];
  promptAt?: number;
  answerAt?: number;
  model?: string;
  interrupted: boolean;
}

export interface ParsedConversation {
  origin: SourceKind;
  originId: string;
  title: string;
  cwd?: string;
  roots?: string[];
  model?: string;
  createdAt: number;
  updatedAt: number;
  turns: ParsedTurn[];
  clientVersion?: string;
  sourceFile?: string;
  notes: string[];
}

export interface Candidate {
  origin: SourceKind;
  originId: string;
  title: string;
  updatedAt: number;
  size: number;
  group: string;
  cwd?: string;
  roots?: string[];
  file?: string;
  workspaceName?: string;
  imported: boolean;
}

export interface ProbeEntry {
  kind: SourceKind;
  installed: boolean;
  root: string;
  sessions: number;
  note: string;
}

export interface ImportResult {
  imported: number;
  skipped: number;
  failed: Array<{ title: string; error: string }>;
  workspacesCreated: number;
  turns: number;
  tools: number;
  unbound: number;
  unassignedWorkspace?: string;
  notes: Array<{ text: string; count: number }>;
  notedConversations: number;
}

export function originKey(origin: string, originId: string): string {
  return `${origin}:${originId}`;
}

// The display name of a conversation's origin; an origin this build does not know shows as stored.
export function originName(origin: string): string {
  return (SOURCE_NAMES as Record<string, string>)[origin] ?? origin;
}
