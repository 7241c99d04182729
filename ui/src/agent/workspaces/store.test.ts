// The workspaces document in real store files of a `vekctl run` child, with folders checked
// by the native side: validation, roots, order, archive marks, security and the current one.
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { findDataFile, HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { WorkspaceError } from "./errors";
import {
  nativeDirectoryCheck,
  normalizeDocument,
  normalizeSecurity,
  OLD_WORKSPACES_FILE,
  orderedWorkspaces,
  WORKSPACES_FILE,
  WorkspaceStore,
  type WorkspaceSummary,
} from "./store";

describe("reading stored documents", () => {
  it.each([
    [{ approvalMode: "strict" }, "ask", "workspace", "all"],
    [{ approvalMode: "sandbox" }, "ask", "workspace", "all"],
    [{ approvalMode: "trusted", sandbox: { mode: "full", readScope: "workspaceAndSystem" } }, "auto", "full", "workspaceAndSystem"],
    [{ approvalMode: "yolo", sandbox: { mode: "odd", readScope: "odd" } }, "ask", "workspace", "all"],
    [{ approvalMode: "full", sandbox: { mode: "readOnly" } }, "full", "readOnly", "all"],
  ])("security %j reads as %s / %s / %s", (raw, approval, mode, scope) => {
    const s = normalizeSecurity(raw);
    expect([s.approvalMode, s.sandbox.mode, s.sandbox.readScope]).toEqual([approval, mode, scope]);
  });

  it("drops rootless workspaces with a warning, de-duplicates roots and fills names, order and current", () => {
    const warnings: string[] = [];
    const doc = normalizeDocument(
      {
        currentId: "gone",
        workspaces: [
          { id: "a", roots: [{ path: "/x/one", addedAt: 1 }, { path: "/x/one/", addedAt: 2 }, { name: "no path" }], createdAt: 1, archivedAt: 5 },
          { id: "b", roots: [], createdAt: 2 },
          { id: "c", name: "Named", roots: [{ path: "/y/two", addedAt: 1 }], createdAt: 3 },
        ],
      },
      (w) => warnings.push(w),
    );
    expect(warnings).toEqual(["[workspaces] workspace b has no directories; ignored"]);
    expect(doc.workspaces.map((w) => [w.id, w.name, w.roots.length, w.sortIndex])).toEqual([
      ["a", "one", 1, 0],
      ["c", "Named", 1, 2],
    ]);
    expect(doc.currentId).toBe("c");
  });
});

describe.skipIf(!HAVE_VEKCTL)("workspace store", () => {
  let runner: Vekctl;
  let base: string;
  const dirs: Record<string, string> = {};
  let store: WorkspaceStore;
  const events: string[] = [];
  const switches: Array<[WorkspaceSummary | null, WorkspaceSummary | null]> = [];
  let clock = 1000;

  const makeStore = (r: Vekctl) => {
    const adapter = createNativeAdapter(r.invoke);
    return new WorkspaceStore({
      openDocument: (file) => adapter.kv.load(file, { autoSave: false }),
      checkDirectory: nativeDirectoryCheck(r.invoke),
      hooks: {
        configChange: (message, root) => events.push(`${message} @ ${root}`),
        workspaceSwitched: (from, to) => switches.push([from, to]),
      },
      now: () => ++clock,
    });
  };

  beforeAll(() => {
    base = mkdtempSync(join(tmpdir(), "vek-ws-"));
    for (const name of ["app", "lib", "docs", "other", "app/sub", "Proj", "proj"]) {
      dirs[name] = join(base, name);
      mkdirSync(dirs[name]!, { recursive: true });
    }
  });
  beforeEach(async () => {
    if (runner) await runner.stop();
    runner = startVekctl();
    store = makeStore(runner);
    events.length = 0;
    switches.length = 0;
  });
  afterAll(async () => {
    await runner.stop();
    removeHome(runner.home);
    removeHome(base);
  });

  const code = async (p: Promise<unknown>) => {
    try {
      await p;
      return "ok";
    } catch (e) {
      return e instanceof WorkspaceError ? `${e.code}: ${e.message}` : String(e);
    }
  };

  it("keeps folders whose names differ only in case apart: on Linux they are two folders", async () => {
    const upper = await store.createWorkspace([dirs.Proj!]);
    const lower = await store.createWorkspace([dirs.proj!]);
    expect(lower.id).not.toBe(upper.id);
    expect(lower.roots.map((r) => r.path)).toEqual([dirs.proj]);
    expect((await store.current())?.id).toBe(lower.id);
    expect(await code(store.createWorkspace([dirs.Proj!, dirs.proj!]))).toBe("ok");
  });

  it("creates a workspace once per set of folders and keeps it in its file across processes", async () => {
    const ws = await store.createWorkspace([dirs.app!, "  " + dirs.lib + "/ "]);
    expect(ws.name).toBe("app + lib");
    expect(ws.id).toMatch(/^[a-z0-9]{16}$/);
    const other = await store.createWorkspace([dirs.other!], "  Mine ");
    expect(other).toMatchObject({ name: "Mine", sortIndex: 1 });
    expect((await store.current())?.id).toBe(other.id);
    // The same folders in another order switch to the existing workspace.
    const again = await store.createWorkspace([dirs.lib!, dirs.app + "/"]);
    expect(again.id).toBe(ws.id);
    expect((await store.current())?.id).toBe(ws.id);
    const file = findDataFile(runner.home, WORKSPACES_FILE);
    expect(JSON.parse(readFileSync(file!, "utf8")).doc.workspaces).toHaveLength(2);
    const second = startVekctl(runner.home);
    try {
      const doc = await makeStore(second).load();
      expect(doc.workspaces.map((w) => w.id)).toEqual([ws.id, other.id]);
      expect(doc.currentId).toBe(ws.id);
    } finally {
      await second.stop();
    }
  });

  it.each([
    ["no folder", () => ["  ", ""], "needOneRoot: At least one directory is required"],
    ["the same folder twice", () => [dirs.app!, dirs.app + "/"], `duplicateRoot: Duplicate directory: ${"APP/"}`],
    ["nested folders", () => [dirs.app!, dirs["app/sub"]!], "nestedRoots: Directories can't be nested"],
    ["a missing folder", () => [join(base, "missing")], "rootMissing: Directory missing or inaccessible: "],
    ["a folder climbing back", () => [dirs.app + "/../lib", dirs.lib!], "duplicateRoot"],
  ])("refuses %s", async (_case, paths, expected) => {
    const got = await code(store.createWorkspace(paths()));
    expect(got).toContain(expected.replace("APP/", dirs.app + "/"));
    if (_case === "a missing folder") expect(got).toMatch(/\(NOT_FOUND: not a directory: .*missing\)$/);
  });

  it("adds, renames, moves and removes roots with their rules", async () => {
    const ws = await store.createWorkspace([dirs.app!]);
    expect(await code(store.addWorkspaceRoot(ws.id, dirs["app/sub"]!))).toMatch(/^nestedRoots/);
    await store.addWorkspaceRoot(ws.id, dirs.lib!, { name: " Library " });
    await store.addWorkspaceRoot(ws.id, dirs.docs!);
    const roots = async () => (await store.find(ws.id))!.roots.map((r) => [r.path.slice(base.length + 1), r.name ?? ""]);
    expect(await roots()).toEqual([["app", ""], ["lib", "Library"], ["docs", ""]]);
    await store.moveWorkspaceRoot(ws.id, dirs.docs!, -1);
    await store.moveWorkspaceRoot(ws.id, dirs.app!, -1);
    await store.renameWorkspaceRoot(ws.id, dirs.lib!, "  ");
    expect(await roots()).toEqual([["app", ""], ["docs", ""], ["lib", ""]]);
    expect(await code(store.moveWorkspaceRoot(ws.id, "/nope", 1))).toBe("notARoot: /nope is not a directory of this workspace");
    await store.removeWorkspaceRoot(ws.id, "/not/a/root");
    await store.removeWorkspaceRoot(ws.id, dirs.docs!);
    await store.removeWorkspaceRoot(ws.id, dirs.lib!);
    expect(await code(store.removeWorkspaceRoot(ws.id, dirs.app!))).toMatch(/^keepOneRoot/);
  });

  it("replacing the primary folder drops the workspace's own security; the same folder changes nothing", async () => {
    const ws = await store.createWorkspace([dirs.app!]);
    await store.pinWorkspaceSecurity(ws.id, { approvalMode: "full" });
    await store.replaceFirstRoot(ws.id, dirs.app + "/");
    expect((await store.find(ws.id))?.security?.approvalMode).toBe("full");
    await store.updateWorkspace(ws.id, { path: dirs.other!, name: "  " });
    const after = (await store.find(ws.id))!;
    expect(after.roots[0]!.path).toBe(dirs.other);
    expect(after.security).toBeUndefined();
    expect(after.name).toBe("app");
    expect(await store.effectiveSecurityOf(ws.id)).toEqual(normalizeSecurity(undefined));
  });

  it("raises configuration events for security changes", async () => {
    const ws = await store.createWorkspace([dirs.app!], "Proj");
    await store.pinWorkspaceSecurity(ws.id, { approvalMode: "auto" });
    expect((await store.find(ws.id))?.security).toEqual({ ...normalizeSecurity(undefined), approvalMode: "auto" });
    await store.updateWorkspace(ws.id, { security: null });
    await store.updateWorkspace(ws.id, { name: "Renamed" });
    await store.setWorkspaceDefaults({ ...normalizeSecurity(undefined), approvalMode: "full" });
    expect(events).toEqual([
      `Approval mode of workspace "Proj" was pinned as custom @ ${dirs.app}`,
      `Security settings of workspace "Proj" changed @ ${dirs.app}`,
      `Global default security settings changed (every workspace without its own settings follows) @ ${dirs.app}`,
    ]);
    expect(await store.effectiveSecurityOf(ws.id)).toMatchObject({ approvalMode: "full" });
  });

  it("archives with one active kept and moves current to the next active in order", async () => {
    const a = await store.createWorkspace([dirs.app!]);
    expect(await code(store.setWorkspaceArchived(a.id, true))).toBe("keepOneActive: Keep at least one workspace un-archived");
    const b = await store.createWorkspace([dirs.lib!]);
    const c = await store.createWorkspace([dirs.docs!]);
    expect((await store.current())?.id).toBe(c.id);
    await store.setWorkspaceArchived(c.id, true);
    expect((await store.current())?.id).toBe(a.id);
    await store.setCurrentWorkspace(b.id);
    await store.setWorkspaceArchived(b.id, true, { nextCurrentId: c.id });
    expect((await store.current())?.id).toBe(a.id);
    await store.setWorkspaceArchived(c.id, false);
    await store.setWorkspaceArchived(a.id, true, { nextCurrentId: c.id });
    expect((await store.current())?.id).toBe(c.id);
    await store.removeWorkspace(c.id);
    expect((await store.load()).currentId).toBe("");
  });

  it("moves within the pinned and unpinned groups but never across them", async () => {
    const ids: string[] = [];
    for (const d of ["app", "lib", "docs", "other"]) ids.push((await store.createWorkspace([dirs[d]!])).id);
    const [a, b, c, d] = ids as [string, string, string, string];
    await store.setWorkspacePinned(a, true);
    await store.setWorkspacePinned(b, true);
    const order = async () => orderedWorkspaces(await store.load()).map((w) => ids.indexOf(w.id));
    expect(await order()).toEqual([1, 0, 2, 3]);
    await store.moveWorkspace(a, 1);
    expect(await order()).toEqual([1, 0, 2, 3]);
    await store.moveWorkspace(a, -1);
    expect(await order()).toEqual([0, 1, 2, 3]);
    await store.moveWorkspace(d, -1);
    expect(await order()).toEqual([0, 1, 3, 2]);
    await store.moveWorkspace(d, -1);
    expect(await order()).toEqual([0, 1, 3, 2]);
    expect((await store.load()).workspaces.find((w) => w.id === c)?.sortIndex).toBe(3);
  });

  it("switches only to another active workspace and tells the hook where from and to", async () => {
    const a = await store.createWorkspace([dirs.app!], "A");
    const b = await store.createWorkspace([dirs.lib!, dirs.docs!], "B");
    await store.setCurrentWorkspace(b.id);
    await store.setCurrentWorkspace("unknown");
    await store.setCurrentWorkspace(a.id);
    expect(switches).toEqual([
      [
        { id: b.id, name: "B", path: dirs.lib, roots: [dirs.lib, dirs.docs] },
        { id: a.id, name: "A", path: dirs.app, roots: [dirs.app] },
      ],
    ]);
  });

  it("converts the old document once and saves it in the current file", async () => {
    const adapter = createNativeAdapter(runner.invoke);
    const old = await adapter.kv.load(OLD_WORKSPACES_FILE, { autoSave: false });
    await old.set("doc", {
      workspaces: [{ id: "legacy", name: "Legacy", path: dirs.app, createdAt: 77, security: { approvalMode: "trusted" } }],
      currentId: "legacy",
    });
    await old.save();
    const doc = await store.load();
    expect(doc.workspaces).toEqual([
      { id: "legacy", name: "Legacy", roots: [{ path: dirs.app, addedAt: 77 }], createdAt: 77, sortIndex: 0, security: normalizeSecurity({ approvalMode: "auto" }) },
    ]);
    expect(JSON.parse(readFileSync(findDataFile(runner.home, WORKSPACES_FILE)!, "utf8")).doc.schemaVersion).toBe(2);
  });

  it("in remote mode forwards operations, refuses a new primary folder and reads the paired document", async () => {
    const calls: Array<[string, unknown[]]> = [];
    const remoteDoc = { workspaces: [{ id: "r1", roots: [{ path: "/r/a", addedAt: 1 }, { path: "/r/b", addedAt: 1 }], createdAt: 1 }], currentId: "r1" };
    await store.createWorkspace([dirs.app!]);
    store.setRemote({
      load: async () => remoteDoc,
      call: async (operation, args) => {
        calls.push([operation, args]);
        return null;
      },
    });
    expect((await store.load()).workspaces.map((w) => w.id)).toEqual(["r1"]);
    await store.setWorkspacePinned("r1", true);
    expect(await code(store.moveWorkspaceRoot("r1", "/r/b", -1))).toMatch(/^remoteWriteForbidden/);
    expect(calls).toEqual([["setWorkspacePinned", ["r1", true]]]);
    store.setRemote(null);
    expect((await store.load()).workspaces.map((w) => w.name)).toEqual(["app"]);
  });
});
