import { describe, expect, it } from "vitest";
import { COMMAND_MODES } from "./commands";
import { resolveReadPath, resolveWorkspacePath, resolveWritePath } from "./native";

const OUTSIDE = /^OUTSIDE_WORKSPACE: cannot write outside the workspace: \/etc\/x \(current workspace: \/w\/p\)/;
const INVALID = 'INVALID_ARGUMENT: invalid path: only relative paths inside the workspace are allowed (no ".." or "~")';
const MISSING = 'INVALID_ARGUMENT: missing path: expected a relative path inside the workspace (the parameter name is "path")';

describe("workspace path rules", () => {
  it.each([
    ["/w/p", "src/a.ts", "/w/p/src/a.ts"],
    ["/w/p/", "  src\\a.ts ", "/w/p/src/a.ts"],
    ["/w/p", "/w/p/src/a.ts", "/w/p/src/a.ts"],
    ["C:\\w\\p", "src/a/b.ts", "C:\\w\\p\\src\\a\\b.ts"],
    // Windows paths name the same file in any case.
    ["C:\\w\\p", "c:/W/P/a.ts", "C:\\w\\p\\a.ts"],
    ["\\\\srv\\share", "a/b", "\\\\srv\\share\\a\\b"],
  ])("%s + %j -> %s", (root, path, expected) => {
    expect(resolveWorkspacePath(root, path)).toBe(expected);
  });

  it.each([
    ["", MISSING],
    ["a/../b", INVALID],
    ["~/x", INVALID],
    ["/w/p/", INVALID],
    ["/etc/x", OUTSIDE],
  ])("refuses %j", (path, message) => {
    expect(() => resolveWorkspacePath("/w/p", path)).toThrow(message);
  });

  // On Linux names differ by case: another spelling of the root is another folder.
  it.each([
    ["/home/u/proj", "/home/u/Proj/secret.txt"],
    ["/w/p", "/W/P/src/a.ts"],
  ])("under %s refuses %s", (root, path) => {
    expect(() => resolveWorkspacePath(root, path)).toThrow(/^OUTSIDE_WORKSPACE: cannot write outside the workspace/);
    expect(() => resolveWritePath("/elsewhere", path, false, ["/elsewhere", root])).toThrow(/^OUTSIDE_WORKSPACE/);
  });

  it("reads absolute paths as they are and writes into another root of the workspace", () => {
    expect(resolveReadPath("/w/p", "/etc/hosts")).toBe("/etc/hosts");
    expect(() => resolveReadPath("/w/p", " ")).toThrow('missing path: expected a file path (the parameter name is "path")');
    expect(resolveWritePath("/w/p", "/w/q/x.md", false, ["/w/p", "/w/q"])).toBe("/w/q/x.md");
    expect(resolveWritePath("/w/p", "/etc/x", true)).toBe("/etc/x");
    expect(() => resolveWritePath("/w/p", "/etc/x", false)).toThrow(OUTSIDE);
  });
});

describe("command table", () => {
  it("types all 165 commands, 74 of them synchronous", () => {
    const modes = Object.values(COMMAND_MODES);
    expect(modes).toHaveLength(165);
    expect(modes.filter((m) => m === "sync")).toHaveLength(74);
  });
});
