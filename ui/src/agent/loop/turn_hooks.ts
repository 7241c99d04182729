// The hooks as a turn calls them: never failing the run, empty when the run has them off.
import type { HookEvent, HookOutcome } from "../pipeline/hooks";
import type { LoopServices, RunOptions } from "./types";

export type TurnHook = (event: HookEvent, match: string, payload: Record<string, unknown>) => Promise<HookOutcome>;

export function turnHook(options: RunOptions, services: LoopServices): TurnHook {
  const context = {
    sessionId: options.sessionId,
    workspaceId: services.workspace?.id,
    workspaceRoot: services.workspace?.root,
    workspaceRoots: services.workspace?.roots,
    model: options.model ?? "",
    signal: options.signal,
  };
  return async (event, match, payload) => {
    if (!services.hooks || options.hooksOff) return {};
    try {
      return (await services.hooks(event, match, payload, context)) ?? {};
    } catch {
      return {};
    }
  };
}

export function hookName(o: HookOutcome): string {
  return o.hookName || o.hookId || "hook";
}

export function hookReason(o: HookOutcome): string {
  return o.userMessages?.[0] || o.agentMessages?.[0] || o.reason || "";
}
