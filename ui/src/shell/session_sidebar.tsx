// The session sidebar: new chat, search over titles and message text, the filter menu, the
// conversations in time groups with their badges, and each row's menu (pin, favourite, rename,
// archive or restore, delete). The open conversation is the one the route names.
import * as Dialog from "@radix-ui/react-dialog";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Archive, ArchiveRestore, Check, Filter, Folder, Loader2, MoreHorizontal, Pencil, Pin, PinOff, Search, SquarePen, Star, StarOff, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import type { ConversationRow } from "../agent/repo/types";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { runningTurns } from "../stores/turns";
import { toaster } from "../util/toasts";
import { filterSessions, groupSessions, isRunning, matchesTitle, orderSessions, SESSION_FILTERS, sliceByWorkspace, type SessionFilter } from "./session_list";

// What the sidebar needs of the conversation service.
export interface SessionIndex {
  init(): Promise<void>;
  subscribe(listener: () => void): () => void;
  snapshot(): ConversationRow[];
  indexReady(): boolean;
  searchSnippets(query: string, ids: string[]): Promise<Array<{ conversationId: string }>>;
  rename(id: string, title: string): Promise<void>;
  setFavorite(id: string, on: boolean): Promise<void>;
  setPinned(id: string, on: boolean): Promise<void>;
  setArchived(id: string, on: boolean): Promise<void>;
  delete(id: string): Promise<void>;
}

export interface SessionSidebarProps {
  index: SessionIndex;
  selectedId: string | null;
  onOpen: (id: string) => void;
  onNewChat: () => void;
  // Where a deleted open conversation leaves to.
  onLeave?: () => void;
  // Workspace names by id; conversations bound to workspaces are listed under them.
  workspaceNames?: Readonly<Record<string, string>>;
  now?: () => number;
}

// Message-text hits for a search; titles are matched at once, message text when the search
// answers (a failed search leaves the title matches).
function useMessageHits(index: SessionIndex, query: string, rows: ConversationRow[]): Set<string> {
  const [hits, setHits] = useState<Set<string>>(new Set());
  const q = query.trim();
  useEffect(() => {
    if (!q) return setHits(new Set());
    let live = true;
    index.searchSnippets(q, rows.map((r) => r.id)).then(
      (found) => live && setHits(new Set(found.map((s) => s.conversationId))),
      () => live && setHits(new Set()),
    );
    return () => {
      live = false;
    };
  }, [index, q, rows]);
  return hits;
}

// Arrow keys move the focus between the rows' open buttons, in the order shown.
function moveRowFocus(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const rows = [...event.currentTarget.querySelectorAll<HTMLButtonElement>("[data-session] > button[data-open]")];
  const at = rows.indexOf(document.activeElement as HTMLButtonElement);
  const next = at < 0 ? 0 : at + (event.key === "ArrowDown" ? 1 : -1);
  if (next < 0 || next >= rows.length) return;
  event.preventDefault();
  rows[next].focus();
}

const iconButton = "inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-zinc-500 hover:bg-zinc-500/15 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100";
const menuContent = "z-50 min-w-44 rounded-lg border border-zinc-200 bg-white p-1 text-[13px] text-zinc-800 shadow-lg dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100";
const menuItem = "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-zinc-500/15";

