// The composer's model control: a chip that opens a popover with tabs (recent, favourites,
// recommended, all), a group scope, search and the model rows; keys move, switch tabs, choose.
import * as Popover from "@radix-ui/react-popover";
import { Check, ChevronDown, Search, Sparkles, Star } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { t } from "../../i18n";
import { availabilityText, firstTokenText, healthStatus, timeText, windowKey, type GroupHealth, type HealthStatus, type ModelHealth } from "./health";
import { ALL_GROUPS, groupsOfSource, pickerList, sourcesOf, type PickerGroupData, type PickerModel, type PickerSource } from "./picker_lists";
import { providerOf } from "./provider";
import { LIST_PAGE, LOAD_MORE_WITHIN_PX, PICKER_TABS, clampIndex, initialTab, stepTab, type PickerTab } from "./tabs";

export interface ModelPickerProps {
  groups: PickerGroupData[];
  currentGroup: string;
  currentModel: string;
  recent?: string[];
  favorites?: string[];
  suggested?: string[];
  onSelect(model: string, groupCode: string): void;
  onToggleFavorite?(model: string): void;
  // Opening runs the freshness trigger.
  onOpen?(): void;
  // Incremented by whoever opens the picker from outside (the phone's chips, a shortcut).
  openSignal?: number;
  disabled?: boolean;
}

const PROVIDER_COLOURS: Record<string, string> = {
  openai: "bg-emerald-600", anthropic: "bg-orange-600", gemini: "bg-blue-600", google: "bg-blue-600", deepseek: "bg-indigo-600",
  qwen: "bg-violet-600", xai: "bg-zinc-800", moonshot: "bg-slate-700", mistral: "bg-amber-600", meta: "bg-sky-600",
};

export function ProviderBadge({ model, vendor }: { model: string; vendor?: string }) {
  const provider = providerOf(model, vendor);
  const colour = (provider && PROVIDER_COLOURS[provider.id]) ?? "bg-zinc-500";
  return (
    <span
      className={`inline-flex size-5 shrink-0 items-center justify-center rounded-md text-[10px] font-semibold text-white ${colour}`}
      title={provider?.label}
      aria-hidden
    >
      {provider ? provider.label.slice(0, 1) : <Sparkles className="size-3" />}
    </span>
  );
}

function ModelRow(props: {
  m: PickerModel;
  active: boolean;
  current: boolean;
  favorite: boolean;
  otherGroup: boolean;
  onChoose(): void;
  onFavorite?(): void;
  onHover(): void;
}) {
  const { m } = props;
  return (
    <div
      role="option"
      aria-selected={props.active}
      data-model={m.model}
      onClick={props.onChoose}
      onMouseMove={props.onHover}
      className={`group flex cursor-pointer items-start gap-2.5 rounded-lg px-2.5 py-2 ${props.active ? "bg-zinc-100 dark:bg-zinc-800" : ""}`}
    >
      <ProviderBadge model={m.model} vendor={m.vendor} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5 text-[13px] leading-5">
          <span className="truncate font-medium">{m.model}</span>
          {props.current && (
            <span className="rounded bg-indigo-100 px-1.5 text-[11px] text-indigo-700 dark:bg-indigo-500/20 dark:text-indigo-300">
              {t("chat:modelPicker.current")}
            </span>
          )}
          {m.badge && <span className="rounded bg-zinc-100 px-1.5 text-[11px] text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300">{m.badge}</span>}
          {m.deprecated && <span className="rounded bg-amber-100 px-1.5 text-[11px] text-amber-800 dark:bg-amber-500/20 dark:text-amber-300">{t("chat:modelPicker.deprecated")}</span>}
        </div>
        {m.health && <ModelHealthLine health={m.health} />}
        {(m.description || props.otherGroup) && (
          <div className="truncate text-xs leading-4 text-zinc-500 dark:text-zinc-400">
            {props.otherGroup ? `${m.groupName} ${t("chat:modelPicker.otherGroup")}` : m.description}
          </div>
        )}
      </div>
      {props.onFavorite && (
        <button
          type="button"
          aria-label={t(props.favorite ? "chat:modelPicker.unfavorite" : "chat:modelPicker.favorite")}
          onClick={(e) => {
            e.stopPropagation();
            props.onFavorite?.();
          }}
          className={`mt-0.5 rounded p-0.5 ${props.favorite ? "text-amber-500" : "text-zinc-300 opacity-0 group-hover:opacity-100 dark:text-zinc-600"}`}
        >
          <Star className="size-3.5" fill={props.favorite ? "currentColor" : "none"} />
        </button>
      )}
      {props.current && <Check className="mt-0.5 size-4 text-indigo-600 dark:text-indigo-400" />}
    </div>
  );
}

