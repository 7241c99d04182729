// @vitest-environment jsdom
// The application's openers for tool cards and answer links over the real router and side pane:
// files open in the Files tab with the file in the address (inside the workspace when given
// relative), terminals are pinned and shown, tasks and conversations are routes, local opens
// reach the desktop with absolute paths and report failures, and what is no path or run is refused.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { cardOpeners, type OpenerDeps } from "./card_openers";
import { absoluteIn, rootOf } from "./panes/file_tree";
import { showSidePane, sidePane } from "./side_pane";
import { PINNED_RUNS_MAX, pinRun, terminalRuns, unpinRun } from "./terminal_runs";

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  sidePane.set({ open: false, tab: null, width: 0, beforeExpand: null, everOpened: false });
  terminalRuns.set({ pinned: [] });
  router().navigate("/chat/c1");
});

const here = () => router().store.get().location;

function rig(options: { roots?: Array<{ path: string }> | null; compact?: boolean; refuse?: string } = {}) {
  const seen: Array<[string, string]> = [];
  const failures: Array<[string, string]> = [];
  const native = (kind: string) => async (path: string) => {
    seen.push([kind, path]);
    if (options.refuse) throw new Error(options.refuse);
    return null;
  };
  const deps: OpenerDeps = {
    roots: () => (options.roots === undefined ? [{ path: "/home/u/project" }] : options.roots),
    compact: () => options.compact === true,
    showPane: showSidePane,
    navigate: (path, o) => router().navigate(path, o),
    openPath: native("open"),
    revealPath: native("reveal"),
    openUrl: async (url) => (seen.push(["url", url]), true),
    failed: (path, err) => failures.push([path, err instanceof Error ? err.message : String(err)]),
  };
  return { openers: cardOpeners(deps), seen, failures };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("files", () => {
  it.each<[string, string, Array<{ path: string }> | null, string | null]>([
    ["a path relative to the workspace", "src/a.ts", [{ path: "/home/u/project/" }], "/home/u/project/src/a.ts"],
    ["a ./ path", "./notes.md", [{ path: "/home/u/project" }], "/home/u/project/notes.md"],
    ["an absolute path as it is", "/tmp/out.txt", [{ path: "/home/u/project" }], "/tmp/out.txt"],
    ["a relative path while the workspace loads, for the pane to resolve", "a.txt", null, "a.txt"],
    ["a path with a new line is refused", "a\nb.txt", [{ path: "/w" }], null],
    ["an over-long path is refused", "x".repeat(5000), [{ path: "/w" }], null],
  ])("viewing %s", (_name, path, roots, file) => {
    const { openers } = rig({ roots });
    openers.viewFile(path);
    if (file === null) {
      expect(here().search).toEqual({});
      expect(sidePane.get().open).toBe(false);
    } else {
      expect(here()).toEqual({ path: "/chat/c1", search: { panel: "fileview", file } });
      expect(sidePane.get()).toMatchObject({ open: true, tab: "files" });
    }
  });

  it.each<[string, number | undefined, Record<string, string>]>([
    ["a line goes with the file", 42, { line: "42" }],
    ["no line, no line parameter", undefined, {}],
    ["a line below 1 is left out", 0, {}],
    ["a fractional line is left out", 2.5, {}],
  ])("viewing at a line: %s", (_name, line, extra) => {
    const { openers } = rig();
    openers.viewFile("src/a.ts", line);
    expect(here()).toEqual({ path: "/chat/c1", search: { panel: "fileview", file: "/home/u/project/src/a.ts", ...extra } });
  });

  it("compact: the Files page is pushed with the file; another file replaces it", () => {
    const { openers } = rig({ compact: true });
    const index = router().currentIndex();
    openers.viewFile("a.txt");
    openers.viewFile("b.txt");
    expect(here().search).toEqual({ panel: "fileview", file: "/home/u/project/b.txt" });
    expect(router().currentIndex()).toBe(index + 1);
    expect(sidePane.get().open).toBe(false);
  });

  it("open and reveal reach the desktop with absolute paths; a refusal is reported", async () => {
    const ok = rig();
    ok.openers.openPath("dist/app.zip");
    ok.openers.revealPath("/etc/hosts");
    await settle();
    expect(ok.seen).toEqual([["open", "/home/u/project/dist/app.zip"], ["reveal", "/etc/hosts"]]);
    expect(ok.failures).toEqual([]);
    const refused = rig({ refuse: "SCOPE_DENIED: outside the workspace" });
    refused.openers.openPath("/root/x.txt");
    await settle();
    expect(refused.failures).toEqual([["/root/x.txt", "SCOPE_DENIED: outside the workspace"]]);
  });

  it.each([
    ["/w/a.txt", [{ path: "/w" }, { path: "/w/sub" }], "/w"],
    ["/w/sub/b.txt", [{ path: "/w" }, { path: "/w/sub" }], "/w/sub"],
    ["/w2/c.txt", [{ path: "/w" }, { path: "/w2" }], "/w2"],
    ["/elsewhere/d.txt", [{ path: "/w" }, { path: "/w2" }], "/w"],
  ])("%s lies in %j under %s", (path, roots, root) => {
    expect(rootOf(roots, path)).toBe(root);
  });

  it("a path that is the workspace itself", () => {
    expect(absoluteIn([{ path: "/w/" }], ".")).toBe("/w");
    expect(absoluteIn([{ path: "/w" }], "~/x")).toBe("~/x");
  });
});

describe("terminals, visuals, tasks, conversations, pages", () => {
  it("a terminal is pinned and shown, with its run in the address", () => {
    const { openers } = rig();
    openers.openTerminal("bg-1");
    openers.openTerminal("bg-2");
    openers.openTerminal("bg-1");
    expect(terminalRuns.get()).toEqual({ pinned: ["bg-2", "bg-1"] });
    expect(here().search).toEqual({ panel: "terminal", terminal: "bg-1" });
    expect(sidePane.get()).toMatchObject({ open: true, tab: "terminal" });
    openers.openTerminal("bad\u0000id");
    expect(terminalRuns.get().pinned).toEqual(["bg-2", "bg-1"]);
    expect(here().search).toEqual({ panel: "terminal", terminal: "bg-1" });
    unpinRun("bg-2");
    expect(terminalRuns.get().pinned).toEqual(["bg-1"]);
  });

  it(`at most ${PINNED_RUNS_MAX} runs stay pinned, the newest kept`, () => {
    for (let i = 0; i < PINNED_RUNS_MAX + 5; i++) pinRun(`run-${i}`);
    const { pinned } = terminalRuns.get();
    expect(pinned).toHaveLength(PINNED_RUNS_MAX);
    expect(pinned[0]).toBe("run-5");
    expect(pinned.at(-1)).toBe(`run-${PINNED_RUNS_MAX + 4}`);
  });

  it("the visual tab, the tasks page, a conversation and a page in the browser", async () => {
    const { openers, seen } = rig();
    openers.openVisual();
    expect(sidePane.get()).toMatchObject({ open: true, tab: "visual" });
    openers.openTasks("job-1");
    expect(here()).toEqual({ path: "/tasks", search: { task: "job-1" } });
    openers.openTasks();
    expect(here()).toEqual({ path: "/tasks", search: {} });
    openers.openConversation("sched-a b");
    expect(here()).toEqual({ path: "/chat/sched-a%20b", search: {} });
    openers.openUrl("https://example.com/x");
    await settle();
    expect(seen).toEqual([["url", "https://example.com/x"]]);
  });
});
