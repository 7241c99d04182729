// The runner of prompt hooks: one question to a model through the model transports, without
// tools, answering the reply's text. The hook's own model is asked in the conversation's group;
// without one, the conversation's model.
import { callModel, resolveFormat, type TransportEnv } from "../transport";
import type { CapRecord } from "../transport/caps";
import type { PromptRunner } from "./engine";

export interface PromptRunnerDeps {
  transport: TransportEnv;
  modelKey(groupCode: string, refresh?: boolean): Promise<string>;
  // The model and group a conversation is bound to, when it has one.
  binding(sessionId: string): Promise<{ model?: string; groupCode?: string } | undefined>;
  cap?: (model: string, groupCode: string) => Promise<CapRecord | undefined>;
  requestFormat?: () => string | undefined;
}

// A judgment is one short answer: retried once at most, inside the hook's own time limit.
const PROMPT_ATTEMPTS = 2;

export const NO_MODEL_TEXT = "No model to ask: the hook names none and the conversation has none";

export function modelPromptRunner(deps: PromptRunnerDeps): PromptRunner {
  return async ({ instruction, model, sessionModel, sessionId, signal }) => {
    const bound = sessionId ? await deps.binding(sessionId.split("#")[0]!).catch(() => undefined) : undefined;
    const chosen = model ?? bound?.model ?? sessionModel;
    if (!chosen) throw new Error(NO_MODEL_TEXT);
    const groupCode = bound?.groupCode ?? "";
    const cap = await deps.cap?.(chosen, groupCode).catch(() => undefined);
    const apiKey = await deps.modelKey(groupCode);
    const reply = await callModel(
      { apiKey, model: chosen, messages: [{ role: "user", content: instruction }], transport: resolveFormat(cap, deps.requestFormat?.()).format, signal },
      deps.transport,
      { attempts: PROMPT_ATTEMPTS, onAuthExpired: () => deps.modelKey(groupCode, true) },
    );
    return reply.content ?? "";
  };
}
