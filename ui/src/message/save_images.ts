// Saves the images of an answer into the workspace folder "images": each is fetched (data,
// local or remote address), its type detected from its bytes, and written under a name made
// of the message time and, when there are several, its position.
import { nativeCommand } from "../platform/native";
import { base64ToBytes, extensionForMime, sniffImageMime } from "../util/image_bytes";

export const IMAGES_FOLDER = "images";

export interface SaveImagesDeps {
  fetchRemote(url: string): Promise<Uint8Array>;
  readLocal(path: string): Promise<Uint8Array>;
  writeBytes(path: string, bytes: Uint8Array, roots: string[]): Promise<void>;
}

export type SaveImagesResult = { ok: true; count: number; lastPath: string } | { ok: false; reason: string };

const asBytes = (v: ArrayBuffer | Uint8Array) => (v instanceof Uint8Array ? v : new Uint8Array(v));

export const nativeSaveDeps: SaveImagesDeps = {
  fetchRemote: async (url) => asBytes(await nativeCommand("web_fetch_image", { url })),
  readLocal: async (path) => asBytes(await nativeCommand("workspace_read_bytes", { path })),
  writeBytes: async (path, bytes, roots) => {
    await nativeCommand("workspace_write_bytes", { path, contents: [...bytes], roots });
  },
};

async function imageBytes(src: string, deps: SaveImagesDeps): Promise<Uint8Array> {
  const data = /^data:[^;,]*;base64,(.*)$/is.exec(src);
  if (data) return base64ToBytes(data[1]!.replace(/\s+/g, ""));
  if (/^https?:\/\//i.test(src)) return deps.fetchRemote(src);
  return deps.readLocal(src.replace(/^file:\/\//i, ""));
}

export function imageFileName(messageTime: number, position: number, total: number, extension: string): string {
  return `image-${messageTime}${total > 1 ? `-${position + 1}` : ""}.${extension}`;
}

export async function saveMessageImages(
  images: readonly string[],
  messageTime: number,
  workspaceRoot: string | null,
  deps: SaveImagesDeps = nativeSaveDeps,
): Promise<SaveImagesResult> {
  if (!workspaceRoot) return { ok: false, reason: "no-workspace" };
  const root = workspaceRoot.replace(/\/+$/, "");
  let lastPath = "";
  let count = 0;
  for (const [i, src] of images.entries()) {
    const bytes = await imageBytes(src, deps);
    const mime = sniffImageMime(bytes);
    const extension = mime ? extensionForMime(mime) : null;
    if (!extension) throw new Error(`Not a recognizable image (${bytes.length} bytes)`);
    lastPath = `${root}/${IMAGES_FOLDER}/${imageFileName(messageTime, i, images.length, extension)}`;
    await deps.writeBytes(lastPath, bytes, [root]);
    count++;
  }
  return { ok: true, count, lastPath };
}

// The image addresses of an answer's Markdown text, in order, without repeats.
export function imagesOfAnswer(text: string): string[] {
  const seen = new Set<string>();
  for (const m of text.matchAll(/!\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)) seen.add(m[1]!);
  return [...seen];
}
