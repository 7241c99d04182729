// Records the conversation repository exchanges with its callers (camelCase; the database
// columns are snake_case) and the operations every storage back end offers.

export type RunStatus = "running" | "done" | "failed" | "stopped" | "interrupted";
export const TERMINAL_RUN_STATUSES: readonly string[] = ["done", "failed", "stopped", "interrupted"];

export interface ModelBinding {
  model: string;
  groupCode: string;
  effort?: string;
  at: number;
}

export interface ConversationRow {
  id: string;
  title: string;
  favorite: boolean;
  pinnedAt?: number;
  agentSnapshot?: unknown;
  model?: string;
  modelBinding?: ModelBinding;
  status: "active" | "archived";
  lastRunStatus: string;
  localRuntime: boolean;
  schemaVersion: 1;
  workspaceId?: string;
  origin?: string;
  originId?: string;
  originMeta?: unknown;
  createdAt: number;
  updatedAt: number;
  tagIds: string[];
  lastSentAt?: number;
}

export interface StoredMessage {
  id: string;
  conversationId: string;
  role: "assistant" | "user";
  content: unknown;
  status: string;
  model?: string;
  process?: unknown;
  usage?: unknown;
  error?: unknown;
  sequence: number;
  stopped: boolean;
  interrupted: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface StoredRun {
  id: string;
  conversationId: string;
  assistantMessageId: string;
  route?: "local" | "server";
  status: string;
  usage?: unknown;
  error?: unknown;
  startedAt: number;
  updatedAt: number;
  completedAt?: number;
}

export interface StoredToolEvent {
  id: string;
  runId: string;
  conversationId: string;
  messageId: string;
  step: number;
  name: string;
  args: unknown;
  status: string;
  error?: string;
  durationMs?: number;
  sources?: unknown;
  meta?: unknown;
  sequence: number;
  createdAt: number;
  updatedAt: number;
}

export interface StoredArtifact {
  id: string;
  conversationId: string;
  runId: string;
  messageId: string;
  path: string;
  filename: string;
  bytes: number;
  kind: string;
  createdAt: number;
}

export interface ConversationTag {
  id: string;
  name: string;
  slug: string;
  color?: string;
  sortIndex: number;
  createdAt: number;
  updatedAt: number;
}

export interface TagLink {
  conversationId: string;
  tagId: string;
}

export interface MessageTranscript {
  messageId: string;
  conversationId: string;
  messages: unknown[];
  createdAt: number;
}

export interface ConversationWindow {
  tailMessages: number;
  beforeSequence?: number;
}

export interface ConversationBundle {
  conversation: ConversationRow;
  messages: StoredMessage[];
  runs: StoredRun[];
  toolEvents: StoredToolEvent[];
  artifacts: StoredArtifact[];
  window?: { olderCount: number; firstSequence?: number };
}

export interface PageCursor {
  updatedAt: number;
  id: string;
}

export interface ConversationPage {
  items: ConversationRow[];
  nextCursor: PageCursor | null;
}

export interface MessageSnippet {
  conversationId: string;
  role: "assistant" | "user";
  text: string;
}

// The conversation facts a checkpoint changes besides its message, run and children.
export interface CheckpointConversation {
  id: string;
  model?: string | null;
  runStatus: string;
  updatedAt: number;
}

export interface ConversationRepository {
  init(): Promise<void>;
  listConversations(): Promise<ConversationRow[]>;
  listConversationsPage(cursor: PageCursor | null, limit: number): Promise<ConversationPage>;
  getConversationRow(id: string): Promise<ConversationRow | null>;
  getConversation(id: string, window?: ConversationWindow): Promise<ConversationBundle | null>;
  searchConversations(query: string): Promise<ConversationRow[]>;
  searchMessageSnippets(query: string, conversationIds: string[]): Promise<MessageSnippet[]>;
  putConversation(row: ConversationRow): Promise<void>;
  putMessage(message: StoredMessage): Promise<void>;
  putRun(run: StoredRun): Promise<void>;
  putToolEvents(events: StoredToolEvent[]): Promise<void>;
  putArtifacts(artifacts: StoredArtifact[]): Promise<void>;
  // A whole conversation in one write: it lands complete or not at all.
  putBundle?(bundle: ConversationBundle): Promise<void>;
  // Several conversations in one write: all land or none does. May answer the written
  // conversations' rows as the write left them.
  putBundles?(bundles: ConversationBundle[]): Promise<ConversationRow[] | void>;
  commitCheckpoint?(
    message: StoredMessage,
    run: StoredRun,
    toolEvents: StoredToolEvent[],
    artifacts: StoredArtifact[],
    conversation: CheckpointConversation,
  ): Promise<ConversationRow | null>;
  markRunningInterrupted(now?: number): Promise<string[]>;
  deleteConversation(id: string): Promise<void>;
  deleteMessages(conversationId: string, messageIds: string[]): Promise<void>;
  listTags(): Promise<ConversationTag[]>;
  putTag(tag: ConversationTag): Promise<void>;
  deleteTag(id: string): Promise<void>;
  addTagLinks(links: TagLink[]): Promise<void>;
  removeTagLinks(links: TagLink[]): Promise<void>;
  putTranscript(transcript: MessageTranscript): Promise<void>;
  getTranscripts(conversationId: string, messageIds: string[]): Promise<MessageTranscript[]>;
  pruneTranscripts(conversationId: string, sequence: number): Promise<void>;
  clear(): Promise<void>;
}
