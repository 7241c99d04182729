// The Workspace tab's directories: each with its display name (renamed in place), its path and a
// mark when it is missing, moved up or down, replaced (the first one, which resets the custom
// security settings), removed after a confirmation (never the last), and new ones added from the
// folder picker after a confirmation; the workspace store checks every change.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Folder, MoreHorizontal, Plus } from "lucide-react";
import { useState } from "react";
import type { Workspace } from "../../agent/workspaces/types";
import { t } from "../../i18n";
import { toaster } from "../../util/toasts";
import { iconButton, menuContent, menuItem } from "../session_actions";

export interface DirectorySource {
  pickDir(): Promise<string | null>;
  addRoot(id: string, path: string): Promise<void>;
  removeRoot(id: string, path: string): Promise<void>;
  moveRoot(id: string, path: string, direction: -1 | 1): Promise<void>;
  renameRoot(id: string, path: string, name: string): Promise<void>;
  replaceFirstRoot(id: string, path: string): Promise<void>;
}

type Pending =
  | { kind: "add"; path: string }
  | { kind: "replace"; path: string }
  | { kind: "remove"; path: string; name: string };

const baseName = (p: string) => p.replace(/\/+$/, "").split("/").pop() || p;
const smallButton = "rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[12px] dark:border-zinc-700";

// The confirmation's question and explanation for a pending change.
export function confirmationText(p: Pending, ws: Pick<Workspace, "name" | "roots">): { title: string; body: string } {
  if (p.kind === "add") return { title: t("terminal:workspace.addConfirm", { name: ws.name }), body: t("terminal:workspace.addExplain") };
  if (p.kind === "replace") return { title: t("terminal:workspace.replaceConfirm", { name: ws.name }), body: t("terminal:workspace.replaceExplain") };
  const body = t("terminal:workspace.removeExplain") + (ws.roots.length === 2 ? " " + t("terminal:workspace.singleLeft") : "");
  return { title: t("terminal:workspace.removeConfirm", { name: p.name }), body };
}

export function WorkspaceDirectories({ ws, missing, source }: { ws: Workspace; missing: ReadonlySet<string>; source: DirectorySource }) {
  const [pending, setPending] = useState<Pending | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const failed = (action: string) => (err: unknown) =>
    toaster.push("danger", t("shell:pane.workspace.failed", { action }), { description: err instanceof Error ? err.message : String(err) });
  const pick = (kind: "add" | "replace") =>
    source.pickDir().then(
      (path) => path && setPending({ kind, path }),
      (err) => {
        if (!/dialog cancelled/i.test(String(err instanceof Error ? err.message : err))) toaster.push("danger", t("terminal:workspace.pickFailed"));
      },
    );
  const confirm = async () => {
    const p = pending;
    if (!p) return;
    setPending(null);
    if (p.kind === "add") return source.addRoot(ws.id, p.path).catch(failed(t("terminal:workspace.add")));
    if (p.kind === "replace") {
      return source.replaceFirstRoot(ws.id, p.path).then(() => toaster.push("ok", t("terminal:workspace.replaced")), failed(t("terminal:workspace.replace")));
    }
    return source.removeRoot(ws.id, p.path).catch(failed(t("terminal:workspace.remove")));
  };
  const saveName = (path: string) => {
    setRenaming(null);
    void source.renameRoot(ws.id, path, draft).catch(failed(t("terminal:workspace.rename")));
  };
  const asked = pending ? confirmationText(pending, ws) : null;
  return (
    <section className="mt-4" data-section="directories">
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {ws.roots.map((r, i) => (
          <li key={r.path} className="flex min-w-0 items-center gap-2 rounded-lg border border-zinc-200 px-2.5 py-2 dark:border-zinc-800" data-root={r.path}>
            <Folder size={15} className="shrink-0 text-zinc-500" aria-hidden />
            <div className="min-w-0 flex-1">
              {renaming === r.path ? (
                <form onSubmit={(e) => {
                  e.preventDefault();
                  saveName(r.path);
                }}>
                  <input className="w-full rounded border border-zinc-300 bg-transparent px-1 text-[13px] dark:border-zinc-700" autoFocus value={draft}
                    aria-label={t("terminal:workspace.rename")} onChange={(e) => setDraft(e.target.value)} onBlur={() => saveName(r.path)} data-rename-root="" />
                </form>
              ) : (
                <p className="m-0 truncate font-medium">{r.name || baseName(r.path)}</p>
              )}
              <p className="m-0 truncate text-[12px] text-zinc-500" title={r.path}>{r.path}</p>
            </div>
            {missing.has(r.path) && <span className="shrink-0 text-[12px] text-amber-700 dark:text-amber-300" data-missing="">{t("shell:pane.workspace.notFound")}</span>}
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <button type="button" className={iconButton} aria-label={t("terminal:workspace.rootMenu")} title={t("terminal:workspace.rootMenu")} data-action="root-menu">
                  <MoreHorizontal size={15} />
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className={menuContent} align="end" sideOffset={4}>
                  {i > 0 && <DropdownMenu.Item className={menuItem} data-menu="root-up" onSelect={() => void source.moveRoot(ws.id, r.path, -1).catch(failed(t("terminal:workspace.moveUp")))}>{t("terminal:workspace.moveUp")}</DropdownMenu.Item>}
                  {i < ws.roots.length - 1 && <DropdownMenu.Item className={menuItem} data-menu="root-down" onSelect={() => void source.moveRoot(ws.id, r.path, 1).catch(failed(t("terminal:workspace.moveDown")))}>{t("terminal:workspace.moveDown")}</DropdownMenu.Item>}
                  <DropdownMenu.Item className={menuItem} data-menu="root-rename" onSelect={() => {
                    setDraft(r.name ?? "");
                    setRenaming(r.path);
                  }}>{t("terminal:workspace.rename")}</DropdownMenu.Item>
                  {i === 0 && <DropdownMenu.Item className={menuItem} data-menu="root-replace" onSelect={() => void pick("replace")}>{t("terminal:workspace.replaceMenu")}</DropdownMenu.Item>}
                  {ws.roots.length > 1 && (
                    <DropdownMenu.Item className={menuItem} data-menu="root-remove" onSelect={() => setPending({ kind: "remove", path: r.path, name: r.name || baseName(r.path) })}>
                      {t("terminal:workspace.remove")}
                    </DropdownMenu.Item>
                  )}
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          </li>
        ))}
      </ul>
      {asked && pending && (
        <div className="mt-2 rounded-lg border border-amber-300 px-3 py-2 dark:border-amber-700" role="alertdialog" aria-label={asked.title} data-confirm={pending.kind}>
          <p className="m-0 font-medium">{asked.title}</p>
          {pending.kind !== "remove" && <p className="m-0 mt-1 truncate text-[12px] text-zinc-500" title={pending.path}>{pending.path}</p>}
          <p className="m-0 mt-1 text-[12px] leading-5 text-zinc-500" data-confirm-body="">{asked.body}</p>
          <div className="mt-2 flex justify-end gap-1">
            <button type="button" className={smallButton} onClick={() => setPending(null)}>{t("terminal:git.cancel")}</button>
            <button type="button" className={smallButton} data-action="confirm" onClick={() => void confirm()}>{t("terminal:workspace.confirm")}</button>
          </div>
        </div>
      )}
      <button type="button" className={smallButton + " mt-2 inline-flex items-center gap-1"} data-action="add-root" onClick={() => void pick("add")}>
        <Plus size={13} aria-hidden />{t("terminal:workspace.addMenu")}
      </button>
    </section>
  );
}
