// The Git panel of a workspace directory: its branch with the upstream and how far ahead or
// behind, the uncommitted files and line totals, each file's change against the last commit,
// the recent commits, and the branch menu (switch, new branch, commit all, push, pull, fetch,
// open in terminal). Operations report through notices and always leave a fresh state behind.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { ChevronDown, GitBranch as BranchIcon, GitCommitHorizontal, Loader2, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { useStore } from "../../stores/store";
import { toaster } from "../../util/toasts";
import { iconButton, menuContent, menuItem } from "../session_actions";
import { GitOpError, subscribeRepo, type GitOpResult, type GitRepoState, type GitStore } from "./git_store";
import { isValidBranchName, type GitCommit, type GitEntry } from "./git_status";
import { gitStore } from "./git_shared";

export const MENU_BRANCHES_MAX = 10;

const SUCCESS_TEXT: Record<GitOpResult["op"], string> = {
  switch: "terminal:git.done.switch",
  newBranch: "terminal:git.done.newBranch",
  commit: "terminal:git.done.commit",
  push: "terminal:git.done.push",
  pull: "terminal:git.done.pull",
  fetch: "terminal:git.done.fetch",
};

function report(work: Promise<GitOpResult>): Promise<boolean> {
  return work.then(
    (r) => {
      toaster.push("ok", t(SUCCESS_TEXT[r.op], { name: r.detail }), r.detail ? { description: r.detail } : undefined);
      return true;
    },
    (err) => {
      const op = err instanceof GitOpError ? err.op : "fetch";
      toaster.push("danger", t("terminal:git.failed", { op: t(`terminal:git.ops.${op}`) }), { description: err instanceof Error ? err.message : String(err) });
      return false;
    },
  );
}

const LETTER_TONE: Record<GitEntry["kind"], string> = {
  untracked: "text-emerald-600", added: "text-emerald-600", deleted: "text-red-600", conflict: "text-red-600",
  renamed: "text-sky-600", typechange: "text-amber-600", modified: "text-amber-600",
};

export interface GitPanelProps {
  root: string;
  store?: GitStore;
  onOpenTerminal?: (root: string) => void;
}

