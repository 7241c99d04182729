// HTTP through the shell's HTTP plugin (the only way to remote HTTP origins under the page's
// policy): fetch registers the request, fetch_send waits for the head, fetch_read_body
// streams the body. A proxy, when set, is passed explicitly with its no-proxy list.
import { abortError, flaggedStream, makeResponse } from "./flagged_stream";
import type { FetchFn, InvokeFn } from "./types";

export const NO_PROXY = "localhost,127.0.0.1,::1";

export interface HttpClientConfig {
  method: string;
  url: string;
  headers: Array<[string, string]>;
  data: number[] | null;
  proxy?: { all: { url: string; noProxy: string } };
}

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
}

export async function buildClientConfig(request: Request, proxy: string | null): Promise<HttpClientConfig> {
  const headers: Array<[string, string]> = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const buffer = request.method === "GET" || request.method === "HEAD" ? null : await request.arrayBuffer();
  const config: HttpClientConfig = {
    method: request.method,
    url: request.url,
    headers,
    data: buffer && buffer.byteLength > 0 ? Array.from(new Uint8Array(buffer)) : null,
  };
  if (proxy) config.proxy = { all: { url: proxy, noProxy: NO_PROXY } };
  return config;
}

export function createPluginHttp(invoke: InvokeFn): { fetch: FetchFn; setProxy: (url: string | null | undefined) => void } {
  let proxy: string | null = null;
  const fetch: FetchFn = async (input, init) => {
    const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
    if (signal?.aborted) throw abortError();
    const request = new Request(input, init);
    const clientConfig = await buildClientConfig(request, proxy);
    const rid = await invoke<number>("plugin:http|fetch", { clientConfig });
    const onAbort = () => {
      invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    const release = () => signal?.removeEventListener("abort", onAbort);
    let head: SendAnswer;
    try {
      head = await invoke<SendAnswer>("plugin:http|fetch_send", { rid });
    } catch (err) {
      release();
      throw signal?.aborted ? abortError() : err;
    }
    const bodyless = request.method === "HEAD" || [101, 103, 204, 205, 304].includes(head.status);
    if (bodyless) {
      release();
      invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {});
      return makeResponse(null, head.status, head.statusText, head.headers);
    }
    const stream = flaggedStream({
      read: () => invoke<ArrayBuffer>("plugin:http|fetch_read_body", { rid: head.rid }),
      finish: (how) => {
        release();
        if (how === "cancel") invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {});
      },
      readError: (err) => (signal?.aborted ? abortError() : err),
    });
    const response = makeResponse(stream, head.status, head.statusText, head.headers);
    Object.defineProperty(response, "url", { value: head.url });
    return response;
  };
  return {
    fetch,
    setProxy: (url) => {
      proxy = url?.trim() ? url.trim() : null;
    },
  };
}
