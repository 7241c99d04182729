// The gallery's list: tabs with counts, the search box, the built-in notice, the empty states
// and one row per agent with its new-chat button and its menu.
import { Ellipsis, MessageSquarePlus, Plus, Search as SearchIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { Agent } from "../../agent/chat/agents";
import { t } from "../../i18n";
import { badgeOf, inTab, LOCKED_AGENT_ID, matchesQuery, skillsSummary, TABS, type Tab } from "./model";
import { AgentIcon, BadgeChip, skillsText } from "./visuals";

export interface RowActions {
  open(agent: Agent): void;
  newChat(agent: Agent): void;
  edit(agent: Agent): void;
  copy(agent: Agent): void;
  restore(agent: Agent): void;
  remove(agent: Agent): void;
}

export interface AgentListProps {
  agents: Agent[];
  modified: (id: string) => boolean;
  selected: string | null;
  actions: RowActions;
  onNew: () => void;
}

export function AgentList({ agents, modified, selected, actions, onNew }: AgentListProps) {
  const [tab, setTab] = useState<Tab>("all");
  const [query, setQuery] = useState("");
  const builtin = agents.filter((a) => a.builtin).length;
  const mine = agents.length - builtin;
  const counts: Record<Tab, number> = { all: agents.length, builtin, mine };
  const shown = agents.filter((a) => inTab(a, tab) && matchesQuery(a, query));
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="agent-list">
      <div className="flex items-center justify-between gap-3 px-4 pb-3 pt-4">
        <div className="min-w-0">
          <h2 className="m-0 text-[18px] font-semibold leading-7">{t("agents:title")}</h2>
          <p className="m-0 text-[12.5px] text-zinc-500 dark:text-zinc-400" data-testid="agent-counts">{t("agents:header", { builtin, mine })}</p>
        </div>
        <button type="button" data-action="new-agent" onClick={onNew}
          className="inline-flex h-8 shrink-0 cursor-pointer items-center gap-1.5 rounded-lg border-0 bg-[var(--brand,#4f46e5)] px-3 text-[13px] font-medium text-white hover:brightness-110">
          <Plus size={14} aria-hidden />
          {t("agents:newAgent")}
        </button>
      </div>
      <div className="flex flex-col gap-2 px-4 pb-2">
        <div role="tablist" className="inline-flex w-fit rounded-lg bg-zinc-100 p-0.5 dark:bg-zinc-800">
          {TABS.map((id) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} data-tab={id} onClick={() => setTab(id)}
              className={`cursor-pointer rounded-md border-0 px-3 py-1 text-[13px] ${tab === id ? "bg-white font-medium shadow-sm dark:bg-zinc-600" : "bg-transparent text-zinc-600 dark:text-zinc-400"}`}>
              {t(`agents:tabs.${id}`)} <span className="text-zinc-400">{counts[id]}</span>
            </button>
          ))}
        </div>
        <label className="relative block">
          <SearchIcon size={14} className="pointer-events-none absolute left-2.5 top-2.5 text-zinc-400" aria-hidden />
          <input type="search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("agents:search")} aria-label={t("agents:search")} data-testid="agent-search"
            className="h-8 w-full rounded-lg border border-zinc-300 bg-white pl-8 pr-2.5 text-[13px] outline-none focus:border-[var(--brand,#4f46e5)] dark:border-zinc-700 dark:bg-zinc-900" />
        </label>
        {tab === "builtin" && <p className="m-0 rounded-lg bg-zinc-50 p-2.5 text-[12.5px] leading-[18px] text-zinc-600 dark:bg-zinc-800/60 dark:text-zinc-400" data-testid="builtin-notice">{t("agents:builtinNotice")}</p>}
      </div>
      <ul className="m-0 flex min-h-0 flex-1 list-none flex-col gap-1.5 overflow-y-auto px-4 pb-4 pt-1">
        {shown.map((agent) => (
          <AgentRow key={agent.id} agent={agent} modified={modified(agent.id)} selected={agent.id === selected} actions={actions} />
        ))}
        {shown.length === 0 && (
          <li className="flex flex-col items-center gap-2 py-10 text-center text-[13px] text-zinc-500" data-testid="agent-list-empty">
            {query.trim() ? (
              <>
                <span>{t("agents:noMatch", { query: query.trim(), interpolation: { escapeValue: false } })}</span>
                <button type="button" className="cursor-pointer border-0 bg-transparent text-[var(--brand,#4f46e5)]" onClick={() => setQuery("")}>{t("agents:clearSearch")}</button>
              </>
            ) : tab === "mine" ? (
              <>
                <span>{t("agents:emptyMine")}</span>
                <button type="button" className="cursor-pointer border-0 bg-transparent text-[var(--brand,#4f46e5)]" onClick={onNew}>{t("agents:newAgent")}</button>
              </>
            ) : null}
          </li>
        )}
      </ul>
    </div>
  );
}

