// The side pane's Workspace tab: the conversation's workspace with its badges and counts, its
// directories (a missing one marked), its security settings and where they change, and the
// actions on it (pin, make current, archive or restore) through the workspace store.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Folder, GitBranch, MoreHorizontal, ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import type { Workspace, WorkspaceSecurity, WorkspacesDocument } from "../../agent/workspaces/types";
import { t } from "../../i18n";
import { capabilities } from "../../platform/capabilities";
import { toaster } from "../../util/toasts";
import { GitPanel } from "../git/git_panel";
import { WorkspaceDirectories, type DirectorySource } from "./workspace_dirs";
import { WorkspaceInspector } from "./workspace_inspector";
import type { ReportSources } from "./workspace_report";
import { iconButton, menuContent, menuItem } from "../session_actions";

export interface WorkspacePaneSource {
  load(): Promise<WorkspacesDocument>;
  subscribe(listener: (doc: WorkspacesDocument) => void): () => void;
  // The workspace the conversation is bound to, else where it would go.
  resolve(conversationId: string): Promise<Workspace | undefined>;
  effectiveSecurityOf(id: string): Promise<WorkspaceSecurity>;
  dirExists(path: string): Promise<boolean>;
  sessionCount(workspaceId: string): number;
  setWorkspacePinned(id: string, on: boolean): Promise<void>;
  setCurrentWorkspace(id: string): Promise<void>;
  setWorkspaceArchived(id: string, on: boolean): Promise<void>;
}

export interface SecurityFacts {
  names: string;
  inherited: boolean;
  denied: number;
  writable: number;
  readTightened: boolean;
  // What holds shell runs here: the kernel, nothing (full access), or only the approvals.
  confinement: "enforced" | "unconfined" | "notEnforced";
}

// What the security section says: the approval and sandbox names, whether they are the global
// defaults, and the extra paths.
export function securityFacts(ws: Pick<Workspace, "security">, effective: WorkspaceSecurity, sandboxEnforced: boolean): SecurityFacts {
  const approval = t(`chat:composer.approval.modes.${effective.approvalMode}.name`);
  const sandbox = t(`chat:composer.approval.sandbox.${effective.sandbox.mode}`);
  return {
    names: sandboxEnforced ? `${approval} · ${sandbox}` : approval,
    inherited: ws.security === undefined,
    denied: effective.sandbox.extraDeny.length,
    writable: effective.sandbox.extraWritable.length,
    readTightened: effective.sandbox.readScope !== "all",
    confinement: !sandboxEnforced ? "notEnforced" : effective.sandbox.mode === "full" ? "unconfined" : "enforced",
  };
}

interface Shown {
  ws: Workspace;
  current: boolean;
  security: SecurityFacts;
  missing: ReadonlySet<string>;
}

function useShownWorkspace(conversationId: string, source: WorkspacePaneSource): Shown | null | undefined {
  const [shown, setShown] = useState<Shown | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    const read = async (doc?: WorkspacesDocument) => {
      const d = doc ?? (await source.load());
      const resolved = await source.resolve(conversationId);
      const ws = resolved ? (d.workspaces.find((w) => w.id === resolved.id) ?? resolved) : undefined;
      if (!ws) return live && setShown(null);
      const effective = await source.effectiveSecurityOf(ws.id);
      const checks = await Promise.all(ws.roots.map(async (r) => [r.path, await source.dirExists(r.path).catch(() => true)] as const));
      if (!live) return;
      setShown({
        ws,
        current: d.currentId === ws.id,
        security: securityFacts(ws, effective, capabilities().shellSandboxEnforced),
        missing: new Set(checks.filter(([, ok]) => !ok).map(([p]) => p)),
      });
    };
    const failed = () => live && setShown(null);
    read().catch(failed);
    const stop = source.subscribe((doc) => void read(doc).catch(failed));
    return () => {
      live = false;
      stop();
    };
  }, [conversationId, source]);
  return shown;
}

const badge = "rounded-full bg-zinc-500/12 px-2 py-0.5 text-[11px] text-zinc-600 dark:text-zinc-300";

export interface WorkspacePaneProps {
  conversationId: string;
  source: WorkspacePaneSource;
  // The Git section's links: the review pane on the uncommitted changes, a terminal in a directory.
  onReview?: () => void;
  onOpenTerminal?: (root: string) => void;
  // Without a shell on this device the repository is not read.
  showGit?: boolean;
  // The directories' editing; without it they are only listed.
  dirs?: DirectorySource;
  // The inspector's sources; without them it is left out.
  report?: ReportSources;
}

