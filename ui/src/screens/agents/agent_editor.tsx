// The agent editor: name, description, icon and colour, system prompt, model strategy,
// temperature, tools, skills and hooks; saving creates or updates through the store and a
// built-in with changes offers its factory settings back, one's own agent its deletion.
import { ArrowLeft } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { AGENT_COLORS, AGENT_DESCRIPTION_MAX, AGENT_NAME_MAX, type Agent, type ModelStrategy } from "../../agent/chat/agents";
import { skillsBackend } from "../../agent/skills/backend";
import { groupText, TOOL_GROUPS } from "../../agent/tools/groups";
import { currentPlatformContext, groupAvailable, toolGroupSwitches } from "../../agent/tools/enablement";
import type { PickerGroupData } from "../../composer/model_picker/picker_lists";
import { t } from "../../i18n";
import { useStore } from "../../stores/store";
import { emojiOf, formErrors, formOf, isIconName, modelForGroup, newAgentForm, type AgentForm } from "./model";
import { SkillsField, Toggle, type SkillChoices } from "./skills_field";
import { AGENT_ICONS, AgentIcon, COLOR_CLASSES } from "./visuals";

const PREFERENCES = ["agent-flagship", "code", "fast-cheap"] as const;
const inputClass =
  "w-full rounded-lg border border-zinc-300 bg-white px-2.5 py-1.5 text-[13.5px] outline-none focus:border-[var(--brand,#4f46e5)] focus:ring-2 focus:ring-[var(--brand,#4f46e5)]/20 dark:border-zinc-700 dark:bg-zinc-900";

export interface ModelChoices {
  groups: PickerGroupData[];
  currentGroup: string;
  currentModel: string;
}

function useSkillChoices(): SkillChoices {
  const backend = skillsBackend();
  useEffect(() => {
    void backend.loadInstalledSkills().catch((err) => console.warn("[agents] skills unavailable", err));
  }, [backend]);
  const skills = useStore(backend.store, (s) => s.skills);
  return useMemo(() => {
    const ctx = currentPlatformContext();
    const group = (id: string) => ({ id, label: groupText(id, "label"), hint: groupText(id, "summary") });
    const usable = skills.filter((s) => s.enabled);
    const skill = (s: (typeof skills)[number]) => ({
      id: s.id,
      label: s.frontmatter.title?.trim() || s.frontmatter.name?.trim() || s.id,
      hint: s.frontmatter.description,
      project: s.origin === "project",
      manualOnly: s.manualOnly,
    });
    return {
      base: TOOL_GROUPS.filter((g) => g.category === "base").map((g) => group(g.id)),
      tools: TOOL_GROUPS.filter((g) => g.category !== "base" && groupAvailable(g, ctx)).map((g) => ({ ...group(g.id), off: !toolGroupSwitches.isEnabled(g.id) })),
      bundled: usable.filter((s) => s.origin === "bundled").map(skill),
      own: usable.filter((s) => s.origin !== "bundled").map(skill),
    };
  }, [skills]);
}

// Models that can run the tool loop: the picker marks every other kind with a badge.
function toolModels(group: PickerGroupData | undefined): string[] {
  return (group?.models ?? []).filter((m) => !m.badge && !m.deprecated).map((m) => m.model);
}

function Label({ children, hint }: { children: React.ReactNode; hint?: string }) {
  return (
    <div className="mb-1.5">
      <div className="text-[13.5px] font-medium">{children}</div>
      {hint && <div className="text-[12px] leading-[17px] text-zinc-500 dark:text-zinc-400">{hint}</div>}
    </div>
  );
}

