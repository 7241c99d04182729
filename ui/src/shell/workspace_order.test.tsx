// @vitest-environment jsdom
// The sidebar's workspace sections over the real workspace store (the native runner writing the
// workspaces file) and the real conversation service: the chosen order (manual, by name, by
// recent activity) kept in the layout state, "Move up" passing a workspace hidden between two
// shown ones and staying so for a store that reads the file afresh, and a conversation moved to
// another workspace from its row's menu.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { act } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MemoryConversationRepository } from "../agent/repo/memory_repository";
import { ConversationService } from "../agent/repo/service";
import { SessionBinding } from "../agent/workspaces/binding";
import { nativeDirectoryCheck, orderedWorkspaces, WorkspaceStore } from "../agent/workspaces/store";
import { initI18n } from "../i18n";
import { createNativeAdapter } from "../platform/adapter";
import { createStore } from "../stores/store";
import { container, mountPerTest, root, stubResizeObserver } from "../test_support/dom";
import { HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../test_support/vekctl";
import { toaster } from "../util/toasts";
import { SessionSidebar } from "./session_sidebar";
import { SIDEBAR_LAYOUT_KEY, useSidebarWorkspaces, type OrderLayoutStore } from "./workspace_names";

const NOW = new Date(2026, 5, 10, 15, 0).getTime();

mountPerTest();

describe.skipIf(!HAVE_VEKCTL)("sidebar workspaces", () => {
  let runner: Vekctl;
  let base: string;
  let store: WorkspaceStore;
  let service: ConversationService;
  let layout: OrderLayoutStore;
  let binding: SessionBinding;
  const ids: Record<string, string> = {};
  const homes: string[] = [];

  const makeStore = () => {
    const adapter = createNativeAdapter(runner.invoke);
    return new WorkspaceStore({ openDocument: (file) => adapter.kv.load(file, { autoSave: false }), checkDirectory: nativeDirectoryCheck(runner.invoke) });
  };

  function memoryLayout(): OrderLayoutStore {
    const s = createStore<{ layoutState: Record<string, Record<string, unknown>> }>({ layoutState: {} });
    return {
      get: () => s.get(),
      subscribe: (l) => s.subscribe(() => l()),
      setLayoutState: (key, partial) => s.set((x) => ({ layoutState: { ...x.layoutState, [key]: { ...(x.layoutState[key] ?? {}), ...partial } } })),
    };
  }

  function Sidebar() {
    const workspaces = useSidebarWorkspaces(store, layout, move);
    return <SessionSidebar index={service} selectedId={null} onOpen={() => {}} onNewChat={() => {}} workspaces={workspaces} now={() => NOW} />;
  }

  beforeAll(async () => {
    await initI18n();
    stubResizeObserver();
    base = makeOutsideDir("vek-ws-order-");
  });

  afterAll(async () => {
    await runner?.stop();
    for (const home of homes) removeHome(home);
    removeHome(base);
  });

  beforeEach(async () => {
    // A runner of its own per case: a fresh workspaces file.
    await runner?.stop();
    runner = startVekctl();
    homes.push(runner.home);
    store = makeStore();
    // Stored order: Zeta, Hidden (no conversations), Alpha.
    for (const name of ["Zeta", "Hidden", "Alpha"]) {
      const dir = join(base, `${name}-${Math.random().toString(36).slice(2)}`);
      mkdirSync(dir, { recursive: true });
      ids[name] = (await store.createWorkspace([dir], name)).id;
    }
    const repo = new MemoryConversationRepository();
    await repo.init();
    service = new ConversationService({ repository: repo, now: () => NOW });
    await service.init();
    await service.saveDraft("c-zeta", { title: "In Zeta", workspaceId: ids.Zeta });
    await service.saveDraft("c-alpha", { title: "In Alpha", workspaceId: ids.Alpha });
    layout = memoryLayout();
    const meta = new Map<string, string>();
    binding = new SessionBinding({
      workspaces: store, rows: service,
      meta: { sessionWorkspaceId: (c) => meta.get(c), setSessionWorkspaceId: (c, w) => void meta.set(c, w), backfillSessionWorkspaces: () => 0 },
    });
  });

  const move = (id: string, workspaceId: string) => binding.moveSessionWorkspace(id, workspaceId);

  const sections = () => [...container.querySelectorAll("[data-workspace]")].map((w) => w.querySelector("[data-workspace-name]")?.textContent);
  const settle = async (until: () => boolean) => {
    for (let i = 0; i < 150 && !until(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
  };
  const openMenu = (css: string) => act(() => void document.querySelector(css)!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
  const choose = (css: string) => act(async () => document.querySelector<HTMLElement>(css)!.click());

  it("orders the sections as chosen and keeps the choice in the layout state", async () => {
    layout.setLayoutState(SIDEBAR_LAYOUT_KEY, { workspaceOrder: "manual" });
    await act(async () => root.render(<Sidebar />));
    await settle(() => sections().length === 2 && sections()[0] === "Zeta");
    expect(sections()).toEqual(["Zeta", "Alpha"]);

    await openMenu(`[data-workspace="${ids.Zeta}"] [data-action=workspace-menu]`);
    await choose("[data-order=name]");
    await settle(() => sections()[0] === "Alpha");
    expect(sections()).toEqual(["Alpha", "Zeta"]);
    expect(layout.get().layoutState[SIDEBAR_LAYOUT_KEY]).toEqual({ workspaceOrder: "name" });
  });

  it("moves a workspace up past a hidden one, by hand, and the stored order keeps it", async () => {
    await act(async () => root.render(<Sidebar />));
    await settle(() => sections().length === 2);
    await openMenu(`[data-workspace="${ids.Alpha}"] [data-action=workspace-menu]`);
    // Alpha is last of the shown sections in the manual order: nothing below it.
    act(() => layout.setLayoutState(SIDEBAR_LAYOUT_KEY, { workspaceOrder: "manual" }));
    await settle(() => sections()[0] === "Zeta");
    expect(document.querySelector("[data-menu=move-down]")?.getAttribute("data-disabled")).not.toBeNull();
    await choose("[data-menu=move-up]");
    await settle(() => sections()[0] === "Alpha");
    expect(sections()).toEqual(["Alpha", "Zeta"]);
    const fresh = orderedWorkspaces(await makeStore().load()).map((w) => w.name);
    expect(fresh).toEqual(["Alpha", "Zeta", "Hidden"]);
  });

  it("a manual move from another order makes the order manual", async () => {
    layout.setLayoutState(SIDEBAR_LAYOUT_KEY, { workspaceOrder: "name" });
    await act(async () => root.render(<Sidebar />));
    await settle(() => sections()[0] === "Alpha");
    await openMenu(`[data-workspace="${ids.Zeta}"] [data-action=workspace-menu]`);
    await choose("[data-menu=move-up]");
    await settle(() => layout.get().layoutState[SIDEBAR_LAYOUT_KEY]?.workspaceOrder === "manual");
    await settle(() => sections()[0] === "Zeta");
    expect(sections()).toEqual(["Zeta", "Alpha"]);
  });

  it("moves a conversation to another workspace from its row's menu, and its work follows at once", async () => {
    expect((await binding.resolveSessionWorkspace("c-zeta"))?.name).toBe("Zeta");
    await act(async () => root.render(<Sidebar />));
    await settle(() => sections().length === 2);
    await openMenu(`[data-session=c-zeta] [data-action=row-menu]`);
    await openMenu("[data-menu=move]");
    await settle(() => !!document.querySelector("[data-move-to]"));
    const targets = [...document.querySelectorAll("[data-move-to]")].map((e) => e.textContent);
    expect(targets).toEqual(["Hidden", "Alpha"]);
    await choose(`[data-move-to="${ids.Alpha}"]`);
    await settle(() => sections().length === 1);
    expect(sections()).toEqual(["Alpha"]);
    expect((await service.loadRow("c-zeta"))?.workspaceId).toBe(ids.Alpha);
    expect((await binding.resolveSessionWorkspace("c-zeta"))?.name).toBe("Alpha");
    const toast = toaster.store.get().toasts.at(-1);
    expect([toast?.title, toast?.description]).toEqual([
      "Moved to Alpha",
      "Future write scope and output follow this workspace; files already produced stay where they are.",
    ]);
  });
});
