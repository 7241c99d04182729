// What kind of model a catalogue entry is (chat, image, video, audio or other), first by
// the backend's function tags, then by well-known name patterns. Only chat models run the
// agent's tool loop; chat and image models may be used in conversations.
import { t } from "../../i18n";
import type { CatalogueEntry } from "./types";

export type ModelKind = "chat" | "image" | "video" | "audio" | "other";

const TAG_VIDEO = "视频";
const TAGS_AUDIO = ["音乐", "语音对话", "语音"];
const TAG_DRAWING = "绘图";
const TAG_VISION = "识图";

// A name segment starts at the beginning or after one of these separators.
const SEG = "(?:^|[-_/.:\\s])";

const OTHER_PATTERNS = [
  /embed/, /rerank/, /moderation/, /^avatar$/, /^batch[-_]/, /ocr/, /classif/,
  new RegExp(`${SEG}(?:bge|m3e)(?:$|[-_/.:\\s])`),
];
const VIDEO_PATTERNS = [
  new RegExp(`${SEG}(?:sora|veo|kling|runway|pika|vidu|hailuo|wan|seedance|minimax-h\\d)`),
  /video/,
];
const AUDIO_PATTERNS = [
  /tts/, /whisper/, /[-_]audio|audio[-_]/, /voice/, /speech/, /^suno/, /music/, /realtime/, /asr/,
];
const IMAGE_PATTERNS = [
  /[-_]image|image[-_]|^image/, /dall-?e/, /midjourney/, /^mj[-_]/, /flux/, /stable-?diffusion/, /^sd\d/,
  /seedream/, /ideogram/, /recraft/, /nano-banana/, /kolors/, /cogview/,
];

const BY_NAME: Array<[Exclude<ModelKind, "chat">, RegExp[]]> = [
  ["other", OTHER_PATTERNS],
  ["video", VIDEO_PATTERNS],
  ["audio", AUDIO_PATTERNS],
  ["image", IMAGE_PATTERNS],
];

export function functionTags(func: CatalogueEntry["func"]): string[] {
  if (Array.isArray(func)) return func.filter((tag): tag is string => typeof tag === "string").map((tag) => tag.trim());
  if (typeof func === "string") return func.split(/[,，\s]+/).filter(Boolean);
  return [];
}

function kindByTags(tags: string[]): ModelKind | null {
  if (tags.includes(TAG_VIDEO)) return "video";
  if (TAGS_AUDIO.some((tag) => tags.includes(tag))) return "audio";
  if (tags.includes(TAG_DRAWING) && !tags.includes(TAG_VISION)) return "image";
  return null;
}

function kindByName(model: string): ModelKind {
  const name = model.toLowerCase();
  for (const [kind, patterns] of BY_NAME) if (patterns.some((p) => p.test(name))) return kind;
  return "chat";
}

export function modelKind(entry: Pick<CatalogueEntry, "model" | "func">): ModelKind {
  return kindByTags(functionTags(entry.func)) ?? kindByName(entry.model ?? "");
}

export function usableInChat(kind: ModelKind): boolean {
  return kind === "chat" || kind === "image";
}

// The text a turn shows when the chosen model cannot run the tool loop; null for chat models.
export function toolLoopBlockedText(entry: Pick<CatalogueEntry, "model" | "func">): string | null {
  const kind = modelKind(entry);
  if (kind === "chat") return null;
  return t(`system:modelKind.toolLoopBlocked.${kind}`, { model: entry.model });
}
