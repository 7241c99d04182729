// The backend's two turn channels: the server-side agent and the plain chat completion (after
// an optional web search), read as server-sent events into the same draft the local loop
// writes. Model text stays data: it only ever lands in the draft's content string.
import { searchBlock } from "../loop/messages";
import { createParser } from "eventsource-parser";
import { t } from "../../i18n";
import { toolMarker, withParagraph } from "../loop/markers";
import type { TurnDraft } from "../loop/types";
import type { Source } from "../pipeline";
import { turnErrorText } from "./turn_errors";

export const AGENT_EVENTS = ["meta", "step", "thinking", "text", "tool_call", "tool_result", "agent_summary", "usage", "error", "agent_unsupported", "done"] as const;
export type ServerEventName = (typeof AGENT_EVENTS)[number] | "unknown";

export interface ServerEvent {
  event: ServerEventName;
  data: Record<string, unknown>;
}

// Reads the body's events one by one; an event of an unknown name is "unknown".
export async function* readServerEvents(body: ReadableStream<Uint8Array>): AsyncGenerator<ServerEvent> {
  const queue: ServerEvent[] = [];
  const parser = createParser({
    onEvent: (m) => {
      let data: Record<string, unknown> = {};
      try {
        const v: unknown = JSON.parse(m.data);
        if (v && typeof v === "object" && !Array.isArray(v)) data = v as Record<string, unknown>;
      } catch {
        data = { raw: m.data };
      }
      const name = (AGENT_EVENTS as readonly string[]).includes(m.event ?? "") ? (m.event as ServerEventName) : "unknown";
      queue.push({ event: name, data });
    },
  });
  const reader = body.getReader();
  const decoder = new TextDecoder();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parser.feed(decoder.decode(value, { stream: true }));
      while (queue.length) yield queue.shift()!;
    }
    parser.feed(decoder.decode());
    while (queue.length) yield queue.shift()!;
  } finally {
    reader.releaseLock();
  }
}

