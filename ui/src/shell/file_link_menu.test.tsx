// @vitest-environment jsdom
// The file menu of answer file links: its entries per kind of file, the header, the composer
// reference and the Ctrl-click that hands the file to the system application.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { composerInserts } from "../composer/insert_channel";
import { initI18n } from "../i18n";
import { FileLinkHostProvider, type FileLinkHost } from "../message/file_link_host";
import { FILE_LINK_PREFIX } from "../message/links";
import { MarkdownBody, preloadMarkdownRenderer } from "../message/markdown";
import { container, mountPerTest, root } from "../test_support/dom";
import { fileKind, fileLinkHost, fileMenuEntries, locate, tildePath, type EditorApp } from "./file_link_menu";

mountPerTest();
beforeAll(async () => {
  await initI18n();
  await preloadMarkdownRenderer();
});

const APPS: EditorApp[] = [{ id: "code", name: "VS Code" }, { id: "gedit", name: "Text Editor" }];
const ROOTS = [{ path: "/home/ann/proj" }];

describe("file menu entries", () => {
  it.each([
    ["site/index.html", "html", ["preview", "viewSource", "app:code", "app:gedit", "openInBrowser", "reveal", "reference", "copyPath"]],
    ["README.md", "rendered", ["preview", "viewSource", "app:code", "app:gedit", "openWithSystem", "reveal", "reference", "copyPath"]],
    ["data/table.CSV", "rendered", ["preview", "viewSource", "app:code", "app:gedit", "openWithSystem", "reveal", "reference", "copyPath"]],
    ["src/main.cpp", "other", ["openInViewer", "app:code", "app:gedit", "openWithSystem", "reveal", "reference", "copyPath"]],
    ["img/logo.png", "image", ["openInViewer", "app:code", "app:gedit", "openWithSystem", "reveal", "reference", "copyPath"]],
    ["src/widgets/", "directory", ["showInTree", "app:code", "app:gedit", "openWithSystem", "reveal"]],
    ["Makefile", "other", ["openInViewer", "app:code", "app:gedit", "openWithSystem", "reveal", "reference", "copyPath"]],
    ["/etc/hosts.conf", "other", ["openInViewer", "app:code", "app:gedit", "openWithSystem", "reveal", "reference", "copyPath"]],
  ])("%s is %s", (path, kind, ids) => {
    expect(fileKind(path)).toBe(kind);
    const entries = fileMenuEntries(fileKind(path), APPS, true);
    expect(entries.map((e) => (e.app ? `app:${e.app.id}` : e.id))).toEqual(ids);
    expect(entries.filter((e) => e.app).map((e) => e.label)).toEqual(["Open in VS Code", "Open in Text Editor"]);
  });

  it("offers no editor when another computer is controlled", () => {
    expect(fileMenuEntries("other", APPS, false).some((e) => e.id === "openInApp")).toBe(false);
  });

  it.each([
    ["README.md", { absolute: "/home/ann/proj/README.md", inside: true, referenced: "README.md" }],
    ["/home/ann/proj/src/a.ts", { absolute: "/home/ann/proj/src/a.ts", inside: true, referenced: "src/a.ts" }],
    ["/home/ann/project2/a.ts", { absolute: "/home/ann/project2/a.ts", inside: false, referenced: "/home/ann/project2/a.ts" }],
    ["/etc/hosts", { absolute: "/etc/hosts", inside: false, referenced: "/etc/hosts" }],
  ])("locates %s", (path, at) => {
    expect(locate(ROOTS, path)).toEqual(at);
  });

  it.each([
    ["/home/ann/proj", "~/proj"],
    ["/Users/bo", "~"],
    ["/homes/ann/x", "/homes/ann/x"],
    ["/etc", "/etc"],
  ])("shows %s as %s", (path, shown) => expect(tildePath(path)).toBe(shown));
});

async function showLink(path: string, host: FileLinkHost, opened: Array<[string, number | undefined]> = []) {
  const text = `See [the file](${FILE_LINK_PREFIX}${encodeURIComponent(path)}).`;
  await act(async () =>
    root.render(
      <FileLinkHostProvider host={host}>
        <MarkdownBody complete text={text} onOpenFile={(p, l) => opened.push([p, l])} />
      </FileLinkHostProvider>,
    ),
  );
  for (let i = 0; i < 100 && !container.querySelector(".md-file-link"); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  return container.querySelector<HTMLButtonElement>(".md-file-link")!;
}

async function openMenu(link: HTMLElement): Promise<HTMLElement> {
  await act(async () => {
    link.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  });
  const menu = document.querySelector<HTMLElement>("[data-file-menu]");
  expect(menu).not.toBeNull();
  return menu!;
}

describe("file menu of a link", () => {
  it("shows the file, its folder and whether it lies outside the workspace", async () => {
    const link = await showLink("/srv/notes/plan.md:12", fileLinkHost(() => ROOTS));
    expect(link.title).toBe("Click to open · Ctrl+click to open with the system app");
    const menu = await openMenu(link);
    const header = menu.querySelector("[data-file-menu-header]")!;
    expect(header.textContent).toContain("plan.md");
    expect(header.textContent).toContain("/srv/notes");
    expect(header.querySelector("[data-outside]")?.textContent).toBe("Outside workspace");
    expect([...menu.querySelectorAll("[data-menu]")].map((e) => e.getAttribute("data-menu"))).toEqual(["preview", "viewSource", "openWithSystem", "reveal", "reference", "copyPath"]);
  });

  it("references the file with its line in the composer", async () => {
    const menu = await openMenu(await showLink("src/main.cpp#L42", fileLinkHost(() => ROOTS)));
    expect(menu.querySelector("[data-outside]")).toBeNull();
    expect(menu.querySelector("[data-file-menu-header]")!.textContent).toContain("~/proj/src");
    await act(async () => menu.querySelector<HTMLElement>('[data-menu="reference"]')!.click());
    expect(composerInserts.get().last?.text).toBe("@src/main.cpp:L42 ");
  });

  it("refuses a reference to a name with a quote", async () => {
    const before = composerInserts.get().last;
    const menu = await openMenu(await showLink('odd"name.txt', fileLinkHost(() => ROOTS)));
    await act(async () => menu.querySelector<HTMLElement>('[data-menu="reference"]')!.click());
    expect(composerInserts.get().last).toBe(before);
  });

  it("opens with the system app on Ctrl-click and in the viewer on a plain click", async () => {
    const system: string[] = [];
    const opened: Array<[string, number | undefined]> = [];
    const host: FileLinkHost = { Menu: ({ children }) => children, openWithSystem: (p) => system.push(p) };
    const link = await showLink("src/a.ts:3", host, opened);
    await act(async () => link.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    await act(async () => link.click());
    expect(system).toEqual(["src/a.ts"]);
    expect(opened).toEqual([["src/a.ts", 3]]);
  });
});
