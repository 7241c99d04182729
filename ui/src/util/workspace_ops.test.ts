// Workspace operations: which picker is used and with which texts, what reaches the store,
// the default workspace (opened or created) and the launch duty. The store here is a small
// in-memory one that keeps the rules the operations rely on.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import {
  addFolderToWorkspace, createFolderRequests, createWorkspaceFromPicker, ensureDefaultWorkspaceOnLaunch, openDefaultWorkspace, pathKey,
  pickFolders, replaceWorkspaceFolder, type FolderPicker, type FolderRequestTexts, type WorkspaceLike, type WorkspaceStoreLike,
} from "./workspace_ops";

beforeAll(async () => {
  await initI18n();
});

function memoryStore(initial: WorkspaceLike[] = [], currentId = "") {
  const log: string[] = [];
  const doc = { workspaces: initial.map((w) => ({ ...w })), currentId };
  let n = 0;
  const store: WorkspaceStoreLike = {
    load: async () => ({ workspaces: doc.workspaces.map((w) => ({ ...w })), currentId: doc.currentId }),
    createWorkspace: async (paths, name) => {
      log.push(`create ${paths.join(",")}${name ? ` as ${name}` : ""}`);
      const ws = { id: `w${++n}`, name: name ?? paths[0].split("/").pop()!, roots: paths.map((path) => ({ path })) };
      doc.workspaces.push(ws);
      doc.currentId = ws.id;
      return ws;
    },
    addWorkspaceRoot: async (id, path) => void log.push(`add ${id} ${path}`),
    replaceFirstRoot: async (id, path) => void log.push(`replace ${id} ${path}`),
    setCurrentWorkspace: async (id) => {
      log.push(`current ${id}`);
      doc.currentId = id;
    },
  };
  return { store, log, doc };
}

function picker(remote: boolean, answer: string[]) {
  const asked: Array<FolderRequestTexts | "one" | "many"> = [];
  const p: FolderPicker = {
    remote,
    pickOne: async () => (asked.push("one"), answer[0] ?? null),
    pickMany: async () => (asked.push("many"), answer),
    requestRemote: async (texts) => (asked.push(texts), answer[0] ?? null),
  };
  return { p, asked };
}

const ws: WorkspaceLike = { id: "w7", name: "Site", roots: [{ path: "/home/u/site" }] };

describe("pickers", () => {
  it.each([
    ["create", {
      title: "New workspace",
      confirmLabel: "Create a workspace with this directory",
      hint: "The chosen directory becomes the writable range for shell and file tools, where outputs land, and where project rules / skills / MCP are read from.",
    }],
    ["add", {
      title: 'Add a directory to "Site"',
      confirmLabel: "Add to this workspace",
      hint: "Once added it's treated like the existing directories: the agent's writes inside it no longer ask each time, and this workspace's current approval mode applies to it too.",
    }],
    ["replace", {
      title: 'Replace the directory of "Site"',
      confirmLabel: "Use this directory instead",
      hint: "The writable range for shell and file tools and where outputs land move here; this workspace's custom security settings reset to follow the global defaults.",
    }],
  ] as const)("the remote picker shows the %s texts", async (purpose, texts) => {
    const { p, asked } = picker(true, ["/r/x"]);
    expect(await pickFolders(purpose, purpose === "create", "Site", p)).toEqual(["/r/x"]);
    expect(asked).toEqual([texts]);
  });

  it.each([
    [true, ["/a", "/b"], "many", ["/a", "/b"]],
    [false, ["/a"], "one", ["/a"]],
    [false, [], "one", []],
  ] as const)("the system picker (multiple %s)", async (multiple, answer, how, out) => {
    const { p, asked } = picker(false, [...answer]);
    expect(await pickFolders("create", multiple, "", p)).toEqual(out);
    expect(asked).toEqual([how]);
  });

  it("a new remote request answers the previous one with nothing", async () => {
    const requests = createFolderRequests();
    const texts = { title: "t", confirmLabel: "c", hint: "h" };
    const first = requests.request(texts);
    const second = requests.request({ ...texts, title: "t2" });
    expect(await first).toBeNull();
    expect(requests.store.get().current).toMatchObject({ title: "t2" });
    requests.answer("/chosen");
    expect(await second).toBe("/chosen");
    expect(requests.store.get().current).toBeNull();
  });
});

describe("operations", () => {
  it("create from picked folders, add and replace reach the store; a cancelled pick changes nothing", async () => {
    const { store, log } = memoryStore();
    expect(await createWorkspaceFromPicker(store, picker(false, ["/p/a", "/p/b"]).p)).toMatchObject({ roots: [{ path: "/p/a" }, { path: "/p/b" }] });
    expect(await addFolderToWorkspace(store, ws, picker(false, ["/p/c"]).p)).toBe("/p/c");
    expect(await replaceWorkspaceFolder(store, ws, picker(true, ["/r/d"]).p)).toBe("/r/d");
    expect(await createWorkspaceFromPicker(store, picker(false, []).p)).toBeNull();
    expect(await addFolderToWorkspace(store, ws, picker(true, []).p)).toBeNull();
    expect(log).toEqual(["create /p/a,/p/b", "add w7 /p/c", "replace w7 /r/d"]);
  });
});

describe("default workspace", () => {
  const dflt = "/home/u/Documents/VekAgent";

  it.each([
    ["none yet: created with the default name", [], "", ["create " + dflt], "VekAgent"],
    ["existing and current: nothing to do", [{ id: "d", name: "Mine", roots: [{ path: dflt + "/" }] }], "d", [], "Mine"],
    ["existing, not current: switched to", [{ id: "d", name: "Mine", roots: [{ path: dflt.toUpperCase() }] }], "x", ["current d"], "Mine"],
    ["only archived: created anew", [{ id: "d", name: "Old", roots: [{ path: dflt }], archivedAt: 5 }], "", ["create " + dflt], "VekAgent"],
    ["only as a second root: created anew", [{ id: "m", name: "Multi", roots: [{ path: "/p" }, { path: dflt }] }], "m", ["create " + dflt], "VekAgent"],
  ])("open: %s", async (_name, workspaces, currentId, log, name) => {
    const s = memoryStore(workspaces, currentId);
    expect((await openDefaultWorkspace(s.store, dflt)).name).toBe(name);
    expect(s.log).toEqual(log);
  });

  it.each([
    ["desktop, local, no workspace", true, true, [], ["create " + dflt]],
    ["desktop, local, workspaces exist", true, true, [ws], []],
    ["remote mode", true, false, [], []],
    ["plain browser", false, true, [], []],
  ])("on launch: %s", async (_name, device, local, workspaces, log) => {
    const s = memoryStore(workspaces);
    await ensureDefaultWorkspaceOnLaunch(s.store, { device, local, defaultPath: async () => dflt });
    expect(s.log).toEqual(log);
  });

  it("a failing store on launch is logged, not thrown", async () => {
    const s = memoryStore();
    s.store.load = async () => {
      throw new Error("disk");
    };
    await expect(ensureDefaultWorkspaceOnLaunch(s.store, { device: true, local: true, defaultPath: async () => dflt })).resolves.toBeNull();
  });

  it.each([
    ["C:\\Users\\u\\Proj\\", "c:/users/u/proj"],
    ["/", "/"],
    ["C:\\", "c:/"],
    ["/a/b//", "/a/b"],
  ])("path key of %s", (path, key) => {
    expect(pathKey(path)).toBe(key);
  });
});
