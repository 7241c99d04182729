// The session sidebar: new chat, search over titles and message text, the filter menu, the
// conversations in time groups or under their workspaces (in the chosen order, moved up or down
// by hand) with their badges, and each row's menu (pin, favourite, rename, move, archive or
// restore, delete). The open conversation is the one the route names.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { ArrowDown, ArrowUp, Check, Filter, Folder, Loader2, MoreHorizontal, Pin, Search, SquarePen, Star } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import type { ConversationRow, ConversationTag } from "../agent/repo/types";
import { t } from "../i18n";
import { useStore } from "../stores/store";
import { runningTurns } from "../stores/turns";
import { iconButton, menuContent, menuItem, RowMenu, useSessionActions, type RowActions, type SessionActionsIndex } from "./session_actions";
import { TagManager, type TagIndex } from "./tag_manager";
import { toneOf, TONE_DOT } from "./tags";
import {
  filterSessions, groupSessions, isRunning, matchesTitle, orderSessions, orderWorkspaceSlices, SESSION_FILTERS, sliceByWorkspace, WORKSPACE_ORDERS,
  type SessionFilter, type WorkspaceSlice,
} from "./session_list";
import type { SidebarWorkspaces } from "./workspace_names";
import { originName } from "../agent/import/types";

// What the sidebar needs of the conversation service.
export interface SessionIndex extends SessionActionsIndex, TagIndex {
  init(): Promise<void>;
  subscribe(listener: () => void): () => void;
  snapshot(): ConversationRow[];
  indexReady(): boolean;
  searchSnippets(query: string, ids: string[]): Promise<Array<{ conversationId: string }>>;
}

export interface SessionSidebarProps {
  index: SessionIndex;
  selectedId: string | null;
  onOpen: (id: string) => void;
  onNewChat: () => void;
  // Where a deleted open conversation leaves to.
  onLeave?: () => void;
  // The workspaces; conversations bound to them are listed under them.
  workspaces?: SidebarWorkspaces;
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


const NO_WORKSPACES: SidebarWorkspaces = { names: {}, live: [], move: async () => {}, order: "recent", setOrder: () => {}, moveConversation: async () => {} };

export function SessionSidebar({ index, selectedId, onOpen, onNewChat, onLeave, workspaces = NO_WORKSPACES, now = Date.now }: SessionSidebarProps) {
  const rows = useSyncExternalStore((l) => index.subscribe(l), () => index.snapshot());
  const ready = useSyncExternalStore((l) => index.subscribe(l), () => index.indexReady());
  const running = useStore(runningTurns, (s) => s.running);
  const [filter, setFilter] = useState<SessionFilter>("all");
  const [tagFilter, setTagFilter] = useState<readonly string[]>([]);
  const [managingTags, setManagingTags] = useState(false);
  const tags = useSyncExternalStore((l) => index.subscribe(l), () => index.tagsSnapshot());
  const [query, setQuery] = useState("");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => void index.init().catch(() => {}), [index]);

  const facts = useMemo(() => ({ running: new Set(running) }), [running]);
  // A chosen tag that was deleted or merged away filters nothing.
  const liveTagFilter = useMemo(() => tagFilter.filter((id) => tags.some((tag) => tag.id === id)), [tagFilter, tags]);
  const filtered = useMemo(() => orderSessions(filterSessions(rows, filter, facts, liveTagFilter)), [rows, filter, facts, liveTagFilter]);
  const hits = useMessageHits(index, query, filtered);
  const shown = filtered.filter((r) => matchesTitle(r, query) || hits.has(r.id));
  const groups = groupSessions(shown, now());
  // Conversations bound to workspaces are shown as a tree of workspaces, five rows each.
  const tree = shown.some((r) => r.workspaceId !== undefined)
    ? orderWorkspaceSlices(sliceByWorkspace(shown, expanded), workspaces.order, workspaces.live, workspaces.names)
    : null;
  const shownWorkspaces = (tree ?? []).flatMap((slice) => (slice.workspaceId !== null && workspaces.names[slice.workspaceId] !== undefined ? [slice.workspaceId] : []));
  const rowOf = (r: ConversationRow) => (
    <SessionRow key={r.id} row={r} tags={tags} selected={r.id === selectedId} running={isRunning(r, facts)} onOpen={onOpen} actions={actions} />
  );

  const { actions, dialogs } = useSessionActions(index, { running: (r) => isRunning(r, facts), selectedId, onLeave, workspaces });

  return (
    <div className="flex h-full flex-col text-[13px]" data-sidebar="sessions">
      <div className="flex items-center gap-1 px-3 pt-3 pb-2">
        <h2 className="m-0 flex-1 text-sm font-semibold tracking-tight">{t("shell:sidebar.title")}</h2>
        <FilterMenu filter={filter} onChange={setFilter} tags={tags} chosenTags={liveTagFilter}
          onToggleTag={(id) => setTagFilter((f) => (f.includes(id) ? f.filter((x) => x !== id) : [...f, id]))} onManageTags={() => setManagingTags(true)} />
        <button type="button" className={iconButton} aria-label={t("shell:sidebar.newChat")} title={t("shell:sidebar.newChat")} data-action="new-chat" onClick={onNewChat}>
          <SquarePen size={16} />
        </button>
      </div>
      <label className="mx-3 mb-2 flex items-center gap-2 rounded-lg border border-zinc-300/70 bg-white/60 px-2 py-1.5 focus-within:border-indigo-500 dark:border-zinc-700 dark:bg-zinc-900/60">
        <Search size={14} className="shrink-0 text-zinc-400" aria-hidden />
        <input className="w-full min-w-0 text-ellipsis border-0 bg-transparent text-[13px] text-inherit outline-none placeholder:text-zinc-400" type="search"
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
              <h3 className="group m-0 flex items-center gap-1.5 px-2 pt-3 pb-1 text-[12px] font-medium text-zinc-600 dark:text-zinc-300">
                <Folder size={13} aria-hidden className="shrink-0" />
                <span className="min-w-0 flex-1 truncate" data-workspace-name="">{(slice.workspaceId && workspaces.names[slice.workspaceId]) || t("shell:sidebar.unassigned")}</span>
                {shownWorkspaces.includes(slice.workspaceId ?? "") && <WorkspaceMenu slice={slice} shown={shownWorkspaces} workspaces={workspaces} />}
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
      {dialogs}
      <TagManager index={index} open={managingTags} onClose={() => setManagingTags(false)} />
    </div>
  );
}

