// Conversation tags' colour tones: the palette, the tone a new tag gets from its name, and the
// classes each tone is drawn with.
import type { ConversationTag } from "../agent/repo/types";

export { TAG_NAME_MAX } from "../agent/repo/service";

export const TAG_TONES = ["brand", "search", "read", "think", "info", "ok", "warn", "neutral"] as const;
export type TagTone = (typeof TAG_TONES)[number];

// A new tag's tone: one of the first seven, by a 31-multiplier hash of its name.
export function defaultTagTone(name: string): TagTone {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = (Math.imul(hash, 31) + name.charCodeAt(i)) | 0;
  return TAG_TONES[Math.abs(hash) % 7];
}

export function toneOf(tag: Pick<ConversationTag, "color" | "name">): TagTone {
  return TAG_TONES.find((t) => t === tag.color) ?? "neutral";
}

export const TONE_DOT: Record<TagTone, string> = {
  brand: "bg-indigo-500",
  search: "bg-sky-500",
  read: "bg-teal-500",
  think: "bg-violet-500",
  info: "bg-blue-500",
  ok: "bg-emerald-500",
  warn: "bg-amber-500",
  neutral: "bg-zinc-400",
};