function AgentRow({ agent, modified, selected, actions }: { agent: Agent; modified: boolean; selected: boolean; actions: RowActions }) {
  return (
    <li data-agent-row={agent.id} aria-current={selected || undefined}
      className={`group flex cursor-pointer items-start gap-3 rounded-xl border p-3 ${selected ? "border-[var(--brand,#4f46e5)]/50 bg-indigo-50/50 dark:bg-indigo-500/10" : "border-zinc-200 bg-white hover:bg-zinc-50 dark:border-zinc-800 dark:bg-zinc-900 dark:hover:bg-zinc-800/60"}`}
      onClick={() => actions.open(agent)}>
      <AgentIcon icon={agent.icon} color={agent.color} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate text-[14px] font-medium" data-agent-name="">{agent.name}</span>
          <BadgeChip badge={badgeOf(agent, modified)} />
        </div>
        <div className="text-[12px] text-zinc-500 dark:text-zinc-400">{skillsText(skillsSummary(agent))}</div>
        {agent.description && <div className="mt-0.5 truncate text-[12.5px] text-zinc-600 dark:text-zinc-300">{agent.description}</div>}
      </div>
      <div className="flex shrink-0 items-center gap-1" onClick={(e) => e.stopPropagation()}>
        <button type="button" data-action="new-chat" title={t("agents:newChatWith", { name: agent.name, interpolation: { escapeValue: false } })}
          aria-label={t("agents:newChatWith", { name: agent.name, interpolation: { escapeValue: false } })} onClick={() => actions.newChat(agent)}
          className="inline-flex size-7 cursor-pointer items-center justify-center rounded-md border-0 bg-transparent text-zinc-500 hover:bg-zinc-100 hover:text-zinc-900 dark:hover:bg-zinc-800 dark:hover:text-zinc-100">
          <MessageSquarePlus size={15} aria-hidden />
        </button>
        <RowMenu agent={agent} modified={modified} actions={actions} />
      </div>
    </li>
  );
}

// Edit and Copy for all but the locked agent; restore for a changed built-in; delete for one's own.
export function menuItems(agent: Agent, modified: boolean): Array<"edit" | "copy" | "restore" | "delete"> {
  const items: Array<"edit" | "copy" | "restore" | "delete"> = [];
  if (agent.id !== LOCKED_AGENT_ID) items.push("edit", "copy");
  if (agent.builtin && modified) items.push("restore");
  if (!agent.builtin) items.push("delete");
  return items;
}

function RowMenu({ agent, modified, actions }: { agent: Agent; modified: boolean; actions: RowActions }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);
  const items = menuItems(agent, modified);
  if (items.length === 0) return null;
  return (
    <div className="relative" ref={ref}>
      <button type="button" data-action="menu" aria-label={t("agents:menu")} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}
        className="inline-flex size-7 cursor-pointer items-center justify-center rounded-md border-0 bg-transparent text-zinc-500 hover:bg-zinc-100 dark:hover:bg-zinc-800">
        <Ellipsis size={15} aria-hidden />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 top-8 z-20 min-w-40 rounded-lg border border-zinc-200 bg-white py-1 shadow-lg dark:border-zinc-700 dark:bg-zinc-900">
          {items.map((item) => (
            <button key={item} type="button" role="menuitem" data-menu-item={item}
              onClick={() => {
                setOpen(false);
                actions[item === "delete" ? "remove" : item](agent);
              }}
              className={`block w-full cursor-pointer border-0 bg-transparent px-3 py-1.5 text-left text-[13px] hover:bg-zinc-100 dark:hover:bg-zinc-800 ${item === "delete" ? "text-red-600 dark:text-red-400" : ""}`}>
              {t(`agents:actions.${item}`)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