function StrategyField({ value, onChange, models }: { value: ModelStrategy; onChange: (v: ModelStrategy) => void; models: ModelChoices }) {
  const groups = models.groups.filter((g) => toolModels(g).length > 0);
  const pick = (kind: ModelStrategy["kind"]) => {
    if (kind === value.kind) return;
    if (kind === "current") return onChange({ kind: "current" });
    if (kind === "prefer") return onChange({ kind: "prefer", prefer: "agent-flagship" });
    const group = groups.find((g) => g.code === models.currentGroup) ?? groups[0];
    onChange({ kind: "fixed", groupCode: group?.code ?? "", model: modelForGroup(toolModels(group), models.currentModel) });
  };
  return (
    <div data-testid="strategy-field">
      <div role="radiogroup" className="inline-flex rounded-lg bg-zinc-100 p-0.5 dark:bg-zinc-800">
        {(["current", "prefer", "fixed"] as const).map((kind) => (
          <button key={kind} type="button" role="radio" aria-checked={value.kind === kind} data-strategy={kind} onClick={() => pick(kind)}
            className={`cursor-pointer rounded-md border-0 px-3 py-1 text-[13px] ${value.kind === kind ? "bg-white font-medium shadow-sm dark:bg-zinc-600" : "bg-transparent text-zinc-600 dark:text-zinc-400"}`}>
            {t(`agents:editor.kinds.${kind}`)}
          </button>
        ))}
      </div>
      {value.kind === "current" && <p className="m-0 mt-2 text-[12.5px] text-zinc-500">{t("agents:editor.currentHint")}</p>}
      {value.kind === "prefer" && (
        <div className="mt-2 flex flex-col gap-2">
          <div className="flex flex-wrap gap-1.5">
            {PREFERENCES.map((p) => (
              <button key={p} type="button" data-prefer={p} aria-pressed={value.prefer === p} onClick={() => onChange({ kind: "prefer", prefer: p })}
                className={`cursor-pointer rounded-full border px-2.5 py-0.5 text-[12.5px] ${value.prefer === p ? "border-[var(--brand,#4f46e5)] bg-indigo-50 text-indigo-700 dark:bg-indigo-500/15 dark:text-indigo-300" : "border-zinc-300 bg-transparent dark:border-zinc-700"}`}>
                {t(`agents:strategy.preferences.${p}`)}
              </button>
            ))}
          </div>
          <p className="m-0 text-[12.5px] text-zinc-500">{t("agents:editor.preferHint")} {t(`agents:editor.preferHints.${value.prefer}`)}</p>
        </div>
      )}
      {value.kind === "fixed" && (
        <div className="mt-2 flex flex-col gap-2">
          <div className="flex flex-wrap gap-2">
            <select aria-label={t("agents:editor.group")} data-testid="fixed-group" value={value.groupCode} className={inputClass.replace("w-full", "w-44")}
              onChange={(e) => {
                const group = groups.find((g) => g.code === e.target.value);
                onChange({ kind: "fixed", groupCode: e.target.value, model: modelForGroup(toolModels(group), value.model) });
              }}>
              {!groups.some((g) => g.code === value.groupCode) && <option value={value.groupCode}>{value.groupCode || "—"}</option>}
              {groups.map((g) => <option key={g.code} value={g.code}>{g.name}</option>)}
            </select>
            <select aria-label={t("agents:editor.model")} data-testid="fixed-model" value={value.model} className={inputClass.replace("w-full", "w-56")}
              onChange={(e) => onChange({ ...value, model: e.target.value })}>
              {!toolModels(groups.find((g) => g.code === value.groupCode)).includes(value.model) && <option value={value.model}>{value.model || "—"}</option>}
              {toolModels(groups.find((g) => g.code === value.groupCode)).map((m) => <option key={m} value={m}>{m}</option>)}
            </select>
          </div>
          {groups.length === 0 && <p className="m-0 text-[12.5px] text-amber-700">{t("agents:editor.noModels")}</p>}
          <p className="m-0 text-[12.5px] text-zinc-500">{t("agents:editor.fixedHint")}</p>
        </div>
      )}
    </div>
  );
}

export interface AgentEditorProps {
  agent: Agent | null;
  modified: boolean;
  models: ModelChoices;
  busy?: boolean;
  onSave: (form: AgentForm) => void;
  onCancel: () => void;
  onRestore?: () => void;
  onDelete?: () => void;
}