export function SessionSidebar({ index, selectedId, onOpen, onNewChat, onLeave, workspaceNames = {}, now = Date.now }: SessionSidebarProps) {
  const rows = useSyncExternalStore((l) => index.subscribe(l), () => index.snapshot());
  const ready = useSyncExternalStore((l) => index.subscribe(l), () => index.indexReady());
  const running = useStore(runningTurns, (s) => s.running);
  const [filter, setFilter] = useState<SessionFilter>("all");
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState<ConversationRow | null>(null);
  const [deleting, setDeleting] = useState<ConversationRow | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => void index.init().catch(() => {}), [index]);

  const facts = useMemo(() => ({ running: new Set(running) }), [running]);
  const filtered = useMemo(() => orderSessions(filterSessions(rows, filter, facts)), [rows, filter, facts]);
  const hits = useMessageHits(index, query, filtered);
  const shown = filtered.filter((r) => matchesTitle(r, query) || hits.has(r.id));
  const groups = groupSessions(shown, now());
  // Conversations bound to workspaces are shown as a tree of workspaces, five rows each.
  const tree = shown.some((r) => r.workspaceId !== undefined) ? sliceByWorkspace(shown, expanded) : null;
  const rowOf = (r: ConversationRow) => (
    <SessionRow key={r.id} row={r} selected={r.id === selectedId} running={isRunning(r, facts)} onOpen={onOpen} actions={actions} />
  );

  const act = (work: Promise<unknown>) => void work.catch((err) => toaster.push("danger", err instanceof Error ? err.message : String(err)));
  const actions: RowActions = {
    pin: (r) => act(index.setPinned(r.id, r.pinnedAt === undefined)),
    favorite: (r) => act(index.setFavorite(r.id, !r.favorite)),
    rename: (r) => setRenaming(r),
    archive: (r) => {
      const on = r.status !== "archived";
      act(index.setArchived(r.id, on).then(() => on && toaster.push("info", t("shell:sidebar.archived"))));
    },
    remove: (r) => {
      if (isRunning(r, facts)) return toaster.push("warn", t("shell:sidebar.deleteRunning"));
      setDeleting(r);
    },
  };

  return (
    <div className="flex h-full flex-col text-[13px]" data-sidebar="sessions">
      <div className="flex items-center gap-1 px-3 pt-3 pb-2">
        <h2 className="m-0 flex-1 text-sm font-semibold tracking-tight">{t("shell:sidebar.title")}</h2>
        <FilterMenu filter={filter} onChange={setFilter} />
        <button type="button" className={iconButton} aria-label={t("shell:sidebar.newChat")} title={t("shell:sidebar.newChat")} data-action="new-chat" onClick={onNewChat}>
          <SquarePen size={16} />
        </button>
      </div>
      <label className="mx-3 mb-2 flex items-center gap-2 rounded-lg border border-zinc-300/70 bg-white/60 px-2 py-1.5 focus-within:border-indigo-500 dark:border-zinc-700 dark:bg-zinc-900/60">
        <Search size={14} className="shrink-0 text-zinc-400" aria-hidden />
        <input className="w-full min-w-0 border-0 bg-transparent text-[13px] text-inherit outline-none placeholder:text-zinc-400" type="search"
          placeholder={t("shell:sidebar.search")} aria-label={t("shell:sidebar.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
      </label>
      <nav className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" aria-label={t("shell:sidebar.title")} onKeyDown={moveRowFocus}>
        {groups.length === 0 && (
          <p className="px-2 py-6 text-center text-zinc-500" data-sidebar-empty="">
            {!ready ? t("shell:sidebar.loading") : rows.length === 0 ? t("shell:sidebar.empty") : t("shell:sidebar.emptyFilter")}
          </p>
        )}
        {tree
          ? tree.map((slice) => (
            <section key={slice.workspaceId ?? ""} data-workspace={slice.workspaceId ?? ""}>
              <h3 className="m-0 flex items-center gap-1.5 px-2 pt-3 pb-1 text-[12px] font-medium text-zinc-600 dark:text-zinc-300">
                <Folder size={13} aria-hidden className="shrink-0" />
                <span className="truncate">{(slice.workspaceId && workspaceNames[slice.workspaceId]) || t("shell:sidebar.unassigned")}</span>
              </h3>
              <ul className="m-0 list-none p-0">{slice.shown.map(rowOf)}</ul>
              {slice.remaining > 0 && (
                <button type="button" className="ml-2 border-0 bg-transparent px-2 py-1 text-[12px] text-zinc-500 hover:text-zinc-900 dark:hover:text-zinc-100" data-action="show-more"
                  onClick={() => setExpanded((e) => new Set([...e, slice.workspaceId ?? ""]))}>
                  {t("shell:sidebar.showMore", { count: slice.remaining })}
                </button>
              )}
            </section>
          ))
          : groups.map((g) => (
            <section key={g.group ?? "all"} data-group={g.group ?? "all"}>
              {g.group && <h3 className="m-0 px-2 pt-3 pb-1 text-[11px] font-medium uppercase tracking-wide text-zinc-500">{t(`shell:sidebar.groups.${g.group}`)}</h3>}
              <ul className="m-0 list-none p-0">{g.rows.map(rowOf)}</ul>
            </section>
          ))}
      </nav>
      <RenameDialog row={renaming} onClose={() => setRenaming(null)} onSave={(r, title) => act(index.rename(r.id, title))} />
      <DeleteDialog row={deleting} onClose={() => setDeleting(null)} onDelete={(r) => {
        act(index.delete(r.id).then(() => r.id === selectedId && onLeave?.()));
      }} />
    </div>
  );
}

function FilterMenu({ filter, onChange }: { filter: SessionFilter; onChange: (f: SessionFilter) => void }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={iconButton + (filter !== "all" ? " text-indigo-600 dark:text-indigo-300" : "")} aria-label={t("shell:sidebar.filter")}
          title={t(`shell:sidebar.filters.${filter}`)} data-action="filter">
          <Filter size={15} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className={menuContent} align="end" sideOffset={4}>
          <DropdownMenu.RadioGroup value={filter} onValueChange={(v) => onChange(v as SessionFilter)}>
            {SESSION_FILTERS.map((f) => (
              <DropdownMenu.RadioItem key={f} value={f} className={menuItem} data-filter={f}>
                <span className="inline-flex w-4">{f === filter && <Check size={14} />}</span>
                {t(`shell:sidebar.filters.${f}`)}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

interface RowActions {
  pin(row: ConversationRow): void;
  favorite(row: ConversationRow): void;
  rename(row: ConversationRow): void;
  archive(row: ConversationRow): void;
  remove(row: ConversationRow): void;
}

function Badge({ label, children }: { label: string; children: ReactNode }) {
  return <span className="inline-flex shrink-0 text-zinc-500 dark:text-zinc-400" title={label} aria-label={label} data-badge={label}>{children}</span>;
}

function SessionRow({ row, selected, running, onOpen, actions }: { row: ConversationRow; selected: boolean; running: boolean; onOpen: (id: string) => void; actions: RowActions }) {
  const title = row.title.trim() || t("shell:sidebar.untitled");
  const base = "group relative flex items-center gap-1.5 rounded-lg pr-1 pl-2 ";
  const tone = selected ? "bg-indigo-500/12 text-indigo-900 dark:bg-indigo-400/15 dark:text-indigo-100" : "hover:bg-zinc-500/10";
  return (
    <li className={base + tone} data-session={row.id} aria-current={selected ? "page" : undefined}>
      <button type="button" className="min-w-0 flex-1 truncate rounded-md border-0 bg-transparent py-1.5 text-left text-[13px] text-inherit outline-none focus-visible:ring-2 focus-visible:ring-indigo-500/60"
        title={title} data-open="" onClick={() => onOpen(row.id)}>
        {title}
      </button>
      {running && <Badge label={t("shell:sidebar.badge.running")}><Loader2 size={13} className="animate-spin text-indigo-500" /></Badge>}
      {row.lastRunStatus === "interrupted" && !running && <Badge label={t("shell:sidebar.badge.interrupted")}><span className="h-1.5 w-1.5 rounded-full bg-amber-500" /></Badge>}
      {row.favorite && <Badge label={t("shell:sidebar.badge.favorite")}><Star size={12} className="fill-amber-400 text-amber-400" /></Badge>}
      {row.pinnedAt !== undefined && <Badge label={t("shell:sidebar.badge.pinned")}><Pin size={13} /></Badge>}
      {row.origin && <Badge label={t("shell:sidebar.badge.imported", { origin: row.origin })}><span className="text-[10px]">↧</span></Badge>}
      <RowMenu row={row} actions={actions} />
    </li>
  );
}

function RowMenu({ row, actions }: { row: ConversationRow; actions: RowActions }) {
  const pinned = row.pinnedAt !== undefined;
  const archived = row.status === "archived";
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={iconButton + " h-6 w-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"}
          aria-label={t("shell:sidebar.actions")} data-action="row-menu">
          <MoreHorizontal size={15} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className={menuContent} align="start" sideOffset={4}>
          <DropdownMenu.Item className={menuItem} data-menu="pin" onSelect={() => actions.pin(row)}>
            {pinned ? <PinOff size={14} /> : <Pin size={14} />}{t(pinned ? "shell:sidebar.unpin" : "shell:sidebar.pin")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="favorite" onSelect={() => actions.favorite(row)}>
            {row.favorite ? <StarOff size={14} /> : <Star size={14} />}{t(row.favorite ? "shell:sidebar.unfavorite" : "shell:sidebar.favorite")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="rename" onSelect={() => actions.rename(row)}>
            <Pencil size={14} />{t("shell:sidebar.rename")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="archive" onSelect={() => actions.archive(row)}>
            {archived ? <ArchiveRestore size={14} /> : <Archive size={14} />}{t(archived ? "shell:sidebar.restore" : "shell:sidebar.archive")}
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          <DropdownMenu.Item className={menuItem + " text-red-600 dark:text-red-400"} data-menu="delete" onSelect={() => actions.remove(row)}>
            <Trash2 size={14} />{t("shell:sidebar.delete")}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

const dialogOverlay = "fixed inset-0 z-50 bg-black/35";
const dialogContent = "fixed top-1/2 left-1/2 z-50 w-[min(420px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-5 text-zinc-900 shadow-2xl dark:bg-zinc-900 dark:text-zinc-100";
const buttonBase = "rounded-lg border px-3 py-1.5 text-[13px] font-medium";
const secondary = buttonBase + " border-zinc-300 bg-transparent text-inherit hover:bg-zinc-500/10 dark:border-zinc-600";
const primary = buttonBase + " border-indigo-600 bg-indigo-600 text-white hover:bg-indigo-500";

function RenameDialog({ row, onClose, onSave }: { row: ConversationRow | null; onClose: () => void; onSave: (row: ConversationRow, title: string) => void }) {
  const [title, setTitle] = useState("");
  const [error, setError] = useState(false);
  useEffect(() => {
    setTitle(row?.title ?? "");
    setError(false);
  }, [row]);
  const submit = () => {
    const name = title.trim();
    if (!row) return;
    if (!name) return setError(true);
    onSave(row, name);
    onClose();
  };
  return (
    <Dialog.Root open={row !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialogOverlay} />
        <Dialog.Content className={dialogContent} data-dialog="rename" aria-describedby={undefined}>
          <Dialog.Title className="m-0 mb-3 text-base font-semibold">{t("shell:sidebar.renameTitle")}</Dialog.Title>
          <form onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}>
            <input className="w-full rounded-lg border border-zinc-300 bg-transparent px-2.5 py-1.5 text-[13px] text-inherit outline-none focus:border-indigo-500 dark:border-zinc-600"
              value={title} autoFocus aria-invalid={error} onChange={(e) => {
                setTitle(e.target.value);
                setError(false);
              }} />
            {error && <p className="m-0 mt-1.5 text-[12px] text-red-600" role="alert">{t("shell:sidebar.renameEmpty")}</p>}
            <div className="mt-4 flex justify-end gap-2">
              <Dialog.Close asChild><button type="button" className={secondary}>{t("common:action.cancel")}</button></Dialog.Close>
              <button type="submit" className={primary}>{t("common:action.save")}</button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function DeleteDialog({ row, onClose, onDelete }: { row: ConversationRow | null; onClose: () => void; onDelete: (row: ConversationRow) => void }) {
  return (
    <Dialog.Root open={row !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={dialogOverlay} />
        <Dialog.Content className={dialogContent} data-dialog="delete">
          <Dialog.Title className="m-0 mb-2 text-base font-semibold">{t("shell:sidebar.deleteTitle")}</Dialog.Title>
          <Dialog.Description className="m-0 text-[13px] text-zinc-600 dark:text-zinc-400">{t("shell:sidebar.deleteBody")}</Dialog.Description>
          <div className="mt-4 flex justify-end gap-2">
            <Dialog.Close asChild><button type="button" className={secondary}>{t("common:action.cancel")}</button></Dialog.Close>
            <button type="button" className={buttonBase + " border-red-600 bg-red-600 text-white hover:bg-red-500"} data-confirm="delete"
              onClick={() => {
                if (row) onDelete(row);
                onClose();
              }}>
              {t("shell:sidebar.delete")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
