// @vitest-environment jsdom
// The side pane and the compact layout: how the pane and the sidebar share a row, the pane's
// stored state and its tabs, the panel parameters in the address, the frame on wide, narrow and
// compact windows, and the Files tab over real files on disk.
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act, useState } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { container, mountPerTest, root } from "../test_support/dom";
import { composerInserts } from "../composer/insert_channel";
import { frameState, setContextPanelOpen, type LayoutStore } from "../frame/frame_state";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { Frame } from "../screens/frame";
import { settings } from "../stores/settings";
import { chatGeometry, isCompactLayout, sidePaneMaxWidth } from "./layout";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../test_support/vekctl";
import { FilesPane, treeSource, type TreeSource } from "./panes/files_pane";
import { SidePane } from "./side_pane_view";
import { VIEW_MAX_BYTES } from "./panes/file_tree";
import {
  closeSidePane, followSidePaneLayout, hideSidePane, openSidePane, setSidePaneWidth, showSidePane, sidePane, tabOfPanel, toggleSidePane, toggleSidePaneExpand, toggleTerminalTab,
} from "./side_pane";

function memoryLayout(initial: Record<string, unknown> = {}) {
  let state = { layoutState: { codex: initial } as Record<string, Record<string, unknown>> };
  const listeners = new Set<() => void>();
  const store: LayoutStore = {
    get: () => state,
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    setLayoutState: (key, partial) => {
      state = { layoutState: { ...state.layoutState, [key]: { ...state.layoutState[key], ...partial } } };
      listeners.forEach((l) => l());
    },
  };
  return { store, stored: () => state.layoutState.codex, replace: (codex: Record<string, unknown>) => ((state = { layoutState: { codex } }), listeners.forEach((l) => l())) };
}

const setWidth = (px: number) => Object.defineProperty(window, "innerWidth", { configurable: true, value: px });

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  sidePane.set({ open: false, tab: null, width: 0, beforeExpand: null, everOpened: false });
  frameState.set({ contextPanelOpen: true, contextPanelWidth: 275, lastSessionId: null });
  settings().store.set({ layoutState: {} });
});
mountPerTest();
afterEach(() => {
  setWidth(1024);
});

describe("sharing the row", () => {
  it.each<[string, number, number | null, number | null, { sidebarOverlay: boolean; sidePane: number | null }]>([
    // A 1280 px window less the 56 px rail.
    ["wide, automatic pane beside the docked sidebar", 1224, 275, 0, { sidebarOverlay: false, sidePane: 468 }],
    ["wide, a stored width beyond the largest", 1224, 275, 5000, { sidebarOverlay: false, sidePane: 644 }],
    // A 900 px window: the pane would leave the conversation under 300 px, so the sidebar overlays.
    ["narrow, sidebar open", 844, 275, 0, { sidebarOverlay: true, sidePane: 364 }],
    ["narrow, sidebar closed", 844, null, 0, { sidebarOverlay: false, sidePane: 364 }],
    ["no pane", 1224, 275, null, { sidebarOverlay: false, sidePane: null }],
    ["no pane, too narrow for the sidebar", 500, 275, null, { sidebarOverlay: true, sidePane: null }],
    ["the pane never goes under 360 px", 600, null, 0, { sidebarOverlay: false, sidePane: 360 }],
  ])("%s", (_name, viewport, sidebar, stored, expected) => {
    expect(chatGeometry(viewport, sidebar, stored)).toEqual(expected);
  });

  it("the expand width is the largest the pane may take", () => {
    expect(sidePaneMaxWidth(1224, 275)).toBe(644);
    expect(sidePaneMaxWidth(1224, null)).toBeCloseTo(734.4);
    expect(sidePaneMaxWidth(500, null)).toBe(360);
  });

  it.each([
    [519, false, true], [520, false, false], [1600, false, false], [1600, true, true],
  ])("a %i px window (phone %s) is compact: %s", (width, phone, compact) => {
    expect(isCompactLayout(width, phone)).toBe(compact);
  });
});