export function serverDraft(question: string): TurnDraft {
  return {
    content: "",
    status: "pending",
    process: {
      mode: "agent",
      agentStatus: "running",
      agentChannel: "server",
      agentStep: 0,
      agentMaxSteps: 0,
      agentTools: [],
      pendingTools: [],
      searchStatus: "searching",
      query: question,
      sources: [],
      queries: [],
      roundNote: "",
      turnEvents: [],
      modelRuns: [],
      artifacts: [],
    },
  };
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" ? v : 0);

function asSources(v: unknown): Source[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((s): s is Record<string, unknown> => !!s && typeof s === "object" && typeof (s as { url?: unknown }).url === "string")
    .map((s) => ({ url: s.url as string, title: str(s.title), snippet: str(s.snippet), ...(s.read ? { read: true } : {}) }));
}


// Applies the server's events to a draft, keeping the think block balanced.
export class ServerEventApplier {
  private inThink = false;
  unsupported = false;
  format = "";

  constructor(
    readonly draft: TurnDraft,
    private readonly onUserContent?: (content: string) => void,
  ) {}

  private closeThink(): void {
    if (!this.inThink) return;
    this.draft.content += "\n\n</think>\n\n";
    this.inThink = false;
  }

  apply(ev: ServerEvent): void {
    const d = this.draft;
    const p = d.process;
    const data = ev.data;
    if (d.status === "pending") d.status = "streaming";
    switch (ev.event) {
      case "thinking":
        if (!this.inThink) {
          d.content += "<think>\n\n";
          this.inThink = true;
        }
        d.content += str(data.delta);
        break;
      case "text":
        this.closeThink();
        d.content += str(data.delta);
        break;
      case "meta":
        this.format = str(data.format);
        break;
      case "step":
        p.agentStep = num(data.step);
        p.agentMaxSteps = num(data.max_steps);
        break;
      case "tool_call": {
        this.closeThink();
        const args = data.args && typeof data.args === "object" ? (data.args as Record<string, unknown>) : {};
        const shown = typeof args.query === "string" ? { query: args.query } : typeof args.url === "string" ? { url: args.url } : {};
        p.agentTools.push({ step: num(data.step), id: str(data.id), name: str(data.name), args, status: "running", startedAt: Date.now() });
        d.content = withParagraph(d.content, toolMarker(str(data.id), str(data.name), shown));
        break;
      }
      case "tool_result": {
        const record = p.agentTools.find((r) => r.status === "running" && r.step === num(data.step) && r.name === str(data.name) && r.id === str(data.id));
        if (!record) break;
        const meta = (data.meta && typeof data.meta === "object" ? data.meta : {}) as Record<string, unknown>;
        const sources = asSources(meta.sources);
        Object.assign(record, { status: data.ok === false ? "failed" : "done", ms: num(data.ms), count: typeof meta.count === "number" ? meta.count : sources.length, sources });
        if (data.error) record.error = str(data.error);
        for (const s of sources) if (!p.sources.some((k) => k.url === s.url)) p.sources.push({ ...s, index: p.sources.length + 1 });
        break;
      }
      case "agent_summary": {
        p.sources = asSources(data.sources).map((s, i) => ({ ...s, index: i + 1 }));
        p.queries = Array.isArray(data.queries) ? data.queries.filter((q): q is string => typeof q === "string") : [];
        p.searchStatus = p.sources.length ? "done" : "skipped";
        p.agentStatus = "done";
        if (p.sources.length) this.onUserContent?.(`${p.query}\n\n${searchBlock(p.query, p.queries, p.sources)}`);
        break;
      }
      case "usage":
        d.usage = { usage_source: "local", calls: [], ...(data as object) } as TurnDraft["usage"];
        break;
      case "error": {
        this.closeThink();
        const code = typeof data.code === "number" ? data.code : -1;
        d.status = "error";
        d.error = { code, message: turnErrorText(code, str(data.message)), traceId: str(data.trace_id), statusCode: num(data.http_status), model: "", responseTime: 0 };
        p.agentStatus = "failed";
        break;
      }
      case "agent_unsupported":
        this.unsupported = true;
        break;
      case "done":
        this.closeThink();
        p.finishReason = str(data.finish_reason);
        break;
      default:
        break;
    }
  }

  finish(): void {
    this.closeThink();
    if (this.draft.status !== "error") {
      this.draft.status = "done";
      if (this.draft.process.agentStatus === "running") this.draft.process.agentStatus = "done";
    }
  }
}

export interface TurnBackend {
  agent(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  chat(body: Record<string, unknown>, signal?: AbortSignal): Promise<Response>;
  websearchExtract(query: Record<string, unknown>): Promise<unknown>;
  websearchFetch(query: Record<string, unknown>): Promise<unknown>;
}

export type FellBack = "network" | "http" | "no_body" | "agent_unsupported";

export interface ServerTurnInput {
  backend: TurnBackend;
  sessionId: string;
  model: string;
  groupCode: string;
  question: string;
  params?: Record<string, unknown>;
  searchOn: boolean;
  recentContext?: unknown[];
  signal?: AbortSignal;
  onUpdate(draft: TurnDraft): void;
  onUserContent?(content: string): void;
  onUnauthorized?(): void;
}

export interface ServerTurnResult {
  ok: boolean;
  route: "agent" | "legacy" | "direct";
  draft: TurnDraft;
  fellBack?: FellBack;
}

function notSignedIn(draft: TurnDraft, onUnauthorized?: () => void): void {
  onUnauthorized?.();
  draft.status = "error";
  draft.error = { code: -4, message: t("errors:api.notLogin"), traceId: "", statusCode: 401, model: "", responseTime: 0 };
  draft.process.agentStatus = "failed";
}

async function readInto(response: Response, applier: ServerEventApplier, publish: () => void, stopOnUnsupported: boolean): Promise<void> {
  for await (const ev of readServerEvents(response.body!)) {
    applier.apply(ev);
    if (stopOnUnsupported && applier.unsupported) return;
    publish();
  }
}

// The server agent, falling back to search and chat; or chat alone.
export async function runServerTurn(input: ServerTurnInput): Promise<ServerTurnResult> {
  const { params = {} } = input;
  const { request_format: _format, ...serverParams } = params;
  let draft = serverDraft(input.question);
  const publish = () => input.onUpdate(structuredClone(draft));
  let fellBack: FellBack | undefined;

  if (input.searchOn && input.question.trim()) {
    publish();
    let response: Response | null = null;
    try {
      response = await input.backend.agent({ session_id: input.sessionId, model: input.model, group_code: input.groupCode, content: input.question, params: serverParams }, input.signal);
    } catch {
      if (input.signal?.aborted) return { ok: true, route: "agent", draft: doneOnCancel(draft, publish) };
      fellBack = "network";
    }
    if (response) {
      if (response.status === 401) {
        notSignedIn(draft, input.onUnauthorized);
        publish();
        return { ok: false, route: "agent", draft };
      }
      if (!response.ok) fellBack = "http";
      else if (!response.body) fellBack = "no_body";
      else {
        const applier = new ServerEventApplier(draft, input.onUserContent);
        try {
          await readInto(response, applier, publish, true);
        } catch {
          if (input.signal?.aborted) return { ok: true, route: "agent", draft: doneOnCancel(draft, publish) };
          fellBack = "network";
        }
        if (applier.unsupported) fellBack = "agent_unsupported";
        if (!fellBack) {
          applier.finish();
          publish();
          return { ok: draft.status !== "error", route: "agent", draft };
        }
      }
    }
    draft = serverDraft(input.question);
  }

  // Legacy: the backend's search first, then chat with the search block.
  const route: "legacy" | "direct" = input.searchOn ? "legacy" : "direct";
  let content = input.question;
  if (route === "legacy" && !input.signal?.aborted) {
    try {
      const extract = (await input.backend.websearchExtract({ query: input.question, model: input.model, group_code: input.groupCode, context: input.recentContext ?? [] })) as {
        queries?: unknown;
        method?: unknown;
        need_search?: unknown;
      };
      const queries = Array.isArray(extract?.queries) ? extract.queries.filter((q): q is string => typeof q === "string") : [];
      draft.process.queries = queries;
      if (extract?.need_search) {
        const fetched = (await input.backend.websearchFetch({ query: input.question, queries })) as { results?: unknown };
        const sources = asSources(fetched?.results).map((s, i) => ({ ...s, index: i + 1 }));
        draft.process.sources = sources;
        draft.process.searchStatus = sources.length ? "done" : "skipped";
        if (sources.length) {
          content = `${input.question}\n\n${searchBlock(input.question, queries, sources)}`;
          input.onUserContent?.(content);
        }
      } else {
        draft.process.searchStatus = "skipped";
      }
    } catch {
      draft.process.searchStatus = "failed";
    }
  } else {
    draft.process.searchStatus = "skipped";
  }
  publish();

  let response: Response;
  try {
    response = await input.backend.chat({ session_id: input.sessionId, model: input.model, group_code: input.groupCode, content, params: serverParams }, input.signal);
  } catch (err) {
    if (input.signal?.aborted) return { ok: true, route, draft: doneOnCancel(draft, publish), ...(fellBack ? { fellBack } : {}) };
    draft.status = "error";
    draft.error = { code: -1, message: err instanceof Error ? err.message : String(err), traceId: "", statusCode: 0, model: input.model, responseTime: 0 };
    publish();
    return { ok: false, route, draft, ...(fellBack ? { fellBack } : {}) };
  }
  if (response.status === 401) {
    notSignedIn(draft, input.onUnauthorized);
    publish();
    return { ok: false, route, draft, ...(fellBack ? { fellBack } : {}) };
  }
  if (!response.ok || !response.body) {
    let body: { code?: unknown; msg?: unknown; sn?: unknown } = {};
    try {
      body = JSON.parse(await response.text());
    } catch {
      body = {};
    }
    const code = typeof body.code === "number" ? body.code : -1;
    draft.status = "error";
    draft.error = {
      code,
      message: turnErrorText(code, typeof body.msg === "string" ? body.msg : `HTTP ${response.status}`),
      traceId: typeof body.sn === "string" ? body.sn : response.headers.get("X-Request-Id") ?? "",
      statusCode: response.status,
      model: input.model,
      responseTime: 0,
    };
    draft.process.agentStatus = "failed";
    publish();
    return { ok: false, route, draft, ...(fellBack ? { fellBack } : {}) };
  }
  const applier = new ServerEventApplier(draft, input.onUserContent);
  try {
    await readInto(response, applier, publish, false);
  } catch (err) {
    if (input.signal?.aborted) return { ok: true, route, draft: doneOnCancel(draft, publish), ...(fellBack ? { fellBack } : {}) };
    throw err;
  }
  applier.finish();
  publish();
  return { ok: draft.status !== "error", route, draft, ...(fellBack ? { fellBack } : {}) };
}

function doneOnCancel(draft: TurnDraft, publish: () => void): TurnDraft {
  draft.status = "done";
  draft.process.agentStatus = "failed";
  publish();
  return draft;
}

export { searchBlock };
