// The streaming model relay: a fetch-compatible function that carries a request through the
// native relay (model_fetch_start with the raw body and the "x-va-fetch" descriptor, then
// model_fetch_read until the end flag). Every abort or early stop releases the native entry.
import { nextId } from "./ids";
import { abortError, flaggedStream, makeResponse } from "./flagged_stream";
import type { FetchFn, InvokeFn } from "./types";

const BODYLESS_STATUSES = new Set([101, 103, 204, 205, 304]);

export interface FetchMeta {
  id: string;
  url: string;
  method: string;
  headers: Array<[string, string]>;
  gateway?: string;
  auth?: string;
}

// The descriptor travels in a header: every character from U+007F to U+FFFF as \uXXXX.
export function encodeFetchMeta(meta: FetchMeta): string {
  return JSON.stringify(meta).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

interface StartAnswer {
  status: number;
  statusText: string;
  headers: Array<[string, string]> | Record<string, string>;
}

export function createModelFetch(invoke: InvokeFn): FetchFn {
  return async (input, init) => {
    const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
    if (signal?.aborted) throw abortError();
    const request = new Request(input, init);
    const body = new Uint8Array(await request.arrayBuffer());
    const meta: FetchMeta = { id: nextId("mf-"), url: request.url, method: request.method, headers: [] };
    request.headers.forEach((value, name) => {
      if (name === "x-va-gateway") meta.gateway = value;
      else if (name === "x-va-gateway-auth") meta.auth = value;
      else meta.headers.push([name, value]);
    });
    const id = meta.id;
    const cancel = () => {
      invoke("model_fetch_cancel", { id }).catch(() => {});
    };
    const onAbort = () => cancel();
    signal?.addEventListener("abort", onAbort, { once: true });
    const release = () => signal?.removeEventListener("abort", onAbort);

    let head: StartAnswer;
    try {
      head = await invoke<StartAnswer>("model_fetch_start", body, { headers: { "x-va-fetch": encodeFetchMeta(meta) } });
    } catch (err) {
      release();
      throw signal?.aborted ? abortError() : err;
    }
    if (BODYLESS_STATUSES.has(head.status)) {
      release();
      cancel();
      return makeResponse(null, head.status, head.statusText, head.headers);
    }
    const stream = flaggedStream({
      read: () => invoke<ArrayBuffer>("model_fetch_read", { id }),
      finish: (how) => {
        release();
        if (how === "cancel") cancel();
      },
      readError: (err) => (signal?.aborted ? abortError() : err),
    });
    return makeResponse(stream, head.status, head.statusText, head.headers);
  };
}
