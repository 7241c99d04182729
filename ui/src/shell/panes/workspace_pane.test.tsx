// @vitest-environment jsdom
// The side pane's Workspace tab over the real workspace store and its file (through the native
// runner): the name, badges and counts, directories with a missing one marked, the security
// section's names and defaults, and the menu's pin and archive going through the store.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { container, mountPerTest, root } from "../../test_support/dom";
import { nativeDirectoryCheck, WorkspaceStore } from "../../agent/workspaces/store";
import type { WorkspaceSecurity } from "../../agent/workspaces/types";
import { initI18n } from "../../i18n";
import { createNativeAdapter } from "../../platform/adapter";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { toaster } from "../../util/toasts";
import type { DirectorySource } from "./workspace_dirs";
import { securityFacts, WorkspacePane, type WorkspacePaneSource } from "./workspace_pane";

beforeAll(async () => {
  await initI18n();
});

const security = (o: Partial<WorkspaceSecurity["sandbox"]> & { approvalMode?: WorkspaceSecurity["approvalMode"] } = {}): WorkspaceSecurity => ({
  approvalMode: o.approvalMode ?? "ask",
  sandbox: { mode: o.mode ?? "workspace", readScope: o.readScope ?? "all", extraWritable: o.extraWritable ?? [], extraDeny: o.extraDeny ?? [] },
});

describe("security facts", () => {
  it.each<[string, WorkspaceSecurity, boolean, boolean, Partial<ReturnType<typeof securityFacts>>]>([
    ["defaults with a kernel sandbox", security(), true, true, { names: "Ask for approval · Workspace write", inherited: true, denied: 0, writable: 0, confinement: "enforced" }],
    ["without a kernel sandbox only the approval counts", security({ approvalMode: "auto" }), true, false, { names: "Approve for me", confinement: "notEnforced" }],
    ["full access is not confined even where the kernel could", security({ mode: "full" }), true, true, { names: "Ask for approval · Full access", confinement: "unconfined" }],
    ["customised with extra paths and tightened reads", security({ mode: "readOnly", extraDeny: ["/a", "/b"], extraWritable: ["/c"], readScope: "workspace" as never }), false, true,
      { names: "Ask for approval · Read-only", inherited: false, denied: 2, writable: 1, readTightened: true }],
  ])("%s", (_n, effective, inherited, enforced, expected) => {
    expect(securityFacts(inherited ? {} : { security: effective }, effective, enforced)).toMatchObject(expected);
  });
});

