// The file menu of a file link in an answer: opened from the link's context menu, it offers the
// in-app viewer, the editors found on this computer, the system application (the browser for
// HTML), the file manager, a reference in the composer and the path.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { useState } from "react";
import { insertIntoComposer } from "../composer/insert_channel";
import { referenceToken } from "../composer/reference_token";
import { t } from "../i18n";
import type { FileLinkHost, FileLinkMenuProps } from "../message/file_link_host";
import { nativeCommand } from "../platform/native";
import { isLocalCall } from "../platform/native_call";
import { tryWriteClipboardText } from "../util/clipboard";
import { fileKind as nameKind, renderedView } from "../util/file_kind";
import { toaster } from "../util/toasts";
import { openFileAt } from "./open_file";
import type { PaneRoot } from "./panes/files_pane";
import { absoluteIn, rootOf } from "./panes/file_tree";
import { menuContent, menuItem } from "./session_actions";
import { showSidePane } from "./side_pane";
import { compactNow } from "./viewport";

export interface EditorApp {
  id: string;
  name: string;
  // What open_path_with takes to start it (the desktop names its program), else the id.
  with?: string;
}

export type FileKind = "html" | "rendered" | "image" | "other" | "directory";

export type EntryId = "preview" | "viewSource" | "openInViewer" | "showInTree" | "openInApp" | "openWithSystem" | "openInBrowser" | "reveal" | "reference" | "copyPath";

export interface MenuEntry {
  id: EntryId;
  label: string;
  app?: EditorApp;
}

// What a link names, by its text: a directory only when it ends in "/" (README, Makefile and
// other names without an extension are files).
export function fileKind(path: string): FileKind {
  if (/\/$/.test(path)) return "directory";
  const view = renderedView(path);
  if (view === "html") return "html";
  if (view === "markdown" || view === "csv") return "rendered";
  if (nameKind(path) === "image") return "image";
  return "other";
}

// The entries of the menu, in order. Editors are offered only where this computer is the one
// controlled: they would open on another screen otherwise.
export function fileMenuEntries(kind: FileKind, apps: readonly EditorApp[], local: boolean): MenuEntry[] {
  const entries: MenuEntry[] = [];
  const add = (id: EntryId, app?: EditorApp) => entries.push({ id, label: app ? t("message:fileMenu.openInApp", { app: app.name }) : t(`message:fileMenu.${id}`), ...(app ? { app } : {}) });
  if (kind === "directory") add("showInTree");
  else if (kind === "html" || kind === "rendered") {
    add("preview");
    add("viewSource");
  } else add("openInViewer");
  if (local) for (const app of apps) add("openInApp", app);
  add(kind === "html" ? "openInBrowser" : "openWithSystem");
  add("reveal");
  if (kind === "directory") return entries;
  add("reference");
  add("copyPath");
  return entries;
}

// ---- editor applications, asked of the desktop at most once a minute ----

export const EDITOR_APPS_TTL_MS = 60_000;
let appsCache: { at: number; apps: Promise<EditorApp[]> } | null = null;

function parseApps(raw: unknown): EditorApp[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((a) => (a && typeof a.id === "string" && typeof a.name === "string" ? [{ id: a.id, name: a.name, ...(typeof a.with === "string" && a.with ? { with: a.with } : {}) }] : []));
}

export function editorApps(now = Date.now()): Promise<EditorApp[]> {
  if (appsCache && now - appsCache.at < EDITOR_APPS_TTL_MS) return appsCache.apps;
  const entry = { at: now, apps: Promise.resolve().then(() => nativeCommand("editor_apps", {})).then(parseApps) };
  appsCache = entry;
  // A failed answer is not kept: the next menu asks again.
  entry.apps = entry.apps.catch(() => {
    if (appsCache === entry) appsCache = null;
    return [];
  });
  return entry.apps;
}

export function forgetEditorApps(): void {
  appsCache = null;
}

// ---- what the entries do ----

function baseName(path: string): string {
  return path.replace(/\/+$/, "").split("/").pop() || path;
}

