// Path keys, roots of a workspace, the texts for several roots and the unsafe-root rules.
import { describe, expect, it } from "vitest";
import {
  busiestRootPath,
  collapseDotDot,
  cwdRequiredRejection,
  defaultWorkspaceName,
  displayPath,
  isSameOrInside,
  leadingCdDir,
  multiRootCwdProblem,
  normalizePathKey,
  pathsNested,
  relativePathRejection,
  relativeToRoot,
  rootListing,
  rootOf,
  sameRootSet,
  unsafeWorkspaceRoot,
  unsafeWorkspaceRootCode,
} from "./paths";
import type { Workspace } from "./types";

const ws = (...paths: Array<string | [string, string]>): Workspace => ({
  id: "w",
  name: "W",
  createdAt: 0,
  sortIndex: 0,
  roots: paths.map((p) => (Array.isArray(p) ? { path: p[0], name: p[1], addedAt: 0 } : { path: p, addedAt: 0 })),
});

describe("path keys", () => {
  it.each([
    ["/Home/Me/Proj/", "/Home/Me/Proj"],
    ["\\\\Server\\Share\\", "//server/share"],
    ["/", "/"],
    ["C:\\Users\\Me\\", "c:/users/me"],
    ["C:\\", "c:/"],
    ["C:", "c:/"],
    ["/a//", "/a"],
  ])("%s → %s", (path, key) => expect(normalizePathKey(path)).toBe(key));

  it.each([
    ["/a/b", "/a", true],
    ["/a", "/a/", true],
    ["/ab", "/a", false],
    ["/A/B", "/a", false],
    ["D:\\Work\\x", "d:/work", true],
    ["/x", "/", true],
    ["D:\\work\\x", "d:/work", true],
  ])("%s inside %s: %s", (path, root, inside) => expect(isSameOrInside(path, root)).toBe(inside));

  it.each([
    ["/a", "/a/b", true],
    ["/a/b", "/a", true],
    ["/a/b", "/a/c", false],
  ])("%s and %s nested: %s", (a, b, nested) => expect(pathsNested(a, b)).toBe(nested));

  it.each([
    ["/p/a/../b", "/p/b"],
    ["/p/./a/../../q", "/p/q"],
    ["/p/../..", "/p/../.."],
    ["~/x/..", "~/x/.."],
    ["/p/a/..", "/p"],
    ["C:/p/a/..", "C:/p"],
  ])("collapsing %s gives %s", (path, collapsed) => expect(collapseDotDot(path)).toBe(collapsed));

  it("relative paths and set comparison", () => {
    expect(relativeToRoot("/r/a/b.txt", "/r/")).toBe("a/b.txt");
    expect(relativeToRoot("/r", "/r")).toBe(".");
    expect(relativeToRoot("/s/x", "/r")).toBeNull();
    expect(sameRootSet(["/a", "/b/"], ["/b", "/a"])).toBe(true);
    expect(sameRootSet(["/A", "/b/"], ["/b", "/a"])).toBe(false);
    expect(sameRootSet(["C:\\A", "/b/"], ["/b", "c:/a"])).toBe(true);
    expect(sameRootSet(["/a"], ["/a", "/b"])).toBe(false);
  });
});

