// The computer-use tool over the native desktop commands, the approvals and the settings
// store; the turn loop ends a session's turn here so its locks and turn grants go.
import { nativeCommand } from "../../../platform/native";
import { isLocalCall } from "../../../platform/native_call";
import { settings } from "../../../stores/settings";
import type { Approvals } from "../../approvals";
import type { ToolHandler } from "../../pipeline";
import { currentPlatformContext, groupAvailable, toolGroup, toolGroupSwitches } from "../../tools";
import { computerUseTool } from "./driver";
import type { ComputerDeps, ComputerSettings, GuiNative } from "./env";
import { computerState, sessionKey } from "./state";

export { computerUseTool, normaliseStep, stepProblem } from "./driver";
export type { ComputerDeps, ComputerSettings, GuiNative, ComputerStep, Effect } from "./env";
export { ComputerState, computerState, sessionKey } from "./state";

export const COMPUTER_TOOL_NAMES: readonly string[] = ["computer_use"];

const nativeGui: GuiNative = (name, args, options) => nativeCommand(name, args, options ?? {});

export function storeComputerSettings(): ComputerSettings {
  return {
    alwaysApps: () => settings().store.get().computerAlwaysApps ?? [],
    setAlwaysApps: (apps) => settings().setComputerAlwaysApps(apps),
    allowSelf: () => settings().store.get().guiAllowSelf === true,
  };
}

export function computerHandlers(approvals: Approvals, deps: Partial<ComputerDeps> = {}): Record<string, ToolHandler> {
  return {
    computer_use: computerUseTool({
      approvals,
      native: deps.native ?? nativeGui,
      settings: deps.settings ?? storeComputerSettings(),
      remote: deps.remote ?? (() => !isLocalCall()),
      ...(deps.state ? { state: deps.state } : {}),
      ...(deps.sleep ? { sleep: deps.sleep } : {}),
      ...(deps.now ? { now: deps.now } : {}),
    }),
  };
}

// A top-level run ended: the machine and app locks, turn-only grants and counters go.
export function endComputerTurn(sessionId: string): void {
  if (sessionId.includes("#")) return;
  computerState.endTurn(sessionKey(sessionId));
}

// The tool is offered where a display exists and the user left the group on.
export function computerOffered(): boolean {
  const group = toolGroup("computer");
  return !!group && groupAvailable(group, currentPlatformContext()) && toolGroupSwitches.isEnabled(group.id);
}
