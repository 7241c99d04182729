// Large photographs are re-encoded before upload: the longer edge scaled to at most 2048 px,
// painted on white, JPEG at 0.85. The work runs in a dedicated worker on an off-screen canvas;
// a worker that cannot start or fails once is given up for the session and the page does it.
import { JPEG_QUALITY, LONGEST_EDGE_PX } from "./limits";

export type ImageEncoder = (blob: Blob) => Promise<Blob>;

export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, LONGEST_EDGE_PX / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Decodes, scales and encodes on whatever canvas this context has; throws when the image
// cannot be decoded here (HEIC on most engines).
export async function encodeJpeg(blob: Blob): Promise<Blob> {
  const bitmap = await createImageBitmap(blob);
  try {
    const size = scaledSize(bitmap.width, bitmap.height);
    if (typeof OffscreenCanvas !== "undefined") {
      const canvas = new OffscreenCanvas(size.width, size.height);
      paint(canvas.getContext("2d"), bitmap, size);
      return await canvas.convertToBlob({ type: "image/jpeg", quality: JPEG_QUALITY });
    }
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    paint(canvas.getContext("2d"), bitmap, size);
    return await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("JPEG encoding failed"))), "image/jpeg", JPEG_QUALITY),
    );
  } finally {
    bitmap.close();
  }
}

type Context2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null;

function paint(ctx: Context2D, bitmap: ImageBitmap, size: { width: number; height: number }): void {
  if (!ctx) throw new Error("No 2D canvas here");
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, size.width, size.height);
  ctx.drawImage(bitmap, 0, 0, size.width, size.height);
}

interface WorkerReply {
  id: number;
  blob?: Blob;
  error?: string;
}

let worker: Worker | null = null;
let workerDisabled = false;
let nextId = 1;
const waiting = new Map<number, { resolve: (b: Blob) => void; reject: (e: Error) => void }>();

function startWorker(): Worker | null {
  if (workerDisabled || typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined") return null;
  if (worker) return worker;
  try {
    worker = new Worker(new URL("./reencode_worker.ts", import.meta.url), { type: "module" });
  } catch {
    workerDisabled = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<WorkerReply>) => {
    const w = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    if (!w) return;
    if (e.data.blob) w.resolve(e.data.blob);
    else w.reject(new Error(e.data.error ?? "re-encoding failed"));
  };
  worker.onerror = () => giveUpWorker(new Error("the image worker stopped"));
  return worker;
}

function giveUpWorker(reason: Error): void {
  workerDisabled = true;
  worker?.terminate();
  worker = null;
  for (const w of waiting.values()) w.reject(reason);
  waiting.clear();
}

// The worker when it runs, else the page; a worker failure moves this and later images to the page.
export const reencodeImage: ImageEncoder = async (blob) => {
  const w = startWorker();
  if (!w) return encodeJpeg(blob);
  try {
    return await new Promise<Blob>((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      w.postMessage({ id, blob });
    });
  } catch {
    giveUpWorker(new Error("the image worker failed"));
    return encodeJpeg(blob);
  }
};