describe("pane state", () => {
  it("opens the pane's tabs only, toggles, and keeps what it shows in the layout state", () => {
    const layout = memoryLayout();
    const stop = followSidePaneLayout(layout.store);
    expect(openSidePane("browser" as never)).toBe(false);
    expect(sidePane.get().open).toBe(false);
    expect(openSidePane("terminal")).toBe(true);
    expect(layout.stored()).toEqual({ sidePaneOpen: true, sidePaneTab: "terminal", sidePaneWidth: 0 });
    expect(openSidePane("files")).toBe(true);
    expect(layout.stored()).toEqual({ sidePaneOpen: true, sidePaneTab: "files", sidePaneWidth: 0 });
    toggleSidePane("files");
    expect(sidePane.get()).toMatchObject({ open: false, everOpened: true });
    expect(layout.stored()).toMatchObject({ sidePaneOpen: false });
    toggleSidePane();
    expect(sidePane.get()).toMatchObject({ open: true, tab: "files" });
    stop();
  });

  it.each<[string, Record<string, unknown>, { open: boolean; tab: string | null; width: number }]>([
    ["an open pane on a tab", { sidePaneOpen: true, sidePaneTab: "files", sidePaneWidth: 480 }, { open: true, tab: "files", width: 480 }],
    ["a board tab", { sidePaneOpen: true, sidePaneTab: "board" }, { open: true, tab: "board", width: 0 }],
    ["an unknown tab reads as none, so the pane stays closed", { sidePaneOpen: true, sidePaneTab: "browser" }, { open: false, tab: null, width: 0 }],
    ["a negative width is automatic", { sidePaneOpen: false, sidePaneTab: "files", sidePaneWidth: -5 }, { open: false, tab: "files", width: 0 }],
    ["a width beyond the stored maximum is cut", { sidePaneOpen: true, sidePaneTab: "files", sidePaneWidth: 99999 }, { open: true, tab: "files", width: 6000 }],
    ["open without any tab stays closed", { sidePaneOpen: true }, { open: false, tab: null, width: 0 }],
    ["unreadable values read as defaults", { sidePaneOpen: "yes", sidePaneTab: 3, sidePaneWidth: "wide" }, { open: false, tab: null, width: 0 }],
  ])("reads back %s", (_name, stored, expected) => {
    const stop = followSidePaneLayout(memoryLayout(stored).store);
    expect(sidePane.get()).toMatchObject(expected);
    stop();
  });

  it("follows later changes of the stored state", () => {
    const layout = memoryLayout();
    const stop = followSidePaneLayout(layout.store);
    layout.replace({ sidePaneOpen: true, sidePaneTab: "files", sidePaneWidth: 420 });
    expect(sidePane.get()).toMatchObject({ open: true, tab: "files", width: 420 });
    stop();
  });

  it("expand switches between the largest width and the width before, automatic included", () => {
    const layout = memoryLayout();
    const stop = followSidePaneLayout(layout.store);
    openSidePane("files");
    toggleSidePaneExpand(700);
    expect(sidePane.get()).toMatchObject({ width: 700, beforeExpand: 0 });
    expect(layout.stored()).toMatchObject({ sidePaneWidth: 700 });
    toggleSidePaneExpand(700);
    expect(sidePane.get()).toMatchObject({ width: 0, beforeExpand: null });
    setSidePaneWidth(400);
    toggleSidePaneExpand(650);
    toggleSidePaneExpand(650);
    expect(sidePane.get().width).toBe(400);
    // A width chosen by hand ends the expanded state.
    toggleSidePaneExpand(650);
    setSidePaneWidth(100);
    expect(sidePane.get()).toMatchObject({ width: 360, beforeExpand: null });
    stop();
  });
});