describe.skipIf(!HAVE_VEKCTL)("the Workspace tab over the workspace store", () => {
  let runner: Vekctl;
  let base: string;
  let store: WorkspaceStore;
  let source: WorkspacePaneSource;

  beforeAll(async () => {
    runner = startVekctl();
    base = mkdtempSync(join(tmpdir(), "vek-ws-pane-"));
    for (const name of ["app", "lib"]) mkdirSync(join(base, name));
    const adapter = createNativeAdapter(runner.invoke);
    store = new WorkspaceStore({ openDocument: (file) => adapter.kv.load(file, { autoSave: false }), checkDirectory: nativeDirectoryCheck(runner.invoke) });
    source = {
      load: () => store.load(),
      subscribe: (l) => store.subscribe(l),
      resolve: () => store.current(),
      effectiveSecurityOf: (id) => store.effectiveSecurityOf(id),
      dirExists: async (path) => (await nativeDirectoryCheck(runner.invoke)(path)) === null,
      sessionCount: () => 3,
      setWorkspacePinned: (id, on) => store.setWorkspacePinned(id, on),
      setCurrentWorkspace: (id) => store.setCurrentWorkspace(id),
      setWorkspaceArchived: (id, on) => store.setWorkspaceArchived(id, on),
    };
  });
  afterAll(async () => {
    await runner.stop();
    removeHome(runner.home);
    rmSync(base, { recursive: true, force: true });
  });
  mountPerTest();

  const until = async (shown: () => boolean) => {
    for (let i = 0; i < 250 && !shown(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shown()).toBe(true);
  };

  it("shows the workspace, marks a directory that is gone, and pins it through the store", async () => {
    const ws = await store.createWorkspace([join(base, "app"), join(base, "lib")], "Demo");
    rmSync(join(base, "lib"), { recursive: true });
    await act(() => root.render(<WorkspacePane conversationId="c1" source={source} />));
    await until(() => !!container.querySelector("[data-pane-view=workspace]"));
    expect(container.querySelector("h2")?.textContent).toBe("Demo");
    expect(container.querySelector("[data-badge=current]")?.textContent).toBe("Current · new conversations start here");
    expect(container.textContent).toContain("2 directories · 3 sessions");
    await until(() => !!container.querySelector("[data-missing]"));
    expect([...container.querySelectorAll("[data-root]")].map((r) => [r.getAttribute("data-root"), !!r.querySelector("[data-missing]")])).toEqual([
      [join(base, "app"), false], [join(base, "lib"), true],
    ]);
    expect(container.querySelector("[data-security-names]")?.textContent).toBe("Ask for approval");
    expect(container.querySelector("[data-section=security]")?.textContent).toContain("Follows the global default");

    await store.setWorkspacePinned(ws.id, true);
    await until(() => !!container.querySelector("[data-badge=pinned]"));
    expect((await store.find(ws.id))?.pinnedAt).toBeTypeOf("number");
  });

  const openRootMenu = async (path: string) => {
    const trigger = container.querySelector(`[data-root="${path}"] [data-action=root-menu]`)!;
    await act(() => void trigger.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 })));
  };
  const menuEntries = () => [...document.querySelectorAll("[data-menu^=root-]")].map((e) => e.getAttribute("data-menu"));
  const choose = async (entry: string) => {
    await act(() => void document.querySelector<HTMLElement>(`[data-menu=${entry}]`)!.click());
  };

  it("edits the directories through the store: add after confirming, the single-directory note, no removing the last, replace resets security", async () => {
    for (const name of ["one", "two", "three"]) mkdirSync(join(base, name), { recursive: true });
    const ws = await store.createWorkspace([join(base, "one"), join(base, "two")], "Edit");
    await store.setCurrentWorkspace(ws.id);
    await store.pinWorkspaceSecurity(ws.id, security({ mode: "readOnly" }));
    let picked = join(base, "three");
    const dirs: DirectorySource = {
      pickDir: async () => picked,
      addRoot: (id, path) => store.addWorkspaceRoot(id, path),
      removeRoot: (id, path) => store.removeWorkspaceRoot(id, path),
      moveRoot: (id, path, d) => store.moveWorkspaceRoot(id, path, d),
      renameRoot: (id, path, name) => store.renameWorkspaceRoot(id, path, name),
      replaceFirstRoot: (id, path) => store.replaceFirstRoot(id, path),
    };
    await act(() => root.render(<WorkspacePane conversationId="c1" source={source} dirs={dirs} showGit={false} />));
    await until(() => container.querySelectorAll("[data-root]").length === 2);

    await act(() => void container.querySelector<HTMLElement>("[data-action=add-root]")!.click());
    await until(() => !!container.querySelector("[data-confirm=add]"));
    expect(container.querySelector("[data-confirm=add]")?.textContent).toContain('Add this directory to "Edit"?');
    await act(() => void container.querySelector<HTMLElement>("[data-confirm=add] [data-action=confirm]")!.click());
    await until(() => container.querySelectorAll("[data-root]").length === 3);
    expect((await store.find(ws.id))?.roots.map((r) => r.path)).toEqual([join(base, "one"), join(base, "two"), join(base, "three")]);

    await openRootMenu(join(base, "three"));
    await until(() => menuEntries().includes("root-remove"));
    await choose("root-remove");
    await until(() => !!container.querySelector("[data-confirm=remove]"));
    expect(container.querySelector("[data-confirm-body]")?.textContent).not.toContain("single directory");
    await act(() => void container.querySelector<HTMLElement>("[data-action=confirm]")!.click());
    await until(() => container.querySelectorAll("[data-root]").length === 2);

    await openRootMenu(join(base, "two"));
    await until(() => menuEntries().includes("root-remove"));
    await choose("root-remove");
    await until(() => !!container.querySelector("[data-confirm=remove]"));
    expect(container.querySelector("[data-confirm-body]")?.textContent).toContain("After this the workspace has a single directory");
    await act(() => void container.querySelector<HTMLElement>("[data-action=confirm]")!.click());
    await until(() => container.querySelectorAll("[data-root]").length === 1);

    await openRootMenu(join(base, "one"));
    await until(() => menuEntries().includes("root-replace"));
    expect(menuEntries()).not.toContain("root-remove");
    picked = join(base, "two");
    await choose("root-replace");
    await until(() => !!container.querySelector("[data-confirm=replace]"));
    await act(() => void container.querySelector<HTMLElement>("[data-action=confirm]")!.click());
    await until(() => container.querySelector("[data-root]")?.getAttribute("data-root") === join(base, "two"));
    expect((await store.find(ws.id))?.security).toBeUndefined();
    expect(toaster.store.get().toasts.map((t) => t.title)).toContain("Directory replaced; this workspace's custom security settings were reset");
  });
});
