// The highlighting worker: tokenizes one code block per message, off the page thread.
import { tokenizeLines } from "./highlight";

self.onmessage = async (e: MessageEvent<{ id: number; code: string; language: string }>) => {
  const lines = await tokenizeLines(e.data.code, e.data.language);
  self.postMessage({ id: e.data.id, lines });
};