describe("panel parameters", () => {
  it.each([
    ["fileview", "files"], ["changes", "changes"], ["terminal", "terminal"], ["workspace", "workspace"], ["visual", "visual"], ["board", "board"],
    ["browser", null], ["files", null], [undefined, null],
  ])("panel %s is the tab %s", (panel, tab) => {
    expect(tabOfPanel(panel)).toBe(tab);
  });

  it("compact: opening pushes the parameters, another tab replaces them, leaving removes them", () => {
    router().navigate("/chat/c1");
    const before = router().store.get();
    const index = router().currentIndex();
    expect(showSidePane("files", true)).toBe(true);
    expect(router().store.get().location).toEqual({ path: "/chat/c1", search: { panel: "fileview" } });
    expect(sidePane.get().open).toBe(false);
    expect(showSidePane("terminal", true, { terminal: "run-1", board: "ignored" })).toBe(true);
    expect(router().store.get().location.search).toEqual({ panel: "terminal", terminal: "run-1" });
    expect(router().currentIndex()).toBe(index + 1);
    hideSidePane(true);
    expect(router().store.get().location).toEqual(before.location);
  });

  it("desktop: a target goes into the address with its tab; another tab drops a panel that no longer shows", () => {
    router().navigate("/chat/c1");
    const index = router().currentIndex();
    showSidePane("board", false, { board: "ws::/p::deploy", tile: "t1", run: "r2", file: "x" });
    expect(sidePane.get()).toMatchObject({ open: true, tab: "board" });
    expect(router().store.get().location.search).toEqual({ panel: "board", board: "ws::/p::deploy", tile: "t1", run: "r2" });
    expect(router().currentIndex()).toBe(index);
    showSidePane("workspace", false);
    expect(router().store.get().location.search).toEqual({});
    hideSidePane(false);
  });

  it.each([
    ["desktop", false], ["compact", true],
  ])("%s: control and backquote show the terminal tab and put it away", (_name, compact) => {
    router().navigate("/chat/c1");
    toggleTerminalTab(compact);
    if (compact) expect(router().store.get().location.search).toEqual({ panel: "terminal" });
    else expect(sidePane.get()).toMatchObject({ open: true, tab: "terminal" });
    toggleTerminalTab(compact);
    expect(router().store.get().location.search).toEqual({});
    expect(sidePane.get().open).toBe(false);
  });

  it("desktop: opening leaves the address alone; closing drops a panel it named", () => {
    router().navigate("/chat/c1", { search: { panel: "fileview" } });
    showSidePane("files", false);
    expect(sidePane.get().open).toBe(true);
    hideSidePane(false);
    expect(sidePane.get().open).toBe(false);
    expect(router().store.get().location.search).toEqual({});
    closeSidePane();
  });
});

describe("the Files tab and its address", () => {
  it("shows the file the address names; back to the tree drops it, so the same file opens again", async () => {
    setWidth(1280);
    router().navigate("/chat/c1");
    const pane = () => act(() => root.render(<SidePane conversationId="c1" compact={false} width={480} roots={[{ path: "/w" }]} />));
    await pane();
    await act(() => void showSidePane("files", false, { file: "/w/src/a.ts" }));
    const shown = () => container.querySelector("[data-pane-view=file]")?.getAttribute("data-file") ?? null;
    expect(shown()).toBe("/w/src/a.ts");
    await act(() => container.querySelector<HTMLElement>("[data-action=show-in-tree]")!.click());
    expect(shown()).toBeNull();
    expect(router().store.get().location.search).toEqual({ panel: "fileview" });
    await act(() => void showSidePane("files", false, { file: "/w/src/a.ts" }));
    expect(shown()).toBe("/w/src/a.ts");
    // Another tab's target is not the Files tab's.
    await act(() => void showSidePane("terminal", false, { terminal: "bg-1" }));
    await act(() => void showSidePane("files", false));
    expect(shown()).toBeNull();
    hideSidePane(false);
  });
});

describe("the Terminal tab and its address", () => {
  it("shows the terminal panel, which says when this device has no terminals", async () => {
    setWidth(1280);
    router().navigate("/chat/c1");
    await act(() => void showSidePane("terminal", false, { terminal: "bg-1" }));
    await act(() => root.render(<SidePane conversationId="c1" compact={false} width={480} roots={[{ path: "/w" }]} />));
    expect(container.querySelector("[data-pane-unavailable]")).toBeNull();
    expect(container.querySelector("[data-pane-body=terminal]")?.textContent).toContain("Terminals are not available on this device");
    hideSidePane(false);
  });
});