export function ModelPicker(props: ModelPickerProps) {
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<PickerTab>(() => initialTab(props.recent));
  const [scope, setScope] = useState(props.currentGroup);
  const sources = sourcesOf(props.groups);
  const sourceOfGroup = (code: string): PickerSource => props.groups.find((g) => g.code === code)?.source ?? "backend";
  const [source, setSource] = useState<PickerSource>(() => sourceOfGroup(props.currentGroup));
  const shownGroups = useMemo(() => (sources.length > 1 ? groupsOfSource(props.groups, source) : props.groups), [props.groups, source, sources.length]);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [shown, setShown] = useState(LIST_PAGE);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (props.openSignal) setOpen(true);
  }, [props.openSignal]);

  useEffect(() => {
    if (!open) return;
    setTab(initialTab(props.recent));
    setSource(sourceOfGroup(props.currentGroup));
    setScope(props.groups.some((g) => g.code === props.currentGroup) ? props.currentGroup : ALL_GROUPS);
    setQuery("");
    setActive(0);
    setShown(LIST_PAGE);
    props.onOpen?.();
    // Only the opening resets the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const { models, widened } = useMemo(
    () => pickerList({ groups: shownGroups, scope, tab, query, recent: props.recent, favorites: props.favorites, suggested: props.suggested }),
    [shownGroups, scope, tab, query, props.recent, props.favorites, props.suggested],
  );
  const visible = query.trim() ? models : models.slice(0, shown);

  // Switching the source keeps the current group when it is one of that source's.
  const switchSource = (next: PickerSource) => {
    setSource(next);
    setScope(sourceOfGroup(props.currentGroup) === next ? props.currentGroup : ALL_GROUPS);
    setActive(0);
  };

  const choose = (m: PickerModel) => {
    props.onSelect(m.model, m.groupCode);
    setOpen(false);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setActive((i) => clampIndex(i + (e.key === "ArrowDown" ? 1 : -1), visible.length));
    } else if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && !query) {
      e.preventDefault();
      setTab((tb) => stepTab(tb, e.key === "ArrowRight" ? 1 : -1));
      setActive(0);
    } else if (e.key === "Enter" && visible[active]) {
      e.preventDefault();
      choose(visible[active]);
    }
  };

  const onScroll = () => {
    const el = listRef.current;
    if (!el || query.trim()) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_MORE_WITHIN_PX) setShown((n) => Math.min(models.length, n + LIST_PAGE));
  };

  const scopeName = shownGroups.find((g) => g.code === scope)?.name ?? scope;
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger
        disabled={props.disabled}
        data-testid="model-chip"
        className="inline-flex h-7 min-w-0 max-w-56 items-center gap-1.5 whitespace-nowrap rounded-lg px-2 text-[13px] text-zinc-700 hover:bg-zinc-100 disabled:opacity-50 dark:text-zinc-300 dark:hover:bg-zinc-800"
      >
        <ProviderBadge model={props.currentModel} />
        <span className="truncate">{props.currentModel || t("chat:modelPicker.none")}</span>
        <ChevronDown className="size-3.5 shrink-0 opacity-60" />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          side="top"
          align="end"
          sideOffset={8}
          collisionPadding={12}
          onKeyDown={onKeyDown}
          className="z-50 flex h-[min(460px,70vh)] w-[min(620px,92vw)] overflow-hidden rounded-xl border border-zinc-200 bg-white text-zinc-900 shadow-xl dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <nav className="flex w-52 shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-zinc-200 p-2 dark:border-zinc-800" aria-label={t("chat:modelPicker.groups")}>
            {sources.length > 1 && (
              <div role="radiogroup" aria-label={t("chat:modelPicker.sourceLabel")} className="mb-1.5 grid grid-cols-2 gap-0.5 rounded-lg bg-zinc-100 p-0.5 dark:bg-zinc-800">
                {sources.map((s) => (
                  <button
                    key={s}
                    type="button"
                    role="radio"
                    aria-checked={source === s}
                    data-source={s}
                    onClick={() => switchSource(s)}
                    className={`truncate rounded-md px-1.5 py-1 text-xs ${source === s ? "bg-white font-medium shadow-sm dark:bg-zinc-900" : "text-zinc-500"}`}
                  >
                    {t(`chat:modelPicker.sources.${s}`)}
                  </button>
                ))}
              </div>
            )}
            {[{ code: ALL_GROUPS, name: t("chat:modelPicker.allGroups"), models: [] as PickerModel[], source, health: undefined as GroupHealth | undefined, multiplier: undefined as number | undefined }, ...shownGroups].map((g) => (
              <button
                key={g.code}
                type="button"
                data-group={g.code}
                onClick={() => {
                  setScope(g.code);
                  setActive(0);
                }}
                className={`flex items-center gap-1.5 rounded-md px-2 py-1.5 text-left text-[13px] ${scope === g.code ? "bg-zinc-100 font-medium dark:bg-zinc-800" : "text-zinc-600 hover:bg-zinc-50 dark:text-zinc-400 dark:hover:bg-zinc-800/60"}`}
              >
                <span className="truncate">{g.name}</span>
                {g.code === props.currentGroup && <span className="size-1.5 shrink-0 rounded-full bg-emerald-500" title={t("chat:modelPicker.currentGroup")} />}
                {g.health && <GroupSignal health={g.health} />}
                {g.code !== ALL_GROUPS && (
                  <span className="ml-auto shrink-0 text-[11px] text-zinc-400">
                    {g.models.length}
                    {g.multiplier !== undefined && g.multiplier !== 1 ? ` · ×${g.multiplier}` : ""}
                  </span>
                )}
              </button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <div className="flex items-center gap-2 border-b border-zinc-200 px-3 py-2 dark:border-zinc-800">
              <Search className="size-4 text-zinc-400" />
              <input
                autoFocus
                value={query}
                onChange={(e) => {
                  setQuery(e.target.value);
                  setActive(0);
                }}
                placeholder={t("chat:modelPicker.search")}
                className="min-w-0 flex-1 bg-transparent text-[13px] outline-none placeholder:text-zinc-400"
              />
            </div>
            {!query.trim() && (
              <div role="tablist" className="flex gap-1 px-3 pt-2">
                {PICKER_TABS.map((tb) => (
                  <button
                    key={tb}
                    role="tab"
                    type="button"
                    aria-selected={tab === tb}
                    onClick={() => {
                      setTab(tb);
                      setActive(0);
                    }}
                    className={`rounded-md px-2 py-1 text-xs ${tab === tb ? "bg-zinc-900 text-white dark:bg-zinc-100 dark:text-zinc-900" : "text-zinc-500 hover:bg-zinc-100 dark:hover:bg-zinc-800"}`}
                  >
                    {t(`chat:modelPicker.tabs.${tb}`)}
                  </button>
                ))}
              </div>
            )}
            {widened && (
              <p className="px-3 pt-2 text-xs text-zinc-500">{t("chat:modelPicker.widened", { scope: scopeName })}</p>
            )}
            <div ref={listRef} onScroll={onScroll} role="listbox" className="min-h-0 flex-1 overflow-y-auto p-2">
              {visible.length === 0 && <p className="px-2 py-6 text-center text-[13px] text-zinc-500">{t("chat:modelPicker.empty")}</p>}
              {visible.map((m, i) => (
                <ModelRow
                  key={`${m.groupCode}/${m.model}`}
                  m={m}
                  active={i === active}
                  current={m.model === props.currentModel && m.groupCode === props.currentGroup}
                  favorite={!!props.favorites?.includes(m.model)}
                  otherGroup={(scope === ALL_GROUPS || widened) && m.groupCode !== props.currentGroup}
                  onChoose={() => choose(m)}
                  onHover={() => setActive(i)}
                  onFavorite={props.onToggleFavorite ? () => props.onToggleFavorite?.(m.model) : undefined}
                />
              ))}
            </div>
            <div className="border-t border-zinc-200 px-3 py-1.5 text-[11px] text-zinc-400 dark:border-zinc-800">{t("chat:modelPicker.keys")}</div>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

const STATUS_TEXT: Record<HealthStatus, string> = { good: "text-emerald-600 dark:text-emerald-400", warn: "text-amber-600 dark:text-amber-400", bad: "text-red-600 dark:text-red-400", none: "text-zinc-400" };
const LIT_BARS: Record<HealthStatus, number> = { good: 3, warn: 2, bad: 1, none: 0 };

// A model's figures under its name: success rate and first token, the full labels in the title.
function ModelHealthLine({ health }: { health: ModelHealth }) {
  const status = healthStatus(health.availability);
  const firstToken = firstTokenText(health, t("chat:modelPicker.health.median"));
  const parts: string[] = [];
  if (health.availability !== undefined) parts.push(`${t("chat:modelPicker.health.successRate")} ${availabilityText(health.availability)}`);
  if (firstToken) parts.push(`${t("chat:modelPicker.health.firstToken")} ${firstToken}`);
  if (health.latency_ms !== undefined) parts.push(`${t("chat:modelPicker.health.responseTime")} ${timeText(health.latency_ms)}`);
  if (!parts.length) return null;
  const ttft = health.ttft_p95_ms ?? health.ttft_ms;
  return (
    <div className="flex items-center gap-1.5 text-[11px] leading-4 text-zinc-500 dark:text-zinc-400" title={parts.join(" · ")} data-testid="model-health">
      {health.availability !== undefined && <span className={`tabular-nums ${STATUS_TEXT[status]}`}>{availabilityText(health.availability)}</span>}
      {ttft !== undefined && <span className="tabular-nums">{t("chat:modelPicker.health.ttft")} {timeText(ttft)}</span>}
    </div>
  );
}

// Three bars lit by the group's status, with the rule and the window in the title.
function GroupSignal({ health }: { health: GroupHealth }) {
  const lit = LIT_BARS[health.status];
  const title = [
    t(`chat:modelPicker.health.group.${health.status}`),
    health.availability !== undefined ? `${t("chat:modelPicker.health.overall")} ${availabilityText(health.availability)}` : null,
    t("chat:modelPicker.health.counts", { good: health.good, warn: health.warn, bad: health.bad }),
    t(`chat:modelPicker.health.${windowKey(health.window_hours)}`),
    t("chat:modelPicker.health.rule"),
  ].filter(Boolean).join("\n");
  return (
    <span className={`inline-flex h-2.5 shrink-0 items-end gap-px ${STATUS_TEXT[health.status]}`} title={title} data-testid="group-signal" data-status={health.status}>
      {[1, 2, 3].map((bar) => (
        <span key={bar} className={`w-[3px] rounded-sm ${bar <= lit ? "bg-current" : "bg-zinc-300 dark:bg-zinc-700"}`} style={{ height: `${bar * 33}%` }} />
      ))}
    </span>
  );
}
