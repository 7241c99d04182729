// Where each path sits for the compact layout's route motion, and which motion a move plays.
import { describe, expect, it } from "vitest";
import { routeMotion, routePlace, type Motion, type RoutePlace } from "./route_motion";

describe("places of paths", () => {
  it.each<[string, RoutePlace | null]>([
    ["/", { section: 0, depth: 0 }],
    ["/chat", { section: 0, depth: 0 }],
    ["/chat/", { section: 0, depth: 0 }],
    ["/chat/new", { section: 0, depth: 1 }],
    ["/chat/abc", { section: 0, depth: 1 }],
    ["/skills", { section: 1, depth: 0 }],
    ["/agents", { section: 1, depth: 1 }],
    ["/mcp", { section: 1, depth: 1 }],
    ["/hooks", { section: 1, depth: 1 }],
    ["/agents/a1", { section: 1, depth: 2 }],
    ["/mcp/server", { section: 1, depth: 2 }],
    ["/tasks", { section: 3, depth: 0 }],
    ["/tasks/t1", { section: 3, depth: 1 }],
    ["/tasks/t1/runs", { section: 3, depth: 2 }],
    ["/settings", { section: 4, depth: 0 }],
    ["/settings/account", { section: 4, depth: 1 }],
    ["/notifications", null],
    ["/share/x", null],
    ["/skills/x", null],
    ["/hooks/x", null],
    ["/tasksx", null],
    ["/chatter", null],
  ])("%s", (path, place) => {
    expect(routePlace(path)).toEqual(place);
  });
});

describe("motion between two paths", () => {
  it.each<[string, string, Motion]>([
    ["/chat/a", "/chat/a", "none"],
    ["/", "/chat", "none"],
    ["/chat", "/chat/a", "stack-forward"],
    ["/chat/a", "/chat", "stack-back"],
    ["/chat/a", "/chat/b", "fade"],
    ["/chat/new", "/chat/a", "none"],
    ["/skills", "/agents", "stack-forward"],
    ["/agents", "/agents/a1", "stack-forward"],
    ["/mcp/s", "/skills", "stack-back"],
    ["/agents", "/hooks", "fade"],
    ["/chat/a", "/skills", "tab-forward"],
    ["/settings", "/tasks", "tab-back"],
    ["/tasks", "/settings/x", "tab-forward"],
    ["/hooks", "/chat", "tab-back"],
    ["/chat", "/notifications", "fade"],
    ["/notifications", "/settings", "fade"],
    ["/share/a", "/share/b", "fade"],
  ])("%s -> %s: %s", (from, to, motion) => {
    expect(routeMotion(from, to)).toBe(motion);
  });
});