export function GitPanel({ root, store = gitStore(), onOpenTerminal }: GitPanelProps) {
  const repo = useStore(store.state, (s) => s[root]) as GitRepoState | undefined;
  const [form, setForm] = useState<"branch" | "commit" | null>(null);
  const [openDiff, setOpenDiff] = useState<string | null>(null);
  const [log, setLog] = useState<GitCommit[] | null>(null);
  useEffect(() => subscribeRepo(store, root), [store, root]);
  const updatedAt = repo?.updatedAt ?? 0;
  useEffect(() => {
    let live = true;
    if (repo?.phase !== "ready") return;
    store.log(root).then((l) => live && setLog(l), () => live && setLog([]));
    return () => {
      live = false;
    };
  }, [store, root, updatedAt, repo?.phase]);

  if (!repo || repo.phase === "idle" || repo.phase === "loading") {
    return <Note busy text={t("terminal:git.loading")} />;
  }
  if (repo.phase === "not_repo") return <Note text={t("terminal:git.notRepo")} phase="not_repo" />;
  if (repo.phase === "no_git") return <Note text={t("terminal:git.noGit")} phase="no_git" />;
  if (repo.phase === "unavailable") return <Note text={t("terminal:git.unavailable")} phase="unavailable" />;
  if (repo.phase === "error" || !repo.status) return <Note text={repo.error ?? t("terminal:git.loading")} phase="error" />;

  const { header, entries } = repo.status;
  const busy = repo.busy !== null;
  const current = repo.branches.find((b) => b.current);
  const others = repo.branches.filter((b) => !b.current);
  const canPull = !!header.upstream && !header.gone;
  return (
    <div className="flex flex-col gap-2 text-[13px]" data-git-panel={root} data-git-phase={repo.phase}>
      <div className="flex items-center gap-1.5">
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button type="button" className="inline-flex min-w-0 items-center gap-1 rounded-md border border-zinc-200 bg-transparent px-2 py-1 text-[13px] font-medium dark:border-zinc-700" data-action="git-menu" disabled={busy}>
              <BranchIcon size={14} aria-hidden className="shrink-0" />
              <span className="truncate" data-git-branch="">{header.branch ?? current?.name ?? "HEAD"}</span>
              {busy ? <Loader2 size={12} className="animate-spin" aria-hidden /> : <ChevronDown size={12} aria-hidden />}
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className={menuContent + " max-w-80"} align="start" sideOffset={4} data-git-menu="">
              {others.slice(0, MENU_BRANCHES_MAX).map((b) => (
                <DropdownMenu.Item key={b.name} className={menuItem} data-git-switch={b.name} onSelect={() => void report(store.switchBranch(root, b.name))}>
                  <BranchIcon size={13} aria-hidden /><span className="truncate">{b.name}</span>
                </DropdownMenu.Item>
              ))}
              {others.length > MENU_BRANCHES_MAX && (
                <DropdownMenu.Item className={menuItem} disabled>{t("terminal:git.moreBranches", { count: others.length - MENU_BRANCHES_MAX })}</DropdownMenu.Item>
              )}
              {others.length > 0 && <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />}
              <DropdownMenu.Item className={menuItem} data-menu="new-branch" onSelect={() => setForm("branch")}>{t("terminal:git.newBranch")}</DropdownMenu.Item>
              <DropdownMenu.Item className={menuItem} data-menu="commit" disabled={entries.length === 0} onSelect={() => setForm("commit")}>{t("terminal:git.commitAll")}</DropdownMenu.Item>
              <DropdownMenu.Item className={menuItem} data-menu="push" onSelect={() => void report(store.push(root))}>{t("terminal:git.ops.push")}</DropdownMenu.Item>
              <DropdownMenu.Item className={menuItem} data-menu="pull" disabled={!canPull} onSelect={() => void report(store.pull(root))}>{t("terminal:git.ops.pull")}</DropdownMenu.Item>
              <DropdownMenu.Item className={menuItem} data-menu="fetch" onSelect={() => void report(store.fetch(root))}>{t("terminal:git.ops.fetch")}</DropdownMenu.Item>
              {onOpenTerminal && <DropdownMenu.Item className={menuItem} data-menu="open-terminal" onSelect={() => onOpenTerminal(root)}>{t("terminal:git.openTerminal")}</DropdownMenu.Item>}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        <span className="min-w-0 flex-1 truncate text-[12px] text-zinc-500" data-git-upstream="">
          {header.upstream ? `${header.upstream} ${header.gone ? t("terminal:git.gone") : `↑${header.ahead} ↓${header.behind}`}` : t("terminal:git.noUpstream")}
        </span>
        <button type="button" className={iconButton} title={t("terminal:git.refresh")} aria-label={t("terminal:git.refresh")} data-action="git-refresh" onClick={() => void store.refresh(root)}>
          <RefreshCw size={13} aria-hidden />
        </button>
      </div>
      <p className="m-0 text-[12px] text-zinc-500" data-git-summary="">
        {entries.length === 0 ? t("terminal:git.clean") : t("terminal:git.uncommitted", { count: entries.length })}
        {repo.diffstat && entries.length > 0 && (
          <>
            {" · "}<span className="text-emerald-600" data-git-adds="">+{repo.diffstat.adds}</span>{" "}<span className="text-red-600" data-git-dels="">−{repo.diffstat.dels}</span>
          </>
        )}
      </p>
      {form === "branch" && <BranchForm onCancel={() => setForm(null)} onCreate={(name) => report(store.createBranch(root, name)).then((ok) => ok && setForm(null))} />}
      {form === "commit" && <CommitForm onCancel={() => setForm(null)} onCommit={(message) => report(store.commitAll(root, message)).then((ok) => ok && setForm(null))} />}
      {entries.length > 0 && (
        <ul className="m-0 flex list-none flex-col p-0" data-git-entries="">
          {entries.map((e) => (
            <li key={e.path} data-git-entry={e.path} data-git-kind={e.kind}>
              <button type="button" className="flex w-full min-w-0 items-center gap-2 rounded-md border-0 bg-transparent px-1.5 py-0.5 text-left hover:bg-zinc-500/10"
                aria-expanded={openDiff === e.path} onClick={() => setOpenDiff(openDiff === e.path ? null : e.path)}>
                <span className={`w-5 shrink-0 font-mono text-[12px] ${LETTER_TONE[e.kind]}`}>{(e.index + e.worktree).replace(/ /g, "·")}</span>
                <span className="min-w-0 truncate" title={e.from ? `${e.from} → ${e.path}` : e.path}>{e.from ? `${e.from} → ${e.path}` : e.path}</span>
              </button>
              {openDiff === e.path && <EntryDiff store={store} root={root} entry={e} />}
            </li>
          ))}
        </ul>
      )}
      {log && log.length > 0 && (
        <section data-git-log="">
          <h4 className="m-0 mt-1 mb-1 text-[11px] font-semibold uppercase tracking-wide text-zinc-500">{t("terminal:git.recent")}</h4>
          <ul className="m-0 flex list-none flex-col gap-0.5 p-0">
            {log.map((c) => (
              <li key={c.hash} className="flex min-w-0 items-center gap-2 text-[12px]" data-git-commit={c.hash}>
                <GitCommitHorizontal size={12} className="shrink-0 text-zinc-400" aria-hidden />
                <span className="shrink-0 font-mono text-zinc-500">{c.hash}</span>
                <span className="min-w-0 truncate" title={`${c.subject} — ${c.author}`}>{c.subject}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

function EntryDiff({ store, root, entry }: { store: GitStore; root: string; entry: GitEntry }) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    store.diffOf(root, entry).then((d) => live && setText(d), (err) => live && setText(err instanceof Error ? err.message : String(err)));
    return () => {
      live = false;
    };
  }, [store, root, entry]);
  if (text === null) return <p className="m-0 px-2 text-[12px] text-zinc-500">{t("terminal:git.loading")}</p>;
  return (
    <pre className="m-0 mx-1 my-1 max-h-80 overflow-auto rounded-md bg-zinc-500/8 p-2 font-mono text-[12px] leading-[1.35]" data-git-diff={entry.path}>
      {text.split("\n").map((line, i) => (
        <div key={i} className={line.startsWith("+") && !line.startsWith("+++") ? "text-emerald-700 dark:text-emerald-400" : line.startsWith("-") && !line.startsWith("---") ? "text-red-700 dark:text-red-400" : line.startsWith("@@") ? "text-sky-700 dark:text-sky-400" : undefined}>
          {line || " "}
        </div>
      ))}
    </pre>
  );
}

const field = "min-w-0 flex-1 rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[13px] dark:border-zinc-700";
const smallButton = "rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[12px] disabled:opacity-40 dark:border-zinc-700";

function BranchForm({ onCreate, onCancel }: { onCreate: (name: string) => Promise<unknown>; onCancel: () => void }) {
  const [name, setName] = useState("");
  const valid = isValidBranchName(name);
  return (
    <form className="flex items-center gap-1" data-git-form="branch" onSubmit={(e) => {
      e.preventDefault();
      if (valid) void onCreate(name.trim());
    }}>
      <input className={field} autoFocus value={name} onChange={(e) => setName(e.target.value)} placeholder={t("terminal:git.branchName")} aria-label={t("terminal:git.branchName")}
        aria-invalid={name.trim() !== "" && !valid} />
      <button type="submit" className={smallButton} disabled={!valid} data-action="create-branch">{t("terminal:git.create")}</button>
      <button type="button" className={smallButton} onClick={onCancel}>{t("terminal:git.cancel")}</button>
    </form>
  );
}

function CommitForm({ onCommit, onCancel }: { onCommit: (message: string) => Promise<unknown>; onCancel: () => void }) {
  const [message, setMessage] = useState("");
  return (
    <form className="flex flex-col gap-1" data-git-form="commit" onSubmit={(e) => {
      e.preventDefault();
      if (message.trim()) void onCommit(message);
    }}>
      <textarea className={field + " min-h-16"} autoFocus value={message} onChange={(e) => setMessage(e.target.value)} placeholder={t("terminal:git.message")} aria-label={t("terminal:git.message")} />
      <div className="flex justify-end gap-1">
        <button type="button" className={smallButton} onClick={onCancel}>{t("terminal:git.cancel")}</button>
        <button type="submit" className={smallButton} disabled={!message.trim()} data-action="commit">{t("terminal:git.commit")}</button>
      </div>
    </form>
  );
}

function Note({ text, busy = false, phase }: { text: string; busy?: boolean; phase?: string }) {
  return (
    <p className="m-0 flex items-center gap-1.5 text-[12px] text-zinc-500" data-git-phase={phase ?? "loading"}>
      {busy && <Loader2 size={12} className="animate-spin" aria-hidden />}
      {text}
    </p>
  );
}