describe("the frame with a side pane", () => {
  const panelBody = <p data-panel-body="" />;
  const render = (path: string, o: { panel?: string; own?: boolean } = {}) =>
    act(() =>
      root.render(
        <Frame path={path} contextPanel={panelBody} paneConversation="c1" panel={o.panel} ownCompactHeader={o.own}>
          <main data-page="chat" />
        </Frame>,
      ),
    );

  it("a wide window docks both; closing the pane stores it closed", async () => {
    setWidth(1280);
    await render("/chat/c1");
    await act(() => void openSidePane("files"));
    expect(container.querySelector("[data-context-panel=docked]")).not.toBeNull();
    const pane = container.querySelector<HTMLElement>("[data-side-pane=docked]")!;
    expect(pane.style.width).toBe("468px");
    expect(container.querySelector("[data-pane-tab=files]")?.getAttribute("aria-selected")).toBe("true");
    await act(() => container.querySelector<HTMLElement>("[data-action=pane-close]")!.click());
    expect(container.querySelector("[data-side-pane]")).toBeNull();
    expect(settings().store.get().layoutState.codex).toMatchObject({ sidePaneOpen: false });
  });

  it("a 900 px window: beside the pane the sidebar overlays, and opening the pane puts it away", async () => {
    setWidth(900);
    settings().setLayoutState("codex", { sidePaneOpen: true, sidePaneTab: "files" });
    await render("/chat/c1");
    expect(container.querySelector<HTMLElement>("[data-side-pane]")!.style.width).toBe("364px");
    expect(container.querySelector("[data-context-panel]")).toBeNull();
    await act(() => void setContextPanelOpen(true));
    expect(container.querySelector("[data-context-panel=overlay]")).not.toBeNull();
    await act(() => container.querySelector<HTMLElement>("[data-action=pane-close]")!.click());
    expect(container.querySelector("[data-context-panel=docked]")).not.toBeNull();
    await act(() => void openSidePane("files"));
    expect(container.querySelector("[data-context-panel]")).toBeNull();
    expect(frameState.get().contextPanelOpen).toBe(false);
  });

  it("the handle resizes in 16 px steps and by dragging, and expand takes the largest width", async () => {
    setWidth(1280);
    await render("/chat/c1");
    await act(() => void openSidePane("files"));
    const width = () => container.querySelector<HTMLElement>("[data-side-pane]")!.style.width;
    const handle = () => container.querySelector<HTMLElement>("[data-pane-resizer]")!;
    await act(() => void handle().dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "ArrowLeft" })));
    expect(width()).toBe("484px");
    await act(() => {
      handle().dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, clientX: 800, button: 0 }));
      handle().dispatchEvent(new MouseEvent("pointermove", { bubbles: true, clientX: 700 }));
    });
    expect(width()).toBe("584px");
    expect(document.documentElement.dataset.resizing).toBe("");
    await act(() => void handle().dispatchEvent(new MouseEvent("pointerup", { bubbles: true })));
    expect(document.documentElement.dataset.resizing).toBeUndefined();
    expect(settings().store.get().layoutState.codex).toMatchObject({ sidePaneWidth: 584 });
    await act(() => container.querySelector<HTMLElement>("[data-action=pane-expand]")!.click());
    expect(width()).toBe("644px");
    await act(() => container.querySelector<HTMLElement>("[data-action=pane-expand]")!.click());
    expect(width()).toBe("584px");
  });

  it("an address naming a pane opens it", async () => {
    setWidth(1280);
    await render("/chat/c1", { panel: "fileview" });
    expect(container.querySelector("[data-side-pane=docked]")).not.toBeNull();
  });

  it.each([
    ["board", "Boards aren't available yet"],
  ])("the %s tab says its view is not in this version", async (tab, title) => {
    setWidth(1280);
    await render("/chat/c1", { panel: tab });
    expect(container.querySelector("[data-side-pane]")?.getAttribute("data-tab")).toBe(tab);
    expect(container.querySelector(`[data-pane-unavailable=${tab}]`)?.textContent).toContain(title);
    expect(container.querySelectorAll("[data-pane-tab]")).toHaveLength(6);
  });

  it("the visual tab says when the conversation has no visual yet", async () => {
    setWidth(1280);
    await render("/chat/c1", { panel: "visual" });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(container.querySelector("[data-side-pane]")?.getAttribute("data-tab")).toBe("visual");
    expect(container.querySelector("[data-visual-empty]")?.textContent).toContain("No visual yet");
  });

  it("the tab strip names every tab on a wide pane, only the open one on a narrow pane", async () => {
    setWidth(1600);
    await render("/chat/c1");
    await act(() => void openSidePane("workspace"));
    const named = () => [...container.querySelectorAll("[data-pane-tab]")].filter((b) => b.textContent !== "").map((b) => b.getAttribute("data-pane-tab"));
    expect(named()).toEqual(["files", "changes", "terminal", "workspace", "visual", "board"]);
    setWidth(1280);
    await act(() => void window.dispatchEvent(new Event("resize")));
    expect(named()).toEqual(["workspace"]);
    expect(container.querySelector("[data-pane-tab=board]")?.getAttribute("title")).toBe("Board");
  });

  it("the page keeps its state when the window crosses into the compact layout and back", async () => {
    setWidth(1280);
    function Counter() {
      const [n, setN] = useState(0);
      return <button type="button" data-counter={n} onClick={() => setN(n + 1)} />;
    }
    const page = () => act(() => root.render(<Frame path="/settings" paneConversation={null}><Counter /></Frame>));
    await page();
    await act(() => container.querySelector<HTMLElement>("[data-counter]")!.click());
    for (const width of [460, 1280]) {
      setWidth(width);
      await act(() => void window.dispatchEvent(new Event("resize")));
      await page();
      expect(container.querySelector("[data-frame]")?.getAttribute("data-frame")).toBe(width < 520 ? "compact" : "desktop");
      expect(container.querySelector("[data-counter]")?.getAttribute("data-counter")).toBe("1");
    }
  });

  it("compact: no rail and no docked panel; the drawer navigates; the pane is a page", async () => {
    setWidth(460);
    await render("/chat");
    await act(() => void openSidePane("files"));
    expect(container.querySelector("[data-frame=compact]")).not.toBeNull();
    expect(container.querySelector(".frame-rail")).toBeNull();
    expect(container.querySelector("[data-context-panel]")).toBeNull();
    // The stored open pane is a desktop matter; the compact layout shows it only when asked.
    expect(container.querySelector("[data-side-pane]")).toBeNull();
    await act(() => container.querySelector<HTMLElement>("[data-action=open-drawer]")!.click());
    const items = [...container.querySelectorAll("[data-drawer-item]")].map((b) => b.getAttribute("data-drawer-item"));
    expect(items).toEqual(["new-chat", "/chat", "/agents", "/skills", "/mcp", "/hooks", "/tasks", "/settings"]);
    await act(() => container.querySelector<HTMLElement>("[data-backdrop]")!.click());
    expect(container.querySelector("[data-drawer]")).toBeNull();
    await act(() => container.querySelector<HTMLElement>("[data-action=open-drawer]")!.click());
    await act(() => container.querySelector<HTMLElement>("[data-drawer-item='/skills']")!.click());
    expect(router().store.get().location.path).toBe("/skills");
    expect(container.querySelector("[data-drawer]")).toBeNull();

    router().navigate("/chat/c1", { search: { panel: "terminal" } });
    await render("/chat/c1", { panel: "terminal", own: true });
    expect(container.querySelector("[data-compact-bar]")).toBeNull();
    // The page shows the tab its address names, whatever the docked pane last showed.
    expect(container.querySelector("[data-side-pane=page]")?.getAttribute("data-tab")).toBe("terminal");
    expect(container.querySelector(".frame-main")?.hasAttribute("inert")).toBe(true);
    await act(() => container.querySelector<HTMLElement>("[data-action=pane-back]")!.click());
    expect(router().store.get().location).toEqual({ path: "/chat/c1", search: {} });
  });
});