function folderOf(path: string): string {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

// Home directories shown as "~".
export function tildePath(path: string): string {
  return path.replace(/^(?:\/home\/[^/]+|\/Users\/[^/]+|[A-Za-z]:[\\/]Users[\\/][^\\/]+)(?=$|[\\/])/, "~");
}

function reason(err: unknown): string {
  return err instanceof Error ? err.message : String(err ?? "");
}

function failed(title: string, err: unknown) {
  toaster.push("danger", title, { description: reason(err) });
}

export function openWithSystem(absolute: string): void {
  Promise.resolve()
    .then(() => nativeCommand("open_path", { path: absolute }))
    .catch((err) => failed(t("message:fileMenu.openFailed", { name: baseName(absolute) }), err));
}

function openInApp(absolute: string, app: EditorApp): void {
  Promise.resolve()
    .then(() => {
      if (!isLocalCall()) throw new Error(t("message:fileMenu.notLocal"));
      return nativeCommand("open_path_with", { path: absolute, with: app.with ?? app.id });
    })
    .catch((err) => failed(t("message:fileMenu.openFailed", { name: baseName(absolute) }), err));
}

function reveal(absolute: string): void {
  Promise.resolve()
    .then(() => nativeCommand("reveal_path", { path: absolute }))
    .catch((err) => failed(t("message:fileMenu.revealFailed", { name: baseName(absolute) }), err));
}

interface Located {
  absolute: string;
  inside: boolean;
  // How a reference names the file: relative to a lone directory, else absolute.
  referenced: string;
}

export function locate(roots: readonly PaneRoot[] | null, path: string): Located {
  const absolute = absoluteIn(roots, path);
  const list = roots ?? [];
  const root = list.length ? rootOf(list, absolute) : null;
  const base = root ? (root.endsWith("/") ? root : root + "/") : null;
  const inside = base !== null && absolute.startsWith(base);
  const referenced = inside && list.length === 1 ? absolute.slice(base!.length) : absolute;
  return { absolute, inside, referenced };
}

function run(entry: MenuEntry, at: Located, line: number | undefined) {
  switch (entry.id) {
    case "preview":
    case "viewSource":
    case "openInViewer":
      return void openFileAt(at.absolute, line);
    case "showInTree":
      return void showSidePane("files", compactNow());
    case "openInApp":
      return openInApp(at.absolute, entry.app!);
    case "openWithSystem":
    case "openInBrowser":
      return openWithSystem(at.absolute);
    case "reveal":
      return reveal(at.absolute);
    case "reference": {
      const token = referenceToken(at.referenced, line ? { start: line } : undefined);
      if (!token) return void toaster.push("warn", t("message:fileMenu.quoteName"));
      return insertIntoComposer(token + " ");
    }
    case "copyPath":
      return void tryWriteClipboardText(at.absolute).then((ok) => ok && toaster.push("ok", t("message:fileMenu.copied"), { description: at.absolute }));
  }
}

function MenuBody({ path, line, roots, apps }: { path: string; line?: number; roots: readonly PaneRoot[] | null; apps: readonly EditorApp[] }) {
  const at = locate(roots, path);
  const entries = fileMenuEntries(fileKind(path), apps, isLocalCall());
  return (
    <>
      <div className="max-w-72 px-2 pb-1.5 pt-1" data-file-menu-header="">
        <div className="truncate font-medium" title={at.absolute}>{baseName(at.absolute)}</div>
        <div className="truncate text-[12px] text-zinc-500" title={folderOf(at.absolute)}>{tildePath(folderOf(at.absolute))}</div>
        {!at.inside && <div className="mt-0.5 text-[12px] text-amber-600 dark:text-amber-400" data-outside="">{t("message:fileMenu.outside")}</div>}
      </div>
      <ContextMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
      {entries.map((entry) => (
        <ContextMenu.Item key={entry.app ? `app:${entry.app.id}` : entry.id} className={menuItem} data-menu={entry.app ? `app:${entry.app.id}` : entry.id} onSelect={() => run(entry, at, line)}>
          {entry.label}
        </ContextMenu.Item>
      ))}
    </>
  );
}

export function fileLinkHost(roots: () => readonly PaneRoot[] | null): FileLinkHost {
  function Menu({ path, line, children }: FileLinkMenuProps) {
    const [apps, setApps] = useState<readonly EditorApp[]>([]);
    const opened = (open: boolean) => {
      if (open) void editorApps().then(setApps);
    };
    return (
      <ContextMenu.Root onOpenChange={opened} modal={false}>
        <ContextMenu.Trigger asChild>{children}</ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className={menuContent} data-file-menu={path} aria-label={t("message:fileMenu.menu", { name: baseName(path) })}>
            <MenuBody path={path} line={line} roots={roots()} apps={apps} />
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
    );
  }
  return { Menu, openWithSystem: (path) => openWithSystem(absoluteIn(roots(), path)) };
}
