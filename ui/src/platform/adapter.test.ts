import { describe, expect, it } from "vitest";
import { createNativeAdapter, createWebAdapter } from "./adapter";
import { deliverEvents } from "./bridge";
import { splitFlagged } from "./flagged_stream";
import { buildClientConfig } from "./http";
import { nextId } from "./ids";
import { encodeFetchMeta } from "./model_fetch";
import { callCancellable, isLocalCall, setCallOverride, type CallFn } from "./native_call";
import type { InvokeFn } from "./types";

type Sent = { command: string; args: unknown; headers?: Record<string, string> };

// A scripted host: answers by command name and records what was sent.
function scriptedHost(answers: Record<string, (args: any) => unknown>) {
  const sent: Sent[] = [];
  const invoke = (async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
    sent.push({ command, args, headers: options?.headers });
    const answer = answers[command];
    if (!answer) throw new Error(`Command ${command} not found`);
    return answer(args);
  }) as InvokeFn;
  return { sent, invoke };
}

const bytes = (...b: number[]) => new Uint8Array(b).buffer;

describe("identifiers", () => {
  it("count per prefix after the base-36 time", () => {
    const a = nextId("ck-", 36 ** 3);
    const b = nextId("ck-", 36 ** 3);
    expect(a).toMatch(/^ck-1000-\d+$/);
    expect(Number(b.split("-")[2])).toBe(Number(a.split("-")[2]) + 1);
  });
});

describe("relay descriptor escaping", () => {
  it.each([
    ["é", "\\u00e9"],
    ["\u007f", "\\u007f"],
    ["中", "\\u4e2d"],
    ["~", "~"],
  ])("writes %j as %s", (value, escaped) => {
    const text = encodeFetchMeta({ id: "mf-1", url: "u", method: "GET", headers: [["x-a", value]] });
    expect(text).toContain(`["x-a","${escaped}"]`);
    expect(JSON.parse(text).headers[0][1]).toBe(value);
    expect(/^[\x00-\x7e]*$/.test(text)).toBe(true);
  });
});

describe("flagged chunks", () => {
  it.each([
    [[1], { done: true }],
    [[65, 66, 0], { done: false, chunk: [65, 66] }],
    [[0], { done: false, chunk: [] }],
  ])("%j", (input, expected) => {
    const part = splitFlagged(new Uint8Array(input));
    expect(part.done ? { done: true } : { done: false, chunk: Array.from(part.chunk) }).toEqual(expected);
  });
});

