// The browser_use handler of a running interface: one driver for the whole interface (its
// per-conversation records outlive a turn) over the native commands, the action approvals,
// the extension setup dialog, the live view's pause and the saved recipes.
import { nativeCommand } from "../../../platform/native";
import { isLocalCall } from "../../../platform/native_call";
import { t } from "../../../i18n";
import type { Approvals } from "../../approvals";
import { extensionSetup } from "../../browser/extension_setup";
import { browserHold } from "../../browser/live_view";
import type { ToolHandler } from "../../pipeline";
import { BrowserDriver, type BrowserCall, type BrowserDeps } from "./driver";
import { kvRecipeStore } from "./recipes";

export { BrowserDriver, type BrowserDeps, type BrowserCall } from "./driver";
export const BROWSER_TOOL_NAMES: readonly string[] = ["browser_use"];

const nativeCall: BrowserCall = (name, args) => nativeCommand(name as never, args as never);

let approvalsInUse: Approvals | null = null;
let shared: BrowserDriver | null = null;

export function appBrowserDeps(approvals: () => Approvals | null): BrowserDeps {
  return {
    call: nativeCall,
    approve: async (request, ctx) => {
      const a = approvals();
      if (!a) return false;
      const decision = await a.actionQueue.decide({ ...request, sessionId: ctx.sessionId, toolId: ctx.toolCallId, perItemMemory: true }, ctx.signal, true);
      return decision.approved;
    },
    setupExtension: (reason, signal) => extensionSetup().request({ reason }, signal),
    hold: browserHold(),
    recipes: kvRecipeStore(),
    remote: () => !isLocalCall(),
    pointTip: (reason) => `${t("approval:action.browser.point.tip")} ${reason}`,
  };
}

export function browserUseHandler(approvals: Approvals): ToolHandler {
  approvalsInUse = approvals;
  shared ??= new BrowserDriver(appBrowserDeps(() => approvalsInUse));
  const driver = shared;
  return (args, ctx) => driver.run(args, ctx);
}
