// Exporting a conversation into its workspace: `exports/<name>.md` or `.json`, the name being
// the title with every character other than a letter, a digit, "_" or "-" turned into "-" and
// cut to 40 characters.
import type { ChatMessage } from "../agent/chat/types";

export type ExportFormat = "md" | "json";
export const EXPORT_NAME_MAX = 40;
export const EXPORTS_FOLDER = "exports";

export function exportFileName(title: string, format: ExportFormat): string {
  const name = Array.from(title.trim().replace(/[^\p{L}\p{N}_-]/gu, "-")).slice(0, EXPORT_NAME_MAX).join("");
  return `${name || "conversation"}.${format}`;
}

export function exportPath(root: string, title: string, format: ExportFormat): string {
  return `${root.replace(/\/+$/, "")}/${EXPORTS_FOLDER}/${exportFileName(title, format)}`;
}

export interface ExportedConversation {
  id: string;
  title: string;
  messages: readonly ChatMessage[];
}

export function conversationMarkdown({ title, messages }: ExportedConversation, labels: { user: string; assistant: string }): string {
  const parts = [`# ${title.trim() || "conversation"}`];
  for (const m of messages) {
    const text = m.content.trim();
    if (!text) continue;
    parts.push(`## ${m.role === "user" ? labels.user : labels.assistant}`, text);
  }
  return parts.join("\n\n") + "\n";
}

export function conversationJson({ id, title, messages }: ExportedConversation, exportedAt: number): string {
  const rows = messages.map((m) => ({ role: m.role, content: m.content, timestamp: m.timestamp, ...(m.model ? { model: m.model } : {}) }));
  return JSON.stringify({ id, title, exportedAt, messages: rows }, null, 2) + "\n";
}