describe("model relay", () => {
  it("sends the raw body with the descriptor and streams until the end flag", async () => {
    const reads = [bytes(104, 105, 0), bytes(0), bytes(33, 0), bytes(1)];
    const host = scriptedHost({
      model_fetch_start: () => ({ status: 200, statusText: "OK", headers: [["content-type", "text/event-stream"]] }),
      model_fetch_read: () => reads.shift(),
      model_fetch_cancel: () => null,
    });
    const fetch = createNativeAdapter(host.invoke).http.modelFetch!;
    const res = await fetch("https://api.example.test/v1/chat", {
      method: "POST",
      body: "{\"q\":1}",
      headers: { "x-va-gateway": "gw1", "x-va-gateway-auth": "x-api-key", "x-trace": "t" },
    });
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("text/event-stream");
    expect(await res.text()).toBe("hi!");
    const start = host.sent[0];
    expect(new TextDecoder().decode(start.args as Uint8Array)).toBe("{\"q\":1}");
    const meta = JSON.parse(start.headers!["x-va-fetch"]);
    expect(meta).toMatchObject({ url: "https://api.example.test/v1/chat", method: "POST", gateway: "gw1", auth: "x-api-key" });
    expect(meta.id).toMatch(/^mf-/);
    expect(meta.headers).toContainEqual(["x-trace", "t"]);
    expect(meta.headers.map((h: string[]) => h[0])).not.toContain("x-va-gateway");
    expect(host.sent.filter((s) => s.command === "model_fetch_cancel")).toHaveLength(0);
  });

  it("answers 204 without a body and frees the native entry once", async () => {
    const host = scriptedHost({
      model_fetch_start: () => ({ status: 204, statusText: "No Content", headers: [] }),
      model_fetch_cancel: () => null,
    });
    const res = await createNativeAdapter(host.invoke).http.modelFetch!("https://h.test/x");
    expect(res.status).toBe(204);
    expect(res.body).toBeNull();
    expect(host.sent.map((s) => s.command)).toEqual(["model_fetch_start", "model_fetch_cancel"]);
  });

  it("a single end byte gives an empty body", async () => {
    const host = scriptedHost({
      model_fetch_start: () => ({ status: 200, statusText: "OK", headers: {} }),
      model_fetch_read: () => bytes(1),
    });
    const res = await createNativeAdapter(host.invoke).http.modelFetch!("https://h.test/x");
    expect(await res.text()).toBe("");
  });

  it("fails at once with AbortError when already aborted", async () => {
    const host = scriptedHost({});
    const c = new AbortController();
    c.abort();
    await expect(createNativeAdapter(host.invoke).http.modelFetch!("https://h.test/x", { signal: c.signal })).rejects.toMatchObject({
      name: "AbortError",
      message: "Aborted",
    });
    expect(host.sent).toHaveLength(0);
  });

  it("an abort during the read cancels the entry and errors the stream with AbortError", async () => {
    const c = new AbortController();
    const host = scriptedHost({
      model_fetch_start: () => ({ status: 200, statusText: "OK", headers: {} }),
      model_fetch_read: () => {
        c.abort();
        throw new Error("Request cancelled");
      },
      model_fetch_cancel: () => null,
    });
    const res = await createNativeAdapter(host.invoke).http.modelFetch!("https://h.test/x", { signal: c.signal });
    await expect(res.text()).rejects.toMatchObject({ name: "AbortError" });
    expect(host.sent.filter((s) => s.command === "model_fetch_cancel")).toHaveLength(1);
  });

  it("cancelling the body stream sends the cancel", async () => {
    const host = scriptedHost({
      model_fetch_start: () => ({ status: 200, statusText: "OK", headers: {} }),
      model_fetch_read: () => bytes(7, 0),
      model_fetch_cancel: () => null,
    });
    const res = await createNativeAdapter(host.invoke).http.modelFetch!("https://h.test/x");
    const reader = res.body!.getReader();
    await reader.read();
    await reader.cancel();
    expect(host.sent.filter((s) => s.command === "model_fetch_cancel")).toHaveLength(1);
  });
});

describe("cancellable native call", () => {
  function recorder(answer: (command: string) => Promise<unknown>) {
    const calls: Array<[string, any]> = [];
    const fn: CallFn = ((command: string, args: any) => {
      calls.push([command, args]);
      return answer(command);
    }) as CallFn;
    return { calls, fn };
  }

  it("an already aborted signal makes no call", async () => {
    const r = recorder(() => Promise.resolve(1));
    setCallOverride(r.fn);
    const c = new AbortController();
    c.abort(new Error("stop"));
    await expect(callCancellable("workspace_grep", {}, { signal: c.signal })).rejects.toThrow("stop");
    expect(r.calls).toEqual([]);
    setCallOverride(null);
  });

  it("adds a cancel id and sends native_cancel with it on abort, rejecting with the reason", async () => {
    let finish!: (v: unknown) => void;
    const r = recorder((command) => (command === "native_cancel" ? Promise.resolve(null) : new Promise((res) => (finish = res))));
    setCallOverride(r.fn);
    expect(isLocalCall()).toBe(false);
    const c = new AbortController();
    const pending = callCancellable("workspace_glob", { root: "/w" }, { signal: c.signal });
    c.abort(new Error("user stop"));
    finish({ files: [] });
    await expect(pending).rejects.toThrow("user stop");
    const [[cmd, args], [cancelCmd, cancelArgs]] = r.calls;
    expect(cmd).toBe("workspace_glob");
    expect(args.cancelId).toMatch(/^nc-[0-9a-z]+-\d+$/);
    expect([cancelCmd, cancelArgs]).toEqual(["native_cancel", { id: args.cancelId }]);
    setCallOverride(null);
    expect(isLocalCall()).toBe(true);
  });

  it("without a signal is a plain call", async () => {
    const r = recorder(() => Promise.resolve("ok"));
    setCallOverride(r.fn);
    await expect(callCancellable("machine_info", { workspace: "/w" })).resolves.toBe("ok");
    expect(r.calls).toEqual([["machine_info", { workspace: "/w" }]]);
    setCallOverride(null);
  });
});

