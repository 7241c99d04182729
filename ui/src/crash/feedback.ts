// Feedback: the diagnostics gathered for it, the conversation snapshot with its secrets
// removed, and the request the dialog sends.
import type { ChatMessage } from "../agent/chat/types";
import { findReferences } from "../composer/reference_token";
import { t } from "../i18n";
import { crashSceneText, type CrashScene } from "./crash_scene";
import { redactSecrets } from "./redact";

export const FEEDBACK_KINDS = ["bug", "feature", "other"] as const;
export type FeedbackKind = (typeof FEEDBACK_KINDS)[number];
export const BUG_TAGS = ["wrong", "ignored", "tool", "slow", "interrupted", "format"] as const;
export const SCOPES = ["turn", "recent", "session"] as const;
export type Scope = (typeof SCOPES)[number];
export const DESCRIPTION_MAX = 2000;
export const SNAPSHOT_MAX = 60000;
export const LAST_ERROR_MAX = 1590;
export const DIAGNOSTIC_KEYS = ["appVersion", "platform", "osVersion", "lastError", "crashScene"] as const;
export type DiagnosticKey = (typeof DIAGNOSTIC_KEYS)[number];
export type Diagnostics = Record<DiagnosticKey, string>;

export interface DiagnosticSources {
  appVersion(): Promise<string>;
  // `diag_platform` on the native host.
  platform(): Promise<{ target?: string; os_version?: string }>;
  lastRecentError(): { at: string; source: string; message: string } | null;
}

export async function collectDiagnostics(errorDetail: string | undefined, crash: CrashScene | null, src: DiagnosticSources): Promise<Diagnostics> {
  const [version, platform] = await Promise.all([src.appVersion().catch(() => ""), src.platform().catch(() => ({}) as { target?: string; os_version?: string })]);
  const recent = src.lastRecentError();
  let lastError = errorDetail ?? (recent ? `[${recent.at}] ${recent.source}: ${recent.message}` : "");
  if (lastError.length > LAST_ERROR_MAX) lastError = lastError.slice(0, LAST_ERROR_MAX) + "…";
  return {
    appVersion: version,
    platform: platform.target ?? "",
    osVersion: platform.os_version ?? "",
    lastError,
    crashScene: crash ? crashSceneText(crash) : "",
  };
}

export interface SnapshotMessage {
  key: string;
  role: "user" | "assistant";
  text: string;
  images?: number;
  model?: string;
  toolCalls?: Array<{ name: string; summary?: string }>;
  status?: "pending" | "streaming" | "done" | "error" | "stopped" | "interrupted";
  error?: string;
}

// The messages a scope covers: from the last, third-last or first user message before the
// anchor through the assistant messages that follow it. Pending and streaming ones are skipped.
export function scopeMessages(all: SnapshotMessage[], scope: Scope, anchorKey?: string): SnapshotMessage[] {
  const messages = all.filter((m) => m.status !== "pending" && m.status !== "streaming");
  let anchor = anchorKey ? messages.findIndex((m) => m.key === anchorKey) : -1;
  if (anchor < 0) anchor = messages.length - 1;
  if (anchor < 0) return [];
  let end = anchor + 1;
  while (end < messages.length && messages[end].role === "assistant") end++;
  const users = messages.slice(0, anchor + 1).map((m, i) => (m.role === "user" ? i : -1)).filter((i) => i >= 0);
  const wanted = scope === "turn" ? 1 : scope === "recent" ? 3 : Infinity;
  const start = scope === "session" || users.length === 0 ? 0 : users[Math.max(0, users.length - wanted)];
  return messages.slice(start, end);
}

function messageText(m: SnapshotMessage): string {
  if (m.role === "user") {
    const lines = ["## 我", m.text];
    if (m.images) lines.push(t("system:feedback.snapshot.images", { count: m.images }));
    return lines.join("\n");
  }
  const lines = [m.model ? `## AI（${m.model}）` : "## AI"];
  if (m.toolCalls?.length) {
    lines.push(t("system:feedback.snapshot.toolCalls", { count: m.toolCalls.length }));
    for (const c of m.toolCalls) lines.push(`- ${c.name}${c.summary ? `: ${c.summary}` : ""}`);
  }
  if (m.text) lines.push(m.text);
  if (m.status === "error") lines.push(t("system:feedback.snapshot.error", { error: m.error ?? "" }));
  if (m.status === "stopped") lines.push(t("system:feedback.snapshot.stopped"));
  if (m.status === "interrupted") lines.push(t("system:feedback.snapshot.interrupted"));
  return lines.join("\n");
}

export function conversationSnapshot(messages: SnapshotMessage[]): { text: string; redacted: number; count: number } {
  const raw = messages.map(messageText).join("\n\n");
  const { text, redacted } = redactSecrets(raw);
  const clipped = text.length > SNAPSHOT_MAX ? `（较早的内容已省略）\n${text.slice(text.length - SNAPSHOT_MAX)}` : text;
  return { text: clipped, redacted, count: messages.length };
}

export interface FeedbackForm {
  kind: FeedbackKind;
  tags: string[];
  content: string;
  contact: string;
  rating?: "up" | "down";
  diagnostics: Partial<Diagnostics>;  // the items the user kept
  snapshot?: { text: string; count: number };
}

export function feedbackRequest(form: FeedbackForm): Record<string, unknown> {
  const d = form.diagnostics;
  const body: Record<string, unknown> = { product: "vek-agent", kind: form.kind, content: redactSecrets(form.content.trim()).text };
  if (form.contact.trim()) body.contact = form.contact.trim();
  if (d.appVersion) body.app_version = d.appVersion;
  if (d.platform) body.platform = d.platform;
  if (d.osVersion) body.os_version = d.osVersion;
  const lastError = [d.lastError, d.crashScene].filter(Boolean).join("\n\n");
  if (lastError) body.last_error = redactSecrets(lastError).text;
  if (form.snapshot) {
    body.context = form.snapshot.text;
    body.message_count = form.snapshot.count;
  }
  if (form.rating) body.rating = form.rating;
  if (form.kind === "bug" && form.tags.length) body.tags = form.tags.join(",");
  return body;
}

const IMAGE_FILE = /\.(png|jpe?g|gif|webp|bmp|svg|heic|tiff?)$/i;

// Images reach a question as file references to the stored attachment.
function imagesIn(text: string): number {
  return findReferences(text).filter((ref) => IMAGE_FILE.test(ref.path)).length;
}

// The conversation's messages as the snapshot reads them.
export function snapshotOfChat(messages: ChatMessage[]): SnapshotMessage[] {
  return messages.map((m) => ({
    key: m.key,
    role: m.role,
    text: m.content,
    images: m.role === "user" ? imagesIn(m.content) || undefined : undefined,
    model: m.model,
    toolCalls: m.process?.agentTools?.map((tool) => ({ name: tool.name })),
    status: m.stopped ? "stopped" : m.interrupted ? "interrupted" : m.status,
    error: m.error?.message,
  }));
}
