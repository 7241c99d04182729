// One turn, routed: the local agent runtime when there is one, else the backend's channels.
import { t } from "../../i18n";
import { runLocalAgent } from "../loop/run";
import type { LoopServices, RunOptions, TurnDraft } from "../loop/types";
import type { ModelMessage } from "../transport";
import type { CapRecord } from "../transport/caps";
import { chooseChannel } from "./route";
import { runServerTurn, serverDraft, type FellBack, type TurnBackend } from "./server_channel";

export type TurnRoute = "local" | "agent" | "legacy" | "direct";

export interface TurnRequestOptions extends Omit<RunOptions, "cap"> {
  backend?: TurnBackend;
  cap?: CapRecord;
  searchOn?: boolean;
  preferChannel?: "local" | "server";
  rawContent?: unknown;
  resolveCap?: () => Promise<CapRecord | undefined>;
  // The local runtime's services; absent when this interface has none.
  local?: () => Promise<LoopServices>;
  onUnauthorized?: () => void;
}

export interface TurnResult {
  ok: boolean;
  route: TurnRoute;
  draft: TurnDraft;
  transcript?: ModelMessage[];
  fellBack?: FellBack;
}

function failedDraft(question: string, message: string): TurnDraft {
  const draft = serverDraft(question);
  draft.process.agentChannel = "local";
  draft.status = "error";
  draft.process.agentStatus = "failed";
  draft.error = { code: -1, message, traceId: "", statusCode: 0, model: "", responseTime: 0 };
  return draft;
}

export async function routeTurn(req: TurnRequestOptions): Promise<TurnResult> {
  const channel = chooseChannel({
    hasLocalRuntime: req.local !== undefined,
    searchOn: req.searchOn === true,
    preferChannel: req.preferChannel,
    resume: req.resume !== undefined,
    rawContent: req.rawContent !== undefined,
  });
  const forced = req.preferChannel === "local" || req.resume !== undefined;
  if (channel === "local") {
    let services: LoopServices | null = null;
    try {
      if (!req.local) throw new Error(t("system:turnError.localRuntimeStartFailed"));
      services = await req.local();
    } catch (err) {
      if (forced || !req.backend) {
        const draft = failedDraft(req.question, (err instanceof Error && err.message) || t("system:turnError.localRuntimeStartFailed"));
        req.onUpdate(structuredClone(draft));
        return { ok: false, route: "local", draft };
      }
    }
    if (services) {
      let cap = req.cap;
      if (req.resolveCap) {
        try {
          cap = (await req.resolveCap()) ?? cap;
        } catch {
          // The run goes on with what is known of the model.
        }
        if (req.signal?.aborted) {
          const draft = serverDraft(req.question);
          draft.process.agentChannel = "local";
          draft.status = "done";
          draft.process.agentStatus = "failed";
          req.onUpdate(structuredClone(draft));
          return { ok: true, route: "local", draft };
        }
      }
      const result = await runLocalAgent({ ...req, cap }, services);
      result.draft.process.agentChannel = "local";
      return { ok: result.ok, route: "local", draft: result.draft, ...(result.transcript ? { transcript: result.transcript } : {}) };
    }
  }
  if (!req.backend) {
    const draft = failedDraft(req.question, t("system:turnError.localRuntimeStartFailed"));
    req.onUpdate(structuredClone(draft));
    return { ok: false, route: "direct", draft };
  }
  const server = await runServerTurn({
    backend: req.backend,
    sessionId: req.sessionId,
    model: req.model ?? "",
    groupCode: req.groupCode ?? "",
    question: req.question,
    params: req.params as Record<string, unknown> | undefined,
    searchOn: channel !== "direct" && req.searchOn === true && req.rawContent === undefined,
    signal: req.signal,
    onUpdate: req.onUpdate,
    onUserContent: req.onUserContent,
    onUnauthorized: req.onUnauthorized,
  });
  return { ok: server.ok, route: server.route, draft: server.draft, ...(server.fellBack ? { fellBack: server.fellBack } : {}) };
}
