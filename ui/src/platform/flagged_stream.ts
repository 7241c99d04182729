// A response body pulled chunk by chunk from a native read command whose answer is the
// chunk followed by one flag byte: 0x00 more to come, a lone 0x01 the end.

export const MORE = 0;
export const END = 1;

export type FlaggedChunk = { done: true } | { done: false; chunk: Uint8Array };

export function splitFlagged(answer: ArrayBuffer | Uint8Array): FlaggedChunk {
  const bytes = answer instanceof Uint8Array ? answer : new Uint8Array(answer);
  if (bytes.length === 0 || bytes[bytes.length - 1] === END) return { done: true };
  return { done: false, chunk: bytes.subarray(0, bytes.length - 1) };
}

export interface FlaggedStreamHooks {
  read(): Promise<ArrayBuffer | Uint8Array>;
  // Called once when the body ends, fails or is cancelled.
  finish(how: "end" | "error" | "cancel"): void;
  // Maps a read failure to the error the stream reports.
  readError(err: unknown): unknown;
}

export function flaggedStream(hooks: FlaggedStreamHooks): ReadableStream<Uint8Array> {
  let finished = false;
  const finish = (how: "end" | "error" | "cancel") => {
    if (finished) return;
    finished = true;
    hooks.finish(how);
  };
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      // Reads are strictly sequential: the stream calls pull again only after this settles.
      for (;;) {
        let part: FlaggedChunk;
        try {
          part = splitFlagged(await hooks.read());
        } catch (err) {
          finish("error");
          controller.error(hooks.readError(err));
          return;
        }
        if (part.done) {
          finish("end");
          controller.close();
          return;
        }
        if (part.chunk.length > 0) {
          controller.enqueue(part.chunk.slice());
          return;
        }
      }
    },
    cancel() {
      finish("cancel");
    },
  });
}

// Response only accepts statuses 200-599; informational statuses are carried over by hand.
export function makeResponse(
  body: ReadableStream<Uint8Array> | null,
  status: number,
  statusText: string,
  headers: HeadersInit,
): Response {
  const inRange = status >= 200 && status <= 599;
  const response = new Response(body, { status: inRange ? status : 200, statusText, headers });
  if (!inRange) Object.defineProperty(response, "status", { value: status });
  return response;
}

export function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}
