// The two upload protocols of the attachment commands. Chunked ("v1"): chunks in order with
// `attachment_write_chunk`, the last one answers the stored path. Streamed ("v2"): chunks put
// at their offsets, 4 at a time, then `attachment_commit` with the SHA-256, which answers the
// path or the byte ranges still missing; at most 5 rounds.
import { t } from "../../i18n";
import { sha256Hex } from "../../platform/digest";
import { encodeBase64 } from "./base64";
import { COMMIT_ROUNDS, LOCAL_CHUNK_BYTES, PARALLEL_PUTS } from "./limits";

export type NativeCall = <T>(command: string, args: Record<string, unknown>, signal?: AbortSignal) => Promise<T>;

export interface UploadOptions {
  uploadId: string;
  filename: string;
  chunkBytes?: number;
  signal?: AbortSignal;
  // Bytes sent so far of the total.
  onProgress?: (done: number, total: number) => void;
}

export interface UploadResult {
  path: string;
  protocol: "v1" | "v2";
  rounds: number;
}

type Range = [number, number];

export function abortError(): Error {
  const err = new Error("The upload was cancelled");
  err.name = "AbortError";
  return err;
}

function checkAbort(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

export async function uploadChunked(call: NativeCall, bytes: Uint8Array, o: UploadOptions): Promise<UploadResult> {
  const size = o.chunkBytes ?? LOCAL_CHUNK_BYTES;
  let answer: unknown = null;
  let offset = 0;
  do {
    checkAbort(o.signal);
    const end = Math.min(bytes.length, offset + size);
    const isFinal = end >= bytes.length;
    const args = { uploadId: o.uploadId, filename: o.filename, offset, dataB64: encodeBase64(bytes.subarray(offset, end)), isFinal };
    answer = await call("attachment_write_chunk", args, o.signal);
    offset = end;
    o.onProgress?.(offset, bytes.length);
  } while (offset < bytes.length);
  if (typeof answer !== "string" || !answer) throw new Error(t("chat:attachments.noPath"));
  return { path: answer, protocol: "v1", rounds: 1 };
}

function chunksOf(ranges: Range[], size: number, total: number): Range[] {
  const out: Range[] = [];
  for (const [rawStart, rawEnd] of ranges) {
    const start = Math.max(0, Math.min(total, rawStart));
    const end = Math.max(start, Math.min(total, rawEnd));
    for (let at = start; at < end; at += size) out.push([at, Math.min(end, at + size)]);
  }
  return out;
}

function readMissing(value: unknown): Range[] | null {
  if (!Array.isArray(value)) return null;
  const ranges = value.filter(
    (r): r is Range => Array.isArray(r) && r.length === 2 && Number.isSafeInteger(r[0]) && Number.isSafeInteger(r[1]) && r[1] > r[0],
  );
  return ranges;
}

// Runs the tasks with at most `limit` at once; the first failure stops new ones and is thrown.
async function inPool<T>(items: T[], limit: number, task: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < items.length) {
      const item = items[next++];
      try {
        await task(item);
      } catch (err) {
        failed = true;
        throw err;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

export async function uploadStreamed(call: NativeCall, bytes: Uint8Array, o: UploadOptions): Promise<UploadResult> {
  const size = o.chunkBytes ?? LOCAL_CHUNK_BYTES;
  const total = bytes.length;
  const sha256 = await sha256Hex(bytes);
  const sent = new Set<number>();
  let done = 0;
  let pending: Range[] = [[0, total]];
  for (let round = 1; round <= COMMIT_ROUNDS; round++) {
    await inPool(chunksOf(pending, size, total), PARALLEL_PUTS, async ([start, end]) => {
      checkAbort(o.signal);
      await call("attachment_put", { uploadId: o.uploadId, offset: start, dataB64: encodeBase64(bytes.subarray(start, end)) }, o.signal);
      if (!sent.has(start)) {
        sent.add(start);
        done += end - start;
        o.onProgress?.(done, total);
      }
    });
    checkAbort(o.signal);
    const answer = await call<{ path?: unknown; missing?: unknown }>(
      "attachment_commit",
      { uploadId: o.uploadId, filename: o.filename, total, sha256 },
      o.signal,
    );
    if (typeof answer?.path === "string" && answer.path) return { path: answer.path, protocol: "v2", rounds: round };
    const missing = readMissing(answer?.missing);
    if (!missing || missing.length === 0) throw new Error(t("chat:attachments.noPath"));
    pending = missing;
  }
  throw new Error(t("chat:attachments.incomplete"));
}
