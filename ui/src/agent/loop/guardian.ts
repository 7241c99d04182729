// The automatic reviewer's run: the same loop at depth 1 with the reviewer's own prompt and
// read-only tools, no checkpoints, answering the reply's text for the verdict reader.
import type { GuardianReply, GuardianRun, RunGuardian } from "../approvals/reviewer";
import { runLocalAgent } from "./run";
import type { LoopServices, RunParams } from "./types";

export interface GuardianModel {
  model: string;
  groupCode: string;
  params?: RunParams;
}

export function guardianRunner(services: Omit<LoopServices, "checkpoint" | "notes">, pick: () => GuardianModel): RunGuardian {
  return async (run: GuardianRun): Promise<GuardianReply> => {
    const { model, groupCode, params } = pick();
    const tools = run.tools.filter((name) => Object.prototype.hasOwnProperty.call(services.handlers, name));
    const result = await runLocalAgent(
      {
        question: run.user,
        sessionId: run.sessionId,
        messageKey: run.sessionId,
        model,
        groupCode,
        params: { ...params, system_prompt: run.system, ...(run.reasoning ? { reasoning: { effort: run.reasoning } } : {}) },
        subagentDepth: run.depth,
        subagentMaxSteps: run.maxSteps,
        signal: run.signal,
        unattended: true,
        onUpdate: () => {},
      },
      { ...services, toolNames: tools, systemPrompt: () => run.system, checkpoint: async () => {} },
    );
    const answer = [...(result.transcript ?? [])].reverse().find((m) => m.role === "assistant" && !m.tool_calls?.length);
    const text = typeof answer?.content === "string" ? answer.content : "";
    const toolCalls = result.draft.process.agentTools.length;
    if (!result.ok) return { ok: false, text, error: result.draft.error?.message || "The reviewer run failed", model, toolCalls };
    return { ok: true, text, model, toolCalls };
  };
}
