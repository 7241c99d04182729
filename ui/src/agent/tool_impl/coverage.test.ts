// Every tool of the registry has a handler in the running application, except the names listed
// here, whose handlers are being built elsewhere. The list only shrinks: a name that gains a
// handler fails this test until it is taken off the list.
import { describe, expect, it } from "vitest";
import { Approvals } from "../approvals";
import { defaultTools } from "../runtime";
import { TOOL_NAMES } from "../tools";
import { BROWSER_TOOL_NAMES, browserUseHandler } from "./browser";
import { COMPUTER_TOOL_NAMES, computerHandlers } from "./computer";

// Tools whose handlers other work owns, by the work that owns them.
const AWAITING_HANDLERS: Readonly<Record<string, readonly string[]>> = {
  configurationAndBoards: ["agent_manage", "hook_manage", "notification_manage", "gateway_manage", "workspace_board"],
};

const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w", always: { read: () => [], write: () => {} } });

// Handled by the turn loop itself: a top-level run adds the subagent tool to the handlers.
const LOOP_HANDLED = ["task"];

// The handlers the application installs, with the display-bound ones included as if a display were there.
function installedHandlers(): Set<string> {
  const set = defaultTools({ id: "w", name: "W", root: "/tmp/w", roots: ["/tmp/w"] }, approvals);
  const names = new Set([...Object.keys(set.handlers), ...LOOP_HANDLED]);
  for (const n of Object.keys(computerHandlers(approvals))) names.add(n);
  if (typeof browserUseHandler(approvals) === "function") for (const n of BROWSER_TOOL_NAMES) names.add(n);
  for (const n of COMPUTER_TOOL_NAMES) expect(names.has(n)).toBe(true);
  return names;
}

describe("tool handlers", () => {
  it("every registry tool has a handler, except those awaited from other work", () => {
    const installed = installedHandlers();
    const awaited = new Set(Object.values(AWAITING_HANDLERS).flat());
    const missing = TOOL_NAMES.filter((n) => !installed.has(n) && !awaited.has(n));
    expect(missing).toEqual([]);
  });

  it("the awaited list names registry tools that still have no handler", () => {
    const installed = installedHandlers();
    for (const name of Object.values(AWAITING_HANDLERS).flat()) {
      expect(TOOL_NAMES).toContain(name);
      expect(installed.has(name), `${name} has a handler now: take it off the awaited list`).toBe(false);
    }
  });

  it("a handler is installed only for a registry tool", () => {
    for (const name of installedHandlers()) expect(TOOL_NAMES).toContain(name);
  });
});