describe("roots of a workspace", () => {
  const multi = ws("/w/app", ["/w/app-lib", "lib"], "/w/app/nested");

  it.each([
    [[{ path: "/a/one", addedAt: 0 }], "one"],
    [[{ path: "/a/one", addedAt: 0 }, { path: "/b/two", name: "Two", addedAt: 0 }], "one + Two"],
    [["a", "b", "c"].map((n) => ({ path: "/" + n, addedAt: 0 })), "a + b + c"],
    [["a", "b", "c", "d", "e"].map((n) => ({ path: "/" + n, addedAt: 0 })), "a + b + c + 2"],
  ])("default name of %j is %s", (roots, name) => expect(defaultWorkspaceName(roots)).toBe(name));

  it("finds the longest root, the busiest root and display paths", () => {
    expect(rootOf(multi, "/w/app/nested/x")?.path).toBe("/w/app/nested");
    expect(rootOf(multi, "/elsewhere")).toBeNull();
    expect(busiestRootPath(multi, ["/w/app-lib/a", "/w/app-lib/b", "/w/app/c"])).toBe("/w/app-lib");
    expect(busiestRootPath(multi, ["/w/app-lib/a", "/out/b"])).toBe("/w/app");
    expect(busiestRootPath(multi, [])).toBe("/w/app");
    expect(displayPath(multi, "/w/app-lib/src/x.ts")).toBe("lib/src/x.ts");
    expect(displayPath(multi, "/w/app")).toBe("app/.");
    expect(displayPath(ws("/w/app"), "/w/app/src/x.ts")).toBe("src/x.ts");
    expect(displayPath(ws("/w/app"), "/w/app")).toBe(".");
    expect(displayPath(multi, "/etc/hosts")).toBe("/etc/hosts");
    expect(displayPath(multi, "src/x")).toBe("src/x");
  });

  it("lists roots with a display name only where it differs, and asks for absolute paths", () => {
    expect(rootListing(multi)).toBe("  /w/app\n  /w/app-lib (lib)\n  /w/app/nested");
    expect(relativePathRejection(multi, "src/x")).toContain("absolute path");
    expect(relativePathRejection(multi, "src/x").endsWith(rootListing(multi))).toBe(true);
    expect(cwdRequiredRejection(multi)).toBe(
      "This workspace has several directories, so the command needs an explicit absolute cwd." +
        " Pick the directory the command belongs to (or a subdirectory of it):\n" +
        rootListing(multi),
    );
    expect(cwdRequiredRejection(multi, "rel")).toContain('"rel"');
  });

  it.each([
    ["cd /w/app && make", undefined, null],
    ['cd "/w/app lib"; ls', undefined, null],
    ["cd /d C:\\work\nnpm test", undefined, null],
    ["make", "/w/app", null],
    ["make", undefined, "needs"],
    ["cd src && make", undefined, "needs"],
    ["make", "rel/dir", "rel/dir"],
  ])("%j with cwd %j", (command, cwd, problem) => {
    const found = multiRootCwdProblem(multi, command, cwd);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
    expect(multiRootCwdProblem(ws("/one"), command, cwd)).toBeNull();
  });

  it.each([
    ["cd /a && x", "/a"],
    ["  CD '/b c' ; x", "/b c"],
    ["cd rel && x", null],
    ["cd /a", null],
    ["echo cd /a && x", null],
  ])("leading cd of %j is %j", (command, dir) => expect(leadingCdDir(command)).toBe(dir));
});

describe("folders that cannot be workspace roots", () => {
  it.each([
    ["relative/dir", "notAbsolute", "The path must be absolute (e.g. /Users/you/projects/foo or C:\\Users\\you\\projects\\foo)"],
    ["/home/me/../x", "dotDot", "The path can't contain .."],
    ["C:\\", "driveRoot", "A drive root can't be a workspace"],
    ["/", "systemDir", "/ is a system directory and can't be a workspace (workspaces are the sandbox's writable roots)"],
    ["/USR/", "systemDir", "/USR is a system directory and can't be a workspace (workspaces are the sandbox's writable roots)"],
    ["C:\\Program Files", "systemDir", null],
    ["/home/me", "homeDir", "/home/me is an entire home directory, which is too broad; pick a specific project directory inside it"],
    ["/Users/me/", "homeDir", null],
    ["/srv", "tooShallow", "/srv is too shallow; pick a specific project directory"],
    ["D:\\code", "tooShallow", null],
    ["/home/me/project", null, null],
    ["/srv/app", null, null],
    ["C:\\Users\\me\\proj", null, null],
  ])("%s: %s", (path, code, text) => {
    expect(unsafeWorkspaceRootCode(path)).toBe(code);
    if (text) expect(unsafeWorkspaceRoot(path)).toBe(text);
    if (code === null) expect(unsafeWorkspaceRoot(path)).toBeNull();
  });
});
