// The body reader on bodies cut at every byte: characters split across chunks arrive whole,
// events split anywhere (also between CR and LF) arrive once, and a reader stopped early
// cancels the body.
import { describe, expect, it } from "vitest";
import { readEvents } from "./stream";
import { TransportError } from "./errors";

function chunked(bytes: Uint8Array, size: number, onCancel?: () => void): ReadableStream<Uint8Array> {
  let offset = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (offset >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(offset, offset + size));
      offset += size;
    },
    cancel: onCancel,
  });
}

const hooks = { idleMs: 0, idleError: () => new TransportError("stream", "idle") };

describe("readEvents", () => {
  const text = 'data: {"t":"é你🎉"}\r\n\r\nevent: named\ndata: two\ndata: lines\n\ndata: [DONE]\n\n';
  const bytes = new TextEncoder().encode(text);

  it.each([1, 2, 3, 5, 7, bytes.length])("pieces of %i bytes give the same events", async (size) => {
    const seen: Array<[string, string | undefined]> = [];
    await readEvents(chunked(bytes, size), (data, event) => void seen.push([data, event]), hooks);
    expect(seen).toEqual([
      ['{"t":"é你🎉"}', undefined],
      ["two\nlines", "named"],
      ["[DONE]", undefined],
    ]);
  });

  it("stops and cancels the body when the sink ends the stream", async () => {
    let cancelled = false;
    const seen: string[] = [];
    const body = new TextEncoder().encode("data: a\n\ndata: end\n\n" + "data: never\n\n".repeat(100));
    const sink = (data: string) => {
      seen.push(data);
      return data === "end" ? "end" : undefined;
    };
    await readEvents(chunked(body, 8, () => (cancelled = true)), sink, hooks);
    expect(seen).toEqual(["a", "end"]);
    expect(cancelled).toBe(true);
  });

  it("refuses a body over the byte bound", async () => {
    const body = new TextEncoder().encode("data: x\n\n".repeat(100));
    await expect(readEvents(chunked(body, 64), () => {}, { ...hooks, maxBytes: 500 })).rejects.toThrow("the answer is larger than 500 bytes");
  });
});