export function AgentEditor({ agent, modified, models, busy, onSave, onCancel, onRestore, onDelete }: AgentEditorProps) {
  const [form, setForm] = useState<AgentForm>(() => (agent ? formOf(agent) : newAgentForm()));
  const [tried, setTried] = useState(false);
  const [emoji, setEmoji] = useState(() => (agent && !isIconName(agent.icon) ? agent.icon : ""));
  const choices = useSkillChoices();
  const errors = formErrors(form);
  const set = <K extends keyof AgentForm>(key: K, value: AgentForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const save = () => {
    setTried(true);
    if (errors.length === 0) onSave(form);
  };
  return (
    <form className="flex min-h-0 flex-1 flex-col overflow-y-auto p-5" data-testid="agent-editor" data-agent={agent?.id ?? "new"}
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}>
      <button type="button" data-action="cancel-edit" onClick={onCancel} className="mb-3 inline-flex w-fit cursor-pointer items-center gap-1 border-0 bg-transparent p-0 text-[13px] text-zinc-500">
        <ArrowLeft size={14} aria-hidden />
        {t("agents:back")}
      </button>
      <div className="flex items-center gap-3">
        <AgentIcon icon={form.icon} color={form.color} size={44} />
        <div className="min-w-0">
          <h3 className="m-0 text-[18px] font-semibold">{agent ? t("agents:editor.editTitle", { name: agent.name, interpolation: { escapeValue: false } }) : t("agents:editor.newTitle")}</h3>
          {agent?.builtin && <p className="m-0 text-[12.5px] text-zinc-500">{t("agents:editor.builtinSubtitle")}</p>}
        </div>
      </div>
      <div className="mt-5 flex flex-col gap-5">
        <div>
          <Label>{t("agents:editor.name")}</Label>
          <input name="name" className={inputClass} value={form.name} maxLength={AGENT_NAME_MAX} placeholder={t("agents:editor.namePlaceholder")} onChange={(e) => set("name", e.target.value)} />
          {tried && errors.includes("nameRequired") && <p role="alert" className="m-0 mt-1 text-[12.5px] text-red-600" data-error="name">{t("agents:editor.nameRequired")}</p>}
        </div>
        <div>
          <Label>{t("agents:editor.description")}</Label>
          <input name="description" className={inputClass} value={form.description} maxLength={AGENT_DESCRIPTION_MAX} placeholder={t("agents:editor.descriptionPlaceholder")} onChange={(e) => set("description", e.target.value)} />
        </div>
        <div>
          <Label>{t("agents:editor.appearance")}</Label>
          <div className="flex flex-wrap gap-1.5" role="radiogroup" aria-label={t("agents:editor.appearance")}>
            {AGENT_COLORS.map((c) => (
              <button key={c} type="button" role="radio" aria-checked={form.color === c} aria-label={c} data-color={c} onClick={() => set("color", c)}
                className={`size-7 cursor-pointer rounded-full border-2 ${COLOR_CLASSES[c]} ${form.color === c ? "border-[var(--brand,#4f46e5)]" : "border-transparent"}`} />
            ))}
          </div>
          <div className="mt-2 grid grid-cols-[repeat(auto-fill,minmax(34px,1fr))] gap-1">
            {Object.entries(AGENT_ICONS).map(([name, Icon]) => (
              <button key={name} type="button" aria-label={name} aria-pressed={form.icon === name} data-icon={name}
                onClick={() => {
                  set("icon", name);
                  setEmoji("");
                }}
                className={`flex h-8 cursor-pointer items-center justify-center rounded-md border ${form.icon === name ? "border-[var(--brand,#4f46e5)] bg-indigo-50 dark:bg-indigo-500/15" : "border-transparent bg-transparent hover:bg-zinc-100 dark:hover:bg-zinc-800"}`}>
                <Icon size={16} aria-hidden />
              </button>
            ))}
          </div>
          <label className="mt-2 flex items-center gap-2 whitespace-nowrap text-[12.5px] text-zinc-500">
            {t("agents:editor.emoji")}
            <input name="emoji" className={inputClass.replace("w-full", "w-20")} value={emoji}
              onChange={(e) => {
                setEmoji(e.target.value);
                const picked = emojiOf(e.target.value);
                if (picked) set("icon", picked);
              }} />
          </label>
        </div>
        <div>
          <Label>{t("agents:editor.prompt")}</Label>
          <textarea name="systemPrompt" rows={8} className={`${inputClass} resize-y font-mono text-[12.5px]`} value={form.systemPrompt} placeholder={t("agents:editor.promptPlaceholder")}
            onChange={(e) => set("systemPrompt", e.target.value)} />
        </div>
        <div>
          <Label hint={t("agents:editor.modelHint")}>{t("agents:editor.model")}</Label>
          <StrategyField value={form.modelStrategy} onChange={(v) => set("modelStrategy", v)} models={models} />
          {tried && errors.includes("modelRequired") && <p role="alert" className="m-0 mt-1 text-[12.5px] text-red-600">{t("agents:editor.modelRequired")}</p>}
        </div>
        <div>
          <Label hint={t("agents:editor.temperatureHint")}>{t("agents:editor.temperature")}</Label>
          <div className="flex items-center gap-3">
            <input type="range" min={0} max={2} step={0.1} className="w-56 accent-[var(--brand,#4f46e5)]" data-testid="temperature" aria-label={t("agents:editor.temperature")}
              value={form.params.temperature ?? 1} onChange={(e) => set("params", { temperature: Math.round(Number(e.target.value) * 10) / 10 })} />
            <span className="w-16 text-[13px] tabular-nums">{form.params.temperature === undefined ? "—" : form.params.temperature.toFixed(1)}</span>
            {form.params.temperature !== undefined && (
              <button type="button" data-action="clear-temperature" className="cursor-pointer border-0 bg-transparent p-0 text-[12.5px] text-[var(--brand,#4f46e5)]" onClick={() => set("params", {})}>
                {t("agents:editor.clearTemperature")}
              </button>
            )}
          </div>
        </div>
        <div className="flex flex-col gap-3">
          <Label hint={t("agents:editor.capabilitiesHint")}>{t("agents:editor.capabilities")}</Label>
          <div className="flex items-start justify-between gap-3">
            <div>
              <div className="text-[13.5px] font-medium">{t("agents:editor.useTools")}</div>
              {!form.toolsOn && <div className="text-[12px] text-zinc-500">{t("agents:editor.toolsOffHint")}</div>}
            </div>
            <Toggle name="use-tools" label={t("agents:editor.useTools")} checked={form.toolsOn} onChange={(v) => set("toolsOn", v)} />
          </div>
          <SkillsField value={form.skills} onChange={(v) => set("skills", v)} choices={choices} disabled={!form.toolsOn} />
          <div className="flex items-start justify-between gap-3">
            <div>
              <div className="text-[13.5px] font-medium">{t("agents:editor.allowHooks")}</div>
              {!form.hooksOn && <div className="text-[12px] text-zinc-500">{t("agents:editor.hooksOffHint")}</div>}
            </div>
            <Toggle name="allow-hooks" label={t("agents:editor.allowHooks")} checked={form.hooksOn} onChange={(v) => set("hooksOn", v)} />
          </div>
        </div>
      </div>
      <div className="sticky bottom-0 mt-6 flex flex-wrap items-center gap-2 border-t border-zinc-200 bg-white/95 pt-3 dark:border-zinc-800 dark:bg-zinc-950/95">
        <button type="submit" data-action="save" disabled={busy}
          className="inline-flex h-8 cursor-pointer items-center rounded-lg border-0 bg-[var(--brand,#4f46e5)] px-4 text-[13px] font-medium text-white hover:brightness-110 disabled:opacity-50">
          {t("agents:editor.save")}
        </button>
        <button type="button" data-action="cancel" onClick={onCancel} className="inline-flex h-8 cursor-pointer items-center rounded-lg border border-zinc-300 bg-white px-3 text-[13px] dark:border-zinc-700 dark:bg-zinc-900">
          {t("agents:editor.cancel")}
        </button>
        <span className="flex-1" />
        {agent?.builtin && modified && onRestore && (
          <button type="button" data-action="restore" onClick={onRestore} className="inline-flex h-8 cursor-pointer items-center rounded-lg border border-zinc-300 bg-white px-3 text-[13px] dark:border-zinc-700 dark:bg-zinc-900">
            {t("agents:editor.restore")}
          </button>
        )}
        {agent && !agent.builtin && onDelete && (
          <button type="button" data-action="delete" title={t("agents:editor.deleteHint")} onClick={onDelete}
            className="inline-flex h-8 cursor-pointer items-center rounded-lg border border-red-300 bg-white px-3 text-[13px] text-red-600 dark:border-red-500/40 dark:bg-transparent dark:text-red-400">
            {t("agents:editor.delete")}
          </button>
        )}
      </div>
    </form>
  );
}
