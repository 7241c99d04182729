// The image worker: re-encodes one image per message on an off-screen canvas.
import { encodeJpeg } from "./reencode";

self.onmessage = async (e: MessageEvent<{ id: number; blob: Blob }>) => {
  try {
    const blob = await encodeJpeg(e.data.blob);
    self.postMessage({ id: e.data.id, blob });
  } catch (err) {
    self.postMessage({ id: e.data.id, error: err instanceof Error ? err.message : String(err) });
  }
};