describe.skipIf(!HAVE_VEKCTL)("the Files tab over real files through the native commands", () => {
  let dir: string;
  let runner: Vekctl;
  let source: TreeSource;

  beforeAll(async () => {
    runner = startVekctl();
    source = treeSource((name, args) => runner.invoke(name, args));
    dir = await mkdtemp(join(tmpdir(), "vek-files-pane-"));
    await mkdir(join(dir, "src"));
    await mkdir(join(dir, "node_modules"));
    await mkdir(join(dir, "Docs"));
    await writeFile(join(dir, "src", "main.ts"), "export const answer = 42;\n");
    await writeFile(join(dir, "file10.txt"), "ten\n");
    await writeFile(join(dir, "file2.txt"), "two\n");
    await writeFile(join(dir, "empty.txt"), "");
    await writeFile(join(dir, "blob.bin"), Buffer.from([0, 1, 2, 3]));
    await writeFile(join(dir, "noext"), Buffer.from([0, 0, 0, 9, 0]));
    await writeFile(join(dir, "big.log"), "x".repeat(VIEW_MAX_BYTES + 10));
    await writeFile(join(dir, 'say "hi".txt'), "quoted\n");
  });
  afterAll(async () => {
    await runner.stop();
    removeHome(runner.home);
    await rm(dir, { recursive: true, force: true });
  });

  const names = () => [...container.querySelectorAll("[data-tree] [data-entry] > button")].map((b) => b.textContent);
  const click = (name: string) =>
    act(() => [...container.querySelectorAll<HTMLElement>("[data-tree] [data-entry] > button")].find((b) => b.textContent === name)!.click());
  // The native runner answers in its own time: wait for what the screen should show.
  const until = async (shown: () => boolean) => {
    for (let i = 0; i < 250 && !shown(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shown()).toBe(true);
  };
  const listed = () => container.querySelectorAll("[data-tree] [data-entry]").length > 0;
  const viewing = () => !!container.querySelector("[data-viewer]:not([data-viewer=loading])");

  it("folders first, numbers in order, build folders hidden; a folder opens in place", async () => {
    await act(() => root.render(<FilesPane roots={[{ path: dir }]} source={source} />));
    await until(listed);
    expect(names()).toEqual(["Docs", "src", "big.log", "blob.bin", "empty.txt", "file2.txt", "file10.txt", "noext", 'say "hi".txt']);
    await click("src");
    await until(() => names().includes("main.ts"));
    expect(container.querySelector(`[data-entry="${join(dir, "src")}"] > button`)?.getAttribute("aria-expanded")).toBe("true");
  });

  it.each([
    ["file2.txt", "text", "two"],
    ["empty.txt", "empty", "This file is empty (0 bytes)"],
    ["blob.bin", "binary", "This is a binary file and can't be previewed here"],
    ["noext", "binary", "This is a binary file and can't be previewed here"],
    ["big.log", "text", "Content is long; only the beginning is shown"],
  ])("the viewer shows %s as %s", async (name, kind, text) => {
    await act(() => root.render(<FilesPane roots={[{ path: dir }]} source={source} />));
    await until(listed);
    await click(name);
    await until(viewing);
    expect(container.querySelector("[data-viewer]")?.getAttribute("data-viewer")).toBe(kind);
    expect(container.querySelector("[data-viewer]")?.textContent).toContain(text);
    await act(() => container.querySelector<HTMLElement>("[data-action=show-in-tree]")!.click());
    expect(container.querySelector("[data-tree]")).not.toBeNull();
  });

  it("shows the file its address names, relative or absolute, and tells the address which file shows", async () => {
    const shown: Array<string | null> = [];
    const pane = (file: string | null) => <FilesPane roots={[{ path: dir }]} source={source} file={file} onShowFile={(p) => shown.push(p)} />;
    await act(() => root.render(pane("src/main.ts")));
    await until(viewing);
    expect(container.querySelector("[data-pane-view=file]")?.getAttribute("data-file")).toBe(join(dir, "src", "main.ts"));
    expect(container.querySelector("[data-viewer]")?.textContent).toContain("answer = 42");
    await act(() => root.render(pane(join(dir, "file2.txt"))));
    await until(() => container.querySelector("[data-pane-view=file]")?.getAttribute("data-file") === join(dir, "file2.txt") && viewing());
    expect(container.querySelector("[data-viewer]")?.textContent).toContain("two");
    // Only the user's own moves go back to the address.
    expect(shown).toEqual([]);
    await act(() => container.querySelector<HTMLElement>("[data-action=show-in-tree]")!.click());
    await until(listed);
    await click("file10.txt");
    await until(viewing);
    expect(shown).toEqual([null, join(dir, "file10.txt")]);
  });

  it("inserts a reference to the open file, and refuses a name with a quote", async () => {
    await act(() => root.render(<FilesPane roots={[{ path: dir }]} source={source} />));
    await until(listed);
    await click("src");
    await until(() => names().includes("main.ts"));
    await click("main.ts");
    await until(viewing);
    await act(() => container.querySelector<HTMLElement>("[data-action=insert-reference]")!.click());
    expect(composerInserts.get().last?.text).toBe("@src/main.ts ");
    await act(() => container.querySelector<HTMLElement>("[data-action=show-in-tree]")!.click());
    await until(listed);
    await click('say "hi".txt');
    await until(viewing);
    const before = composerInserts.get().last;
    await act(() => container.querySelector<HTMLElement>("[data-action=insert-reference]")!.click());
    expect(composerInserts.get().last).toBe(before);
  });

  it("several directories get a section each; no workspace and a failing root say so", async () => {
    await act(() => root.render(<FilesPane roots={[{ path: dir, name: "Project" }, { path: join(dir, "src") }]} source={source} />));
    await until(() => container.querySelectorAll("[data-root] [data-entry]").length > 9);
    expect([...container.querySelectorAll("[data-root] h3")].map((h) => h.textContent)).toEqual(["Project", "src"]);
    expect(container.textContent).toContain("2 folders");
    await act(() => root.render(<FilesPane roots={[]} source={source} />));
    expect(container.textContent).toContain("This session has no local workspace");
    await act(() => root.render(<FilesPane roots={[{ path: join(dir, "missing") }]} source={source} />));
    await until(() => !!container.textContent?.includes("Couldn't read this workspace"));
    expect(container.textContent).toContain("Couldn't read this workspace");
  });
});
