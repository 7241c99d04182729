// Message helpers shared by the wire styles: images a model cannot see become their labels,
// data URLs are split into type and data, and the system text is taken apart from the rest.
import type { ModelImage, ModelMessage } from "./types";

export const NO_VISION_SUFFIX = " (the current model does not support images)";
export const IMAGE_OMITTED = "[image omitted]";
export const TOOL_IMAGE_HEADING = (id: string) => `[Image returned by the previous tool call (${id})]`;

export function withoutImages(messages: ModelMessage[]): ModelMessage[] {
  return messages.map((m) => {
    if (!m.images?.length) return m;
    const labels = m.images.map((img) => (img.label || IMAGE_OMITTED) + NO_VISION_SUFFIX);
    const content = [m.content ?? "", ...labels].filter((s) => s !== "").join("\n");
    return { ...m, content, images: undefined };
  });
}

export interface DataUrl {
  mimeType: string;
  data: string;
}

export function parseDataUrl(url: string): DataUrl | undefined {
  const m = /^data:([^;,]+)(;base64)?,(.*)$/s.exec(url);
  return m && m[2] ? { mimeType: m[1].toLowerCase(), data: m[3] } : undefined;
}

export const CLAUDE_IMAGE_TYPES = new Set(["image/jpeg", "image/png", "image/gif", "image/webp"]);

const EXTENSION_TYPES: Record<string, string> = {
  jpg: "image/jpeg", jpeg: "image/jpeg", png: "image/png", gif: "image/gif", webp: "image/webp",
  heic: "image/heic", heif: "image/heif",
};

export function mimeTypeOfUrl(url: string): string {
  const ext = /\.([a-z0-9]+)(?:[?#].*)?$/i.exec(url)?.[1]?.toLowerCase();
  return (ext && EXTENSION_TYPES[ext]) || "image/png";
}

export function systemTexts(messages: ModelMessage[]): string[] {
  return messages.filter((m) => m.role === "system" && m.content).map((m) => m.content as string);
}

export function imagesOf(m: ModelMessage): ModelImage[] {
  return m.images ?? [];
}

export function parseArgs(text: string): unknown {
  try {
    const v = JSON.parse(text || "{}");
    return v && typeof v === "object" ? v : {};
  } catch {
    return {};
  }
}

// 32-bit FNV-1a over the UTF-8 bytes, in base 36.
export function fnv1a36(text: string): string {
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}

export function promptCacheKey(systemStatic: string, toolsJson: string): string {
  return "va-" + fnv1a36(systemStatic + "\u0000" + toolsJson);
}
