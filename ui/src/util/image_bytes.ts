// Image bytes for attachments, shares and tools: base64 in both directions, the image type
// from the first bytes, the file extension of a type, PNG and JPEG dimensions, and image
// download through the native core.
import { isNativeHost } from "../platform/bridge";
import { nativeCommand } from "../platform/native";

export type ImageMime = "image/png" | "image/jpeg" | "image/gif" | "image/webp";

// String.fromCharCode takes its bytes as arguments; slices keep that below engine limits.
export const BASE64_SLICE_BYTES = 32768;
const SNIFF_MIN_BYTES = 12;

export function base64ToBytes(text: string): Uint8Array {
  const body = text.replace(/^\s*data:[^,]*,/i, "").replace(/\s+/g, "");
  const binary = atob(body);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += BASE64_SLICE_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE_BYTES));
  }
  return btoa(binary);
}

function startsWith(bytes: Uint8Array, at: number, expected: ArrayLike<number> | string): boolean {
  const codes = typeof expected === "string" ? Array.from(expected, (c) => c.charCodeAt(0)) : Array.from(expected);
  return codes.every((c, i) => bytes[at + i] === c);
}

export function sniffImageMime(bytes: Uint8Array): ImageMime | null {
  if (bytes.length < SNIFF_MIN_BYTES) return null;
  if (startsWith(bytes, 0, [137, 80, 78, 71])) return "image/png";
  if (startsWith(bytes, 0, [255, 216, 255])) return "image/jpeg";
  if (startsWith(bytes, 0, "GIF8")) return "image/gif";
  if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return "image/webp";
  return null;
}

const EXTENSIONS: Record<ImageMime, string> = { "image/png": "png", "image/jpeg": "jpg", "image/webp": "webp", "image/gif": "gif" };

export function extensionForMime(mime: string): string | null {
  return EXTENSIONS[mime as ImageMime] ?? null;
}

export interface ImageSize {
  width: number;
  height: number;
}

const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

function pngSize(b: Uint8Array): ImageSize | null {
  if (b.length < 24) return null;
  return { width: u32(b, 16), height: u32(b, 20) };
}

// Start-of-frame markers carry the size; C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic conditioning) share the range but are not frames.
function isStartOfFrame(marker: number): boolean {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

// Markers without a length field: TEM, restart markers, start and end of image.
function isStandalone(marker: number): boolean {
  return marker === 0x01 || (marker >= 0xd0 && marker <= 0xd9);
}

function jpegSize(b: Uint8Array): ImageSize | null {
  let i = 2;
  while (i + 1 < b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker === 0xff) {
      i++;
      continue;
    }
    if (isStartOfFrame(marker)) {
      if (i + 9 > b.length) return null;
      return { height: u16(b, i + 5), width: u16(b, i + 7) };
    }
    if (marker === 0xda || marker === 0xd9) return null;
    if (isStandalone(marker)) {
      i += 2;
      continue;
    }
    if (i + 3 >= b.length) return null;
    i += 2 + u16(b, i + 2);
  }
  return null;
}

export function imageDimensions(bytes: Uint8Array): ImageSize | null {
  const mime = sniffImageMime(bytes);
  if (mime === "image/png") return pngSize(bytes);
  if (mime === "image/jpeg") return jpegSize(bytes);
  return null;
}

export const IMAGE_DOWNLOAD_DESKTOP_ONLY = "Image download is only available on desktop";

export interface DownloadedImage {
  bytes: Uint8Array;
  mime: ImageMime;
}

export type FetchImageFn = (url: string) => Promise<ArrayBuffer | Uint8Array>;

const fetchThroughCore: FetchImageFn = (url) => nativeCommand("web_fetch_image", { url });

export async function downloadImage(
  url: string,
  fetchImage: FetchImageFn | null = isNativeHost() ? fetchThroughCore : null,
): Promise<DownloadedImage> {
  if (!fetchImage) throw new Error(IMAGE_DOWNLOAD_DESKTOP_ONLY);
  const answer = await fetchImage(url);
  const bytes = answer instanceof Uint8Array ? answer : new Uint8Array(answer);
  const mime = sniffImageMime(bytes);
  if (!mime) throw new Error(`Downloaded data is not a recognizable image format (${bytes.length} bytes)`);
  return { bytes, mime };
}
