// Workspaces: the default security settings every workspace without its own follows (approval
// mode and sandbox), and the workspace list with each one's folders; removing a folder or a
// workspace asks first and never touches the files on disk.
import { Folder, FolderX, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { orderedWorkspaces, type WorkspaceStore } from "../../../agent/workspaces/store";
import { workspaceStore } from "../../../agent/workspaces/shared";
import type { ApprovalMode, SandboxMode, WorkspacesDocument } from "../../../agent/workspaces/types";
import { t } from "../../../i18n";
import { Button, ConfirmDialog, Group, Notice, Row, SectionFrame, Select } from "../controls";

const APPROVAL_MODES: ApprovalMode[] = ["ask", "auto", "full"];
const SANDBOX_MODES: SandboxMode[] = ["workspace", "readOnly", "full"];

type Asking = { kind: "root"; id: string; path: string } | { kind: "workspace"; id: string; name: string } | null;

export function WorkspacesSection({ store: given }: { store?: Pick<WorkspaceStore, "load" | "subscribe" | "setWorkspaceDefaults" | "removeWorkspaceRoot" | "removeWorkspace"> }) {
  const [store] = useState(() => given ?? workspaceStore());
  const [doc, setDoc] = useState<WorkspacesDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking>(null);
  useEffect(() => {
    store.load().then(setDoc, (err) => setError(String(err?.message ?? err)));
    return store.subscribe(setDoc);
  }, [store]);
  const run = (p: Promise<unknown>) => p.catch((err) => setError(err instanceof Error ? err.message : String(err)));
  const defaults = doc?.defaults;
  const list = doc ? orderedWorkspaces(doc).filter((w) => w.archivedAt === undefined) : [];
  return (
    <SectionFrame id="workspaces" title={t("settings:sections.workspaces.label")} description={t("settings:sections.workspaces.description")}>
      {defaults && (
        <Group title={t("settings:workspaces.defaults")} testid="workspace-defaults">
          <Row label={t("settings:workspaces.approvalMode")} hint={t(`settings:workspaces.approval.${defaults.approvalMode}Hint`)} testid="approval-mode">
            <Select testid="approval-mode-select" value={defaults.approvalMode} options={APPROVAL_MODES.map((m) => ({ value: m, label: t(`settings:workspaces.approval.${m}`) }))}
              onChange={(m) => void run(store.setWorkspaceDefaults({ ...defaults, approvalMode: m }))} />
          </Row>
          <Row label={t("settings:workspaces.sandbox")} hint={t(`settings:workspaces.sandboxMode.${defaults.sandbox.mode}Hint`)} testid="sandbox-mode">
            <Select testid="sandbox-mode-select" value={defaults.sandbox.mode} options={SANDBOX_MODES.map((m) => ({ value: m, label: t(`settings:workspaces.sandboxMode.${m}`) }))}
              onChange={(m) => void run(store.setWorkspaceDefaults({ ...defaults, sandbox: { ...defaults.sandbox, mode: m } }))} />
          </Row>
        </Group>
      )}
      <Group title={t("settings:workspaces.list")} testid="workspace-list">
        {doc === null ? (
          <div className="px-4 py-3"><Notice>{t("settings:common.loading")}</Notice></div>
        ) : list.length === 0 ? (
          <div className="px-4 py-3"><Notice testid="workspaces-none">{t("settings:workspaces.none")}</Notice></div>
        ) : (
          list.map((w) => (
            <div key={w.id} data-workspace={w.id} className="px-4 py-3">
              <div className="flex items-center gap-2">
                <span className="min-w-0 flex-1 truncate text-[14px] font-medium">{w.name}</span>
                {w.security && <span className="rounded-full bg-zinc-100 px-2 text-[11px] text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">{t("settings:workspaces.custom")}</span>}
                <Button testid="workspace-remove" kind="danger" onClick={() => setAsking({ kind: "workspace", id: w.id, name: w.name })}><Trash2 size={13} aria-hidden />{t("settings:workspaces.remove")}</Button>
              </div>
              <ul className="m-0 mt-2 flex list-none flex-col gap-1 p-0">
                {w.roots.map((r) => (
                  <li key={r.path} className="flex items-center gap-2 text-[12.5px] text-zinc-600 dark:text-zinc-400">
                    <Folder size={13} className="shrink-0" aria-hidden />
                    <span className="min-w-0 flex-1 truncate font-mono" title={r.path}>{r.path}</span>
                    {w.roots.length > 1 && (
                      <button type="button" data-testid="root-remove" title={t("settings:workspaces.removeFolder")} aria-label={t("settings:workspaces.removeFolder")}
                        className="cursor-pointer rounded border-0 bg-transparent p-1 text-zinc-400 hover:bg-zinc-100 hover:text-red-600 dark:hover:bg-zinc-800"
                        onClick={() => setAsking({ kind: "root", id: w.id, path: r.path })}>
                        <FolderX size={13} aria-hidden />
                      </button>
                    )}
                  </li>
                ))}
              </ul>
            </div>
          ))
        )}
      </Group>
      {error && <Notice tone="error">{error}</Notice>}
      {asking?.kind === "root" && (
        <ConfirmDialog testid="root-confirm" title={t("settings:workspaces.removeFolderConfirm")} body={`${asking.path}\n${t("settings:workspaces.filesStay")}`} confirmLabel={t("settings:workspaces.removeFolder")}
          onCancel={() => setAsking(null)} onConfirm={async () => { await store.removeWorkspaceRoot(asking.id, asking.path); setAsking(null); }} />
      )}
      {asking?.kind === "workspace" && (
        <ConfirmDialog testid="workspace-confirm" title={t("settings:workspaces.removeConfirm", { name: asking.name })} body={t("settings:workspaces.filesStay")} confirmLabel={t("settings:workspaces.remove")}
          onCancel={() => setAsking(null)} onConfirm={async () => { await store.removeWorkspace(asking.id); setAsking(null); }} />
      )}
    </SectionFrame>
  );
}
