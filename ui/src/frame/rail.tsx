// The navigation rail of the desktop frame: "New chat", the top group (Chat, Agents, Skills,
// MCP, Hooks), the bottom group (Tasks with its running badge, Settings with its dot, the account
// menu), and the history steps with the sidebar's collapse toggle between them.
import { ArrowLeft, ArrowRight, PanelLeftClose, PanelLeftOpen, SquarePen } from "lucide-react";
import { frameState, toggleContextPanel } from "./frame_state";
import { router } from "../router/router";
import { t } from "../i18n";
import { railIcon, railLabel } from "./rail_items";
import { activeSection, RAIL_BOTTOM, RAIL_TOP } from "../router/routes";
import { railBadges, type RailBadges } from "../stores/rail_badges";
import { NotificationBell } from "../shell/notification_bell";
import { AccountMenu } from "../shell/account_menu";
import { useStore } from "../stores/store";

const ITEM = "relative mx-1.5 flex flex-col items-center gap-0.5 rounded-lg border-0 px-0.5 pt-1.5 pb-1 text-[10px] leading-tight";
const IDLE = " bg-transparent text-zinc-500 hover:bg-zinc-500/12 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100";
const ACTIVE = " bg-indigo-500/12 text-indigo-700 hover:bg-indigo-500/15 hover:text-indigo-700 dark:text-indigo-300 dark:hover:text-indigo-200";

// Firing scheduled tasks are named first; otherwise running background tasks; else "Tasks".
export function tasksTooltip(b: Pick<RailBadges, "tasksRunning" | "scheduledRunning">): string {
  if (b.scheduledRunning > 0) return t("common:nav.scheduledRunning", { count: b.scheduledRunning });
  if (b.tasksRunning > 0) return t("common:nav.tasksRunning", { count: b.tasksRunning });
  return t("common:nav.tasks");
}

function itemFacts(path: string, b: RailBadges): { tooltip: string; badge?: number; dot: boolean } {
  if (path === "/tasks") {
    const count = b.scheduledRunning > 0 ? b.scheduledRunning : b.tasksRunning;
    return { tooltip: tasksTooltip(b), badge: count > 0 ? count : undefined, dot: false };
  }
  if (path === "/settings") return { tooltip: railLabel(path), dot: b.feedbackUnread || b.updatePending };
  if (path === "/hooks") return { tooltip: railLabel(path), dot: b.hooksChanged };
  return { tooltip: railLabel(path), dot: false };
}

function RailItem({ path, active, badges, onSelect }: { path: string; active: boolean; badges: RailBadges; onSelect: (path: string) => void }) {
  const label = railLabel(path);
  const facts = itemFacts(path, badges);
  const Icon = railIcon(path)!;
  return (
    <button type="button" className={(active ? "rail-item active " : "rail-item ") + ITEM + (active ? ACTIVE : IDLE)} aria-current={active ? "page" : undefined}
      aria-label={t("common:nav.navigate", { label })} title={facts.tooltip} data-rail={path} onClick={() => onSelect(path)}>
      <Icon size={18} strokeWidth={1.75} aria-hidden />
      <span className="rail-label max-w-full truncate">{label}</span>
      {facts.badge !== undefined && <span className="rail-badge" data-badge="">{facts.badge}</span>}
      {facts.dot && <span className="rail-dot" data-dot="" />}
    </button>
  );
}

// Back and Forward through the window's history, and the sidebar folded away or out again.
function RailControls() {
  const open = useStore(frameState, (s) => s.contextPanelOpen);
  const collapse = open ? "common:nav.collapseSidebar" : "common:nav.expandSidebar";
  const button = ITEM + IDLE + " items-center py-1.5";
  return (
    <div className="rail-group mt-2" data-rail-controls="">
      <button type="button" className={button} data-action="history-back" aria-label={t("common:nav.back")} title={t("common:nav.back")} onClick={() => router().goBack()}>
        <ArrowLeft size={16} strokeWidth={1.75} aria-hidden />
      </button>
      <button type="button" className={button} data-action="history-forward" aria-label={t("common:nav.forward")} title={t("common:nav.forward")} onClick={() => router().goForward()}>
        <ArrowRight size={16} strokeWidth={1.75} aria-hidden />
      </button>
      <button type="button" className={button} data-action="toggle-sidebar" aria-expanded={open} aria-label={t(collapse)} title={t(collapse)} onClick={toggleContextPanel}>
        {open ? <PanelLeftClose size={16} strokeWidth={1.75} aria-hidden /> : <PanelLeftOpen size={16} strokeWidth={1.75} aria-hidden />}
      </button>
    </div>
  );
}

export function Rail({ path, onSelect, onNewChat }: { path: string; onSelect: (path: string) => void; onNewChat: () => void }) {
  const badges = useStore(railBadges, (s) => s);
  const section = activeSection(path);
  return (
    <nav className="rail" aria-label={t("common:nav.rail")}>
      <button type="button" className={"rail-new mb-1 " + ITEM + " bg-transparent text-zinc-700 hover:bg-zinc-500/12 dark:text-zinc-200"} id="rail-new-chat" aria-label={t("common:nav.newChat")} title={t("common:nav.newChat")} onClick={onNewChat}>
        <SquarePen size={18} strokeWidth={1.75} aria-hidden />
        <span className="sr-only">{t("common:nav.newChat")}</span>
      </button>
      <div className="rail-group">
        {RAIL_TOP.map((p) => <RailItem key={p} path={p} active={section === p} badges={badges} onSelect={onSelect} />)}
      </div>
      <RailControls />
      <div className="rail-group rail-bottom">
        <NotificationBell className={"rail-item " + ITEM + IDLE} />
        {RAIL_BOTTOM.map((p) => <RailItem key={p} path={p} active={section === p} badges={badges} onSelect={onSelect} />)}
        <AccountMenu className={"rail-item " + ITEM + IDLE + " items-center py-1.5"} />
      </div>
    </nav>
  );
}