describe("key-value documents", () => {
  it("maps the plugin's answers and hears only its own document's changes", async () => {
    const host = scriptedHost({
      "plugin:store|load": (a) => (a.path === "ui.json" ? 1 : 2),
      "plugin:store|get": (a) => (a.key === "present" ? [0, true] : [null, false]),
    });
    const adapter = createNativeAdapter(host.invoke);
    const doc = await adapter.kv.load("ui.json", { autoSave: false });
    expect(host.sent[0].args).toEqual({ path: "ui.json", options: { autoSave: false } });
    expect(await doc.get("present")).toBe(0);
    expect(await doc.get("absent")).toBeUndefined();
    const heard: unknown[] = [];
    const stop = await doc.onKeyChange("k", (v) => heard.push(v));
    deliverEvents([
      { event: "store://change", payload: { resourceId: 2, key: "k", exists: true, value: "other doc" } },
      { event: "store://change", payload: { resourceId: 1, key: "j", exists: true, value: "other key" } },
      { event: "store://change", payload: { resourceId: 1, key: "k", exists: true, value: "mine" } },
      { event: "store://change", payload: { resourceId: 1, key: "k", exists: false, value: null } },
    ]);
    stop();
    expect(heard).toEqual(["mine", undefined]);
  });
});

describe("database", () => {
  it("batches through sql_batch with the loaded path", async () => {
    const host = scriptedHost({
      "plugin:sql|load": () => "sqlite:vek-agent.db",
      "plugin:sql|execute": () => [3, 9],
      sql_batch: () => [{ n: 1 }],
    });
    const db = await createNativeAdapter(host.invoke).sql.load("sqlite:vek-agent.db");
    expect(await db.execute("DELETE FROM t")).toEqual({ rowsAffected: 3, lastInsertId: 9 });
    const stmts = [{ query: "INSERT INTO t VALUES ($1)", values: [1] }];
    expect(await db.batch(stmts)).toEqual([{ n: 1 }]);
    expect(host.sent[2]).toMatchObject({ command: "sql_batch", args: { db: "sqlite:vek-agent.db", statements: stmts, select: null } });
  });
});

describe("HTTP plugin requests", () => {
  it.each([
    [null, undefined],
    ["http://proxy.test:3128", { all: { url: "http://proxy.test:3128", noProxy: "localhost,127.0.0.1,::1" } }],
  ])("proxy %s", async (proxy, expected) => {
    const config = await buildClientConfig(
      new Request("http://127.0.0.1:7001/api/x", { method: "POST", body: "ab", headers: { "X-Lang": "en-US" } }),
      proxy,
    );
    expect(config.proxy).toEqual(expected);
    expect(config.data).toEqual([97, 98]);
    expect(config.headers).toContainEqual(["x-lang", "en-US"]);
  });

  it("streams the plugin's body", async () => {
    const reads = [bytes(123, 125, 0), bytes(1)];
    const host = scriptedHost({
      "plugin:http|fetch": () => 5,
      "plugin:http|fetch_send": () => ({ status: 200, statusText: "OK", url: "http://127.0.0.1:7001/api/x", headers: [], rid: 5 }),
      "plugin:http|fetch_read_body": () => reads.shift(),
    });
    const res = await createNativeAdapter(host.invoke).http.fetch("http://127.0.0.1:7001/api/x");
    expect(await res.json()).toEqual({});
  });
});

describe("web form", () => {
  it("refuses native work with a clear message and listens without failing", async () => {
    const web = createWebAdapter();
    await expect(web.native("machine_info")).rejects.toThrow(
      "No native host in this environment; cannot run native command machine_info",
    );
    await expect(web.kv.load("ui.json")).rejects.toThrow("cannot open document ui.json");
    await expect(web.sql.load("sqlite:x.db")).rejects.toThrow("cannot open database sqlite:x.db");
    await expect(web.appInfo.version()).rejects.toThrow("cannot read the app version");
    const stop = await web.events.listen("deep-link", () => {});
    stop();
  });
});
