// Phone replacements of section pages: the remote-context gate and the capability directory.
import { describe, expect, it } from "vitest";
import type { Match, RouteId } from "../router/routes";
import { phoneView } from "./route_gates";

const m = (id: RouteId, search: Record<string, string> = {}): Match => ({ id, shell: true, params: {}, search });

describe("phone views", () => {
  it.each([
    [m("tasks"), "phone", false, { kind: "gate", hint: "common:frame.gate.tasks" }],
    [m("skills"), "phone", false, { kind: "gate", hint: "common:frame.gate.skills" }],
    [m("mcp"), "phone", false, { kind: "gate", hint: "common:frame.gate.mcp" }],
    [m("hooks"), "phone", false, { kind: "gate", hint: "common:frame.gate.hooks" }],
    [m("agents"), "phone", false, { kind: "page" }],
    [m("tasks"), "phone", true, { kind: "page" }],
    [m("skills"), "phone", true, { kind: "directory" }],
    [m("skills", { view: "tools" }), "phone", true, { kind: "page" }],
    [m("skills"), "desktop", false, { kind: "page" }],
    [m("mcp"), "tablet", false, { kind: "page" }],
  ] as const)("%j on a %s, remote %s", (match, formFactor, remote, view) => {
    expect(phoneView(match, formFactor, remote)).toEqual(view);
  });
});