// A workspace section's menu: the order of the sections, and a step up or down by hand (which
// makes the order manual).
function WorkspaceMenu({ slice, shown, workspaces }: { slice: WorkspaceSlice; shown: readonly string[]; workspaces: SidebarWorkspaces }) {
  const id = slice.workspaceId!;
  const at = shown.indexOf(id);
  const move = (direction: -1 | 1) => {
    if (workspaces.order !== "manual") workspaces.setOrder("manual");
    void workspaces.move(id, direction, shown);
  };
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={iconButton + " h-5 w-5 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"}
          aria-label={t("shell:sidebar.workspaceActions")} data-action="workspace-menu">
          <MoreHorizontal size={14} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className={menuContent} align="start" sideOffset={4}>
          <DropdownMenu.Item className={menuItem} data-menu="move-up" disabled={at <= 0} onSelect={() => move(-1)}>
            <ArrowUp size={14} />{t("shell:sidebar.moveUp")}
          </DropdownMenu.Item>
          <DropdownMenu.Item className={menuItem} data-menu="move-down" disabled={at < 0 || at >= shown.length - 1} onSelect={() => move(1)}>
            <ArrowDown size={14} />{t("shell:sidebar.moveDown")}
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          <DropdownMenu.Label className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-zinc-500">{t("shell:sidebar.orderTitle")}</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={workspaces.order} onValueChange={(v) => workspaces.setOrder(v as SidebarWorkspaces["order"])}>
            {WORKSPACE_ORDERS.map((o) => (
              <DropdownMenu.RadioItem key={o} value={o} className={menuItem} data-order={o}>
                <span className="inline-flex w-4">{o === workspaces.order && <Check size={14} />}</span>
                {t(`shell:sidebar.orders.${o}`)}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

interface FilterMenuProps {
  filter: SessionFilter;
  onChange: (f: SessionFilter) => void;
  tags: readonly ConversationTag[];
  chosenTags: readonly string[];
  onToggleTag: (id: string) => void;
  onManageTags: () => void;
}

function FilterMenu({ filter, onChange, tags, chosenTags, onToggleTag, onManageTags }: FilterMenuProps) {
  const narrowed = filter !== "all" || chosenTags.length > 0;
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={iconButton + (narrowed ? " text-indigo-600 dark:text-indigo-300" : "")} aria-label={t("shell:sidebar.filter")}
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
          <DropdownMenu.Separator className="my-1 h-px bg-zinc-200 dark:bg-zinc-700" />
          {tags.length > 0 && <DropdownMenu.Label className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-zinc-500">{t("shell:tags.filter")}</DropdownMenu.Label>}
          {tags.map((tag) => (
            <DropdownMenu.CheckboxItem key={tag.id} className={menuItem} checked={chosenTags.includes(tag.id)} data-tag-filter={tag.id}
              onSelect={(e) => {
                e.preventDefault();
                onToggleTag(tag.id);
              }}>
              <span className="inline-flex w-4">{chosenTags.includes(tag.id) && <Check size={14} />}</span>
              <span className={`size-2 shrink-0 rounded-full ${TONE_DOT[toneOf(tag)]}`} aria-hidden />
              <span className="min-w-0 flex-1 truncate">{tag.name}</span>
            </DropdownMenu.CheckboxItem>
          ))}
          <DropdownMenu.Item className={menuItem} data-menu="manage-tags" onSelect={onManageTags}>
            <span className="inline-flex w-4" />{t("shell:tags.manage")}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function Badge({ label, children }: { label: string; children: ReactNode }) {
  return <span className="inline-flex shrink-0 text-zinc-500 dark:text-zinc-400" title={label} aria-label={label} data-badge={label}>{children}</span>;
}

function SessionRow({ row, tags, selected, running, onOpen, actions }: { row: ConversationRow; tags: readonly ConversationTag[]; selected: boolean; running: boolean; onOpen: (id: string) => void; actions: RowActions }) {
  const carried = tags.filter((tag) => row.tagIds.includes(tag.id));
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
      {row.origin && <Badge label={t("shell:sidebar.badge.imported", { origin: originName(row.origin) })}><span className="text-[10px]">↧</span></Badge>}
      {carried.length > 0 && (
        <span className="inline-flex shrink-0 gap-0.5" title={carried.map((tag) => tag.name).join(", ")} data-row-tags="">
          {carried.slice(0, 3).map((tag) => <span key={tag.id} className={`size-1.5 rounded-full ${TONE_DOT[toneOf(tag)]}`} aria-hidden />)}
        </span>
      )}
      <RowMenu row={row} actions={actions} />
    </li>
  );
}

