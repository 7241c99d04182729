// The workspace tool in whole turns over a real workspace store whose document lives in the
// key-value store of a `vekctl` child, with the approval cards answered as the user would.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { askingApprovals, CardAnswers, useToolTurns } from "../../test_support/tool_turns";
import type { TurnCall } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, type Vekctl } from "../../test_support/vekctl";
import { nativeDirectoryCheck, WorkspaceStore } from "../workspaces/store";
import { APP_TOOL_NAMES, appToolHandlers } from "./app_tools";

let runner: Vekctl;
let store: WorkspaceStore;
let base: string;
const answers = new CardAnswers();

const turns = useToolTurns("w", (parts) => {
  ({ runner } = parts);
  base = mkdtempSync(join(tmpdir(), "vek-wstool-"));
  for (const name of ["app", "lib"]) mkdirSync(join(base, name));
  const adapter = createNativeAdapter(runner.invoke);
  store = new WorkspaceStore({ openDocument: (file) => adapter.kv.load(file, { autoSave: false }), checkDirectory: nativeDirectoryCheck(runner.invoke) });
  const approvals = askingApprovals();
  answers.attach(approvals);
  const handlers = appToolHandlers({
    approvals,
    workspaces: {
      store: () => store,
      conversationCounts: async () => new Map(),
      isRunning: () => false,
      checkDirectory: async (path) => ((await nativeDirectoryCheck(runner.invoke)(path)) === null ? null : "it cannot be listed"),
    },
  });
  return { handlers, toolNames: APP_TOOL_NAMES };
});
afterAll(() => {
  if (base) rmSync(base, { recursive: true, force: true });
});
beforeEach(() => answers.reset());

const turn = (calls: TurnCall[]) => turns.turn(calls);

describe.skipIf(!HAVE_VEKCTL)("workspace_manage in a turn", () => {
  it("refuses a home folder or a missing directory before any card, and creates one after approval", async () => {
    const t = await turn([
      { name: "workspace_manage", args: { action: "create", path: homedir() } },
      { name: "workspace_manage", args: { action: "create", path: join(base, "nowhere") } },
      { name: "workspace_manage", args: { action: "create", path: [join(base, "app") + "/"], name: "App" } },
    ]);
    expect(t.records.map((r) => r.error ?? r.status)).toEqual(["unsafe_path", "not_a_directory", "done"]);
    expect(t.result(1)).toContain("**It will not be created for you**");
    expect(answers.cards).toHaveLength(1);
    expect(answers.cards[0]).toMatchObject({ kind: "workspace", title: 'Create workspace "App"' });
    expect(answers.cards[0]!.detail).toContain(join(base, "app"));
    const doc = await store.load();
    const app = doc.workspaces.find((w) => w.name === "App")!;
    expect(app.roots.map((r) => r.path)).toEqual([join(base, "app")]);
    expect(doc.currentId).toBe(app.id);

    const listed = await turn([{ name: "workspace_manage", args: { action: "list" } }]);
    expect(listed.result(0)).toContain(`. App · id=${app.id} · ${join(base, "app")} · 0 conversations · approval=`);
    expect(listed.result(0)).toContain("current");
  });

  it("a declined creation is a success that says to ask the user, and nothing is created", async () => {
    answers.answer = "reject";
    const t = await turn([{ name: "workspace_manage", args: { action: "create", path: join(base, "lib") } }]);
    expect(t.records[0]).toMatchObject({ status: "done", meta: { approved: false } });
    expect(t.result(0)).toBe("The user did not approve creating this workspace. Ask which directory they want instead of retrying with another path.");
    expect((await store.load()).workspaces.some((w) => w.roots.some((r) => r.path === join(base, "lib")))).toBe(false);
  });

  it("adds a directory after approval, refuses to remove the last one, and refuses an unknown id", async () => {
    const app = (await store.load()).workspaces.find((w) => w.name === "App")!;
    const t = await turn([
      { name: "workspace_manage", args: { action: "add_root", workspace_id: app.id, path: join(base, "lib") } },
      { name: "workspace_manage", args: { action: "remove_root", workspace_id: app.id, path: join(base, "lib") } },
      { name: "workspace_manage", args: { action: "remove_root", workspace_id: app.id, path: join(base, "app") } },
      { name: "workspace_manage", args: { action: "rename", workspace_id: "ws-invented", name: "X" } },
    ]);
    expect(t.records.map((r) => r.error ?? r.status)).toEqual(["done", "done", "last_root", "not_found"]);
    expect(answers.cards.map((c) => c.kind)).toEqual(["workspace"]);
    expect(t.result(1)).toContain("files on disk are untouched. With one directory left, relative paths resolve against it.");
  });
});
