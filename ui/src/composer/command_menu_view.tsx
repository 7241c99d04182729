// The "/" menu above the input: groups with their hints, category tabs when more than one
// group has entries, and the key hint.
import { Command, Plug, Zap } from "lucide-react";
import { t } from "../i18n";
import { GROUP_ORDER, menuTabs, type MenuEntry, type MenuGroup } from "./command_menu";

const GROUP_ICONS = { commands: Command, skills: Zap, mcp: Plug } as const;

export interface CommandMenuProps {
  entries: MenuEntry[];
  shown: MenuEntry[];
  tab: "all" | MenuGroup;
  index: number;
  workspaceIds: Set<string>;
  onTab(tab: "all" | MenuGroup): void;
  onHover(index: number): void;
  onPick(entry: MenuEntry): void;
}

function tabLabel(tab: "all" | MenuGroup): string {
  if (tab === "all") return t("chat:composer.menu.all");
  return t(tab === "mcp" ? "chat:composer.menu.mcpTab" : `chat:composer.menu.${tab}`);
}

export function CommandMenu(props: CommandMenuProps) {
  const tabs = menuTabs(props.entries);
  const groups = GROUP_ORDER.filter((g) => props.shown.some((e) => e.group === g));
  const alt = /Mac/.test(typeof navigator === "undefined" ? "" : navigator.platform) ? "⌥" : "Alt+";
  return (
    <div
      role="listbox"
      data-testid="command-menu"
      className="absolute inset-x-0 bottom-full z-30 mb-2 max-h-80 overflow-hidden rounded-xl border border-zinc-200 bg-white text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
    >
      {tabs.length > 0 && (
        <div className="flex gap-1 border-b border-zinc-200 px-2 py-1.5 dark:border-zinc-800">
          {tabs.map((tab) => (
            <button
              key={tab}
              type="button"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => props.onTab(tab)}
              className={`rounded-md px-2 py-0.5 text-xs ${props.tab === tab ? "bg-zinc-900 text-white dark:bg-zinc-100 dark:text-zinc-900" : "text-zinc-500 hover:bg-zinc-100 dark:hover:bg-zinc-800"}`}
            >
              {tabLabel(tab)}
            </button>
          ))}
        </div>
      )}
      <div className="max-h-64 overflow-y-auto p-1.5">
        {groups.map((group) => {
          const Icon = GROUP_ICONS[group];
          return (
            <div key={group} className="mb-1">
              <div className="flex items-baseline gap-2 px-2 pb-0.5 pt-1 text-[11px] uppercase tracking-wide text-zinc-400">
                <span className="font-semibold">{t(`chat:composer.menu.${group}`)}</span>
                <span className="normal-case tracking-normal">{t(`chat:composer.menu.${group}Hint`)}</span>
              </div>
              {props.shown.map((e, i) =>
                e.group !== group ? null : (
                  <div
                    key={`${e.group}:${e.id}`}
                    role="option"
                    aria-selected={i === props.index}
                    onMouseDown={(ev) => ev.preventDefault()}
                    onMouseMove={() => props.onHover(i)}
                    onClick={() => props.onPick(e)}
                    className={`flex cursor-pointer items-center gap-2.5 rounded-lg px-2 py-1.5 ${i === props.index ? "bg-zinc-100 dark:bg-zinc-800" : ""}`}
                  >
                    <Icon className="size-4 shrink-0 text-zinc-400" />
                    <span className="shrink-0 text-[13px] font-medium">{e.group === "commands" ? `/${e.id}` : e.title}</span>
                    <span className="truncate text-xs text-zinc-500 dark:text-zinc-400">
                      {e.description || (e.group === "mcp" ? t("chat:composer.menu.mcpNoDescription") : "")}
                    </span>
                    <span className="ml-auto flex shrink-0 gap-1">
                      {props.workspaceIds.has(e.id) && (
                        <span className="rounded bg-emerald-50 px-1.5 text-[10px] text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300">{t("chat:composer.menu.thisWorkspace")}</span>
                      )}
                      {e.manual?.manualOnly && (
                        <span className="rounded bg-zinc-100 px-1.5 text-[10px] text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">{t("chat:composer.menu.manual")}</span>
                      )}
                    </span>
                  </div>
                ),
              )}
            </div>
          );
        })}
      </div>
      <div className="border-t border-zinc-200 px-3 py-1 text-[11px] text-zinc-400 dark:border-zinc-800">
        {tabs.length ? t("chat:composer.menu.keysTabs", { alt }) : t("chat:composer.menu.keys")}
      </div>
    </div>
  );
}
