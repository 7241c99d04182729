// One attachment source to a stored path: a local path as it is, file bytes prepared (large
// photographs re-encoded) and uploaded with the streamed protocol where the page can hash, else
// the chunked one. An image this engine cannot decode is uploaded unchanged.
import { t } from "../../i18n";
import { sniffImageMime } from "../../util/image_bytes";
import { ATTACHMENT_LIMIT_BYTES, REENCODE_ABOVE_BYTES, sizeMessage, type SizeMessageForm } from "./limits";
import { abortError, uploadChunked, uploadStreamed, type NativeCall, type UploadResult } from "./protocols";
import type { ImageEncoder } from "./reencode";
import { storedFilename, uploadId } from "./stored_name";

// A file as the composer gets it from a picker, a paste or a drop (a browser File fits).
export interface ByteFile {
  name: string;
  type: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type AttachmentSource = { kind: "path"; path: string } | { kind: "bytes"; file: ByteFile };

export type UploadPhase = "queued" | "waiting" | "preparing" | "uploading";

export interface UploadDeps {
  call: NativeCall;
  // Attachments can be stored on this device at all.
  supported: boolean;
  // Paths can be picked and dropped here (the desktop host), which the size message suggests.
  pathsAvailable: boolean;
  encoder: ImageEncoder;
  // The page can compute SHA-256 (the streamed protocol needs it).
  canDigest?: boolean;
  now?: () => Date;
  random?: () => number;
}

export interface StoredUpload {
  path: string;
  // The bytes that were stored, for an image's preview.
  image?: Blob;
  result?: UploadResult;
}

export interface PreparedBytes {
  bytes: Uint8Array;
  mime: string;
  reencoded: boolean;
}

const REENCODE_TYPES = new Set(["image/png", "image/jpeg", "image/webp"]);
const ALWAYS_REENCODE = new Set(["image/heic", "image/heif"]);

function typeOf(file: ByteFile, bytes: Uint8Array): string {
  const declared = file.type.toLowerCase();
  if (declared) return declared;
  const sniffed = sniffImageMime(bytes);
  if (sniffed) return sniffed;
  const ext = file.name.toLowerCase().split(".").pop();
  return ext === "heic" || ext === "heif" ? `image/${ext}` : "";
}

// Re-encodes HEIC and HEIF always and PNG, JPEG and WebP above 512 KiB; the result is kept
// only when smaller (HEIC and HEIF whenever it exists). A failed re-encode keeps the source.
export async function prepareBytes(file: ByteFile, encoder: ImageEncoder): Promise<PreparedBytes> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const mime = typeOf(file, bytes);
  const always = ALWAYS_REENCODE.has(mime);
  if (!always && !(REENCODE_TYPES.has(mime) && bytes.length > REENCODE_ABOVE_BYTES)) return { bytes, mime, reencoded: false };
  let encoded: Blob;
  try {
    encoded = await encoder(new Blob([bytes], { type: mime }));
  } catch {
    return { bytes, mime, reencoded: false };
  }
  if (!always && encoded.size >= bytes.length) return { bytes, mime, reencoded: false };
  return { bytes: new Uint8Array(await encoded.arrayBuffer()), mime: "image/jpeg", reencoded: true };
}

export function sizeForm(deps: Pick<UploadDeps, "pathsAvailable">): SizeMessageForm {
  return deps.pathsAvailable ? "desktop" : "plain";
}

export async function uploadSource(
  source: AttachmentSource,
  deps: UploadDeps,
  onPhase: (phase: UploadPhase, done: number, total: number) => void,
  signal?: AbortSignal,
): Promise<StoredUpload> {
  if (source.kind === "path") return { path: source.path };
  const { file } = source;
  if (!deps.supported) throw new Error(t("chat:attachments.unsupported"));
  // Checked before a byte is read.
  if (file.size > ATTACHMENT_LIMIT_BYTES) throw new Error(sizeMessage(file.size, sizeForm(deps)));
  onPhase("preparing", 0, file.size);
  const prepared = await prepareBytes(file, deps.encoder);
  if (signal?.aborted) throw abortError();
  const filename = storedFilename({ name: file.name, mime: prepared.mime, reencoded: prepared.reencoded, now: deps.now?.(), random: deps.random });
  const total = prepared.bytes.length;
  onPhase("uploading", 0, total);
  const options = {
    uploadId: uploadId(Date.now(), deps.random),
    filename,
    signal,
    onProgress: (done: number) => onPhase("uploading", done, total),
  };
  const streamed = deps.canDigest ?? !!globalThis.crypto?.subtle;
  const result = streamed ? await uploadStreamed(deps.call, prepared.bytes, options) : await uploadChunked(deps.call, prepared.bytes, options);
  const isImage = prepared.mime.startsWith("image/");
  return isImage
    ? { path: result.path, result, image: new Blob([prepared.bytes as Uint8Array<ArrayBuffer>], { type: prepared.mime }) }
    : { path: result.path, result };
}