export function WorkspacePane({ conversationId, source, onReview, onOpenTerminal, showGit = true, dirs, report }: WorkspacePaneProps) {
  const shown = useShownWorkspace(conversationId, source);
  if (shown === undefined) return <p className="m-0 p-6 text-center text-[13px] text-zinc-500">{t("shell:pane.loading")}</p>;
  if (shown === null) return <p className="m-0 p-6 text-center text-[13px] text-zinc-500" data-pane-note="">{t("shell:pane.files.noWorkspace")}</p>;
  const { ws, current, security, missing } = shown;
  const pinned = ws.pinnedAt !== undefined;
  const archived = ws.archivedAt !== undefined;
  const act = (what: string, work: () => Promise<void>) => void work().catch((err) =>
    toaster.push("danger", t("shell:pane.workspace.failed", { action: what }), { description: err instanceof Error ? err.message : String(err) }));
  return (
    <div className="h-full overflow-y-auto px-4 py-3 text-[13px]" data-pane-view="workspace">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <h2 className="m-0 truncate text-[15px] font-semibold" title={ws.name}>{ws.name}</h2>
          <div className="mt-1.5 flex flex-wrap gap-1.5">
            {current && <span className={badge} data-badge="current">{t("shell:pane.workspace.current")}</span>}
            {pinned && <span className={badge} data-badge="pinned">{t("shell:pane.workspace.pinned")}</span>}
            {archived && <span className={badge} data-badge="archived">{t("shell:pane.workspace.archived")}</span>}
          </div>
          <p className="m-0 mt-1.5 text-[12px] text-zinc-500">
            {t("shell:pane.workspace.directories", { count: ws.roots.length })} · {t("shell:pane.workspace.sessions", { count: source.sessionCount(ws.id) })}
          </p>
        </div>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button type="button" className={iconButton} aria-label={t("shell:pane.workspace.menu")} title={t("shell:pane.workspace.menu")} data-action="workspace-menu">
              <MoreHorizontal size={16} />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className={menuContent} align="end" sideOffset={4}>
              <DropdownMenu.Item className={menuItem} data-menu="pin" onSelect={() => act(t(pinned ? "shell:pane.workspace.unpin" : "shell:pane.workspace.pin"), () => source.setWorkspacePinned(ws.id, !pinned))}>
                {t(pinned ? "shell:pane.workspace.unpin" : "shell:pane.workspace.pin")}
              </DropdownMenu.Item>
              {!current && !archived && (
                <DropdownMenu.Item className={menuItem} data-menu="current" onSelect={() => act(t("shell:pane.workspace.makeCurrent"), () => source.setCurrentWorkspace(ws.id))}>
                  {t("shell:pane.workspace.makeCurrent")}
                </DropdownMenu.Item>
              )}
              <DropdownMenu.Item className={menuItem} data-menu="archive"
                onSelect={() => act(t(archived ? "shell:pane.workspace.restore" : "shell:pane.workspace.archive"), () => source.setWorkspaceArchived(ws.id, !archived))}>
                {t(archived ? "shell:pane.workspace.restore" : "shell:pane.workspace.archive")}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>

      {dirs ? <WorkspaceDirectories ws={ws} missing={missing} source={dirs} /> : (
      <ul className="m-0 mt-4 flex list-none flex-col gap-1 p-0" data-section="directories">
        {ws.roots.map((r) => (
          <li key={r.path} className="flex min-w-0 items-center gap-2 rounded-lg border border-zinc-200 px-2.5 py-2 dark:border-zinc-800" data-root={r.path}>
            <Folder size={15} className="shrink-0 text-zinc-500" aria-hidden />
            <div className="min-w-0 flex-1">
              <p className="m-0 truncate font-medium">{r.name || r.path.replace(/\/+$/, "").split("/").pop()}</p>
              <p className="m-0 truncate text-[12px] text-zinc-500" title={r.path}>{r.path}</p>
            </div>
            {missing.has(r.path) && <span className="shrink-0 text-[12px] text-amber-700 dark:text-amber-300" data-missing="">{t("shell:pane.workspace.notFound")}</span>}
          </li>
        ))}
      </ul>
      )}

      <section className="mt-4 rounded-lg border border-zinc-200 px-3 py-2.5 dark:border-zinc-800" data-section="security">
        <h3 className="m-0 flex items-center gap-1.5 text-[12px] font-semibold uppercase tracking-wide text-zinc-500">
          <ShieldCheck size={13} aria-hidden />{t("shell:pane.workspace.security")}
        </h3>
        <p className="m-0 mt-1.5 font-medium" data-security-names="">{security.names}</p>
        <p className="m-0 mt-0.5 text-[12px] text-zinc-500">
          {t(security.inherited ? "shell:pane.workspace.inherited" : "shell:pane.workspace.customised")}
          {" · "}
          <span data-confinement={security.confinement}>{t(`shell:pane.workspace.${security.confinement}`)}</span>
          {security.readTightened ? " · " + t("shell:pane.workspace.readsTightened") : ""}
        </p>
        {(security.denied > 0 || security.writable > 0) && (
          <p className="m-0 mt-0.5 text-[12px] text-zinc-500">{t("shell:pane.workspace.paths", { denied: security.denied, writable: security.writable })}</p>
        )}
        <p className="m-0 mt-2 text-[12px] leading-5 text-zinc-500">
          {t(capabilities().shellSandboxEnforced ? "shell:pane.workspace.whereToChange" : "shell:pane.workspace.whereToChangeApprovals")}
        </p>
      </section>

      {showGit && ws.roots[0] && !missing.has(ws.roots[0].path) && (
        <section className="mt-4 rounded-lg border border-zinc-200 px-3 py-2.5 dark:border-zinc-800" data-section="git">
          <h3 className="m-0 mb-2 flex items-center gap-1.5 text-[12px] font-semibold uppercase tracking-wide text-zinc-500">
            <GitBranch size={13} aria-hidden />{t("terminal:git.title")}
          </h3>
          <GitPanel root={ws.roots[0].path} onOpenTerminal={onOpenTerminal} />
          {onReview && (
            <button type="button" className="mt-2 rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[12px] dark:border-zinc-700" data-action="review-uncommitted" onClick={onReview}>
              {t("terminal:git.review")}
            </button>
          )}
        </section>
      )}

      {report && <WorkspaceInspector workspaceId={ws.id} sources={report} />}
    </div>
  );
}
