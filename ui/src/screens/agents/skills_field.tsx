// The editor's skills field: carry everything, or the ticked tool groups and playbooks in four
// sections (base groups always carried; optional groups available here; the application's
// playbooks; the user's own and project playbooks), with a filter once the list is long.
import { useMemo, useState } from "react";
import type { SkillsSelection } from "../../agent/chat/agents";
import { t } from "../../i18n";
import { expandSelection, FILTER_BOX_MIN, toggled } from "./model";

export interface Choice {
  id: string;
  label: string;
  hint?: string;
  // Switched off on the Skills page.
  off?: boolean;
  project?: boolean;
  manualOnly?: boolean;
}

export interface SkillChoices {
  base: Choice[];
  tools: Choice[];
  bundled: Choice[];
  own: Choice[];
}

export function Toggle({ checked, onChange, name, label, disabled }: { checked: boolean; onChange: (v: boolean) => void; name: string; label: string; disabled?: boolean }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} data-switch={name} disabled={disabled} onClick={() => onChange(!checked)}
      className={`relative inline-flex h-[22px] w-[38px] shrink-0 cursor-pointer items-center rounded-full border-0 p-0 disabled:cursor-default ${checked ? "bg-[var(--brand,#4f46e5)]" : "bg-zinc-300 dark:bg-zinc-700"}`}>
      <span className={`inline-block h-[18px] w-[18px] rounded-full bg-white shadow transition-transform ${checked ? "translate-x-[18px]" : "translate-x-[2px]"}`} />
    </button>
  );
}

function Check({ checked, disabled, onChange, label, testid }: { checked: boolean; disabled?: boolean; onChange?: (v: boolean) => void; label: string; testid: string }) {
  return <input type="checkbox" className="size-4 shrink-0 accent-[var(--brand,#4f46e5)]" checked={checked} disabled={disabled} aria-label={label} data-choice={testid} onChange={(e) => onChange?.(e.currentTarget.checked)} />;
}

function Section({ title, hint, choices, picked, onChange, locked, filter }: {
  title: string; hint?: string; choices: Choice[]; picked: string[]; onChange?: (next: string[]) => void; locked?: boolean; filter: string;
}) {
  const q = filter.trim().toLowerCase();
  const shown = q ? choices.filter((c) => c.label.toLowerCase().includes(q) || c.id.toLowerCase().includes(q)) : choices;
  if (choices.length === 0) return null;
  return (
    <div className="rounded-lg border border-zinc-200 dark:border-zinc-800">
      <div className="flex items-center justify-between gap-2 border-b border-zinc-100 px-3 py-2 dark:border-zinc-800">
        <div className="min-w-0">
          <div className="text-[13px] font-medium">{title}</div>
          {hint && <div className="text-[12px] text-zinc-500 dark:text-zinc-400">{hint}</div>}
        </div>
        {locked ? (
          <span className="shrink-0 text-[12px] text-zinc-500">{t("agents:editor.alwaysCarried")}</span>
        ) : (
          <div className="flex shrink-0 gap-2 text-[12px]">
            <button type="button" className="cursor-pointer border-0 bg-transparent p-0 text-[var(--brand,#4f46e5)]" onClick={() => onChange?.([...new Set([...picked, ...choices.map((c) => c.id)])])}>{t("agents:editor.selectAll")}</button>
            <button type="button" className="cursor-pointer border-0 bg-transparent p-0 text-zinc-500" onClick={() => onChange?.(picked.filter((id) => !choices.some((c) => c.id === id)))}>{t("agents:editor.clear")}</button>
          </div>
        )}
      </div>
      <ul className="m-0 grid list-none grid-cols-1 gap-x-4 p-2 sm:grid-cols-2">
        {shown.map((c) => (
          <li key={c.id} className="flex items-start gap-2 rounded px-1 py-1">
            <Check checked={locked || picked.includes(c.id)} disabled={locked} label={c.label} testid={c.id} onChange={(on) => onChange?.(toggled(picked, c.id, on))} />
            <div className="min-w-0 text-[12.5px] leading-[18px]">
              <div className="flex flex-wrap items-center gap-1">
                <span className="font-medium">{c.label}</span>
                {c.project && <span className="rounded bg-zinc-100 px-1 text-[10.5px] dark:bg-zinc-800">{t("agents:editor.project")}</span>}
                {c.manualOnly && <span className="rounded bg-zinc-100 px-1 text-[10.5px] dark:bg-zinc-800">{t("agents:editor.manualOnly")}</span>}
              </div>
              {c.hint && <div className="truncate text-zinc-500 dark:text-zinc-400">{c.hint}</div>}
              {c.off && <div className="text-amber-700 dark:text-amber-400">{t("agents:editor.switchedOff")}</div>}
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function SkillsField({ value, onChange, choices, disabled }: { value: SkillsSelection; onChange: (next: SkillsSelection) => void; choices: SkillChoices; disabled: boolean }) {
  const [lastCustom, setLastCustom] = useState<SkillsSelection | null>(value.all ? null : value);
  const [filter, setFilter] = useState("");
  const selectable = choices.tools.length + choices.bundled.length + choices.own.length;
  const everything = useMemo(
    () => ({ tools: choices.tools.filter((c) => !c.off).map((c) => c.id), skills: [...choices.bundled, ...choices.own].map((c) => c.id) }),
    [choices],
  );
  const setCustom = (next: SkillsSelection) => {
    setLastCustom(next);
    onChange(next);
  };
  const picked = value.all ? null : value;
  return (
    <fieldset disabled={disabled} className={`m-0 flex flex-col gap-3 border-0 p-0 ${disabled ? "opacity-50" : ""}`} data-testid="skills-field">
      <div className="flex items-center justify-between gap-3">
        <span className="text-[13.5px] font-medium">{t("agents:editor.carryAll")}</span>
        <Toggle name="carry-all" label={t("agents:editor.carryAll")} checked={value.all} disabled={disabled}
          onChange={(on) => (on ? onChange({ all: true }) : setCustom(expandSelection(lastCustom, everything.tools, everything.skills)))} />
      </div>
      <p className="m-0 text-[12.5px] text-zinc-500 dark:text-zinc-400">
        {value.all ? t("agents:editor.allHint", { count: selectable }) : t("agents:editor.customHint")}
      </p>
      {picked && (
        <>
          <div className="flex items-center justify-between gap-3 text-[12.5px] text-zinc-500">
            <span data-testid="picked-count">{t("agents:editor.picked", { picked: picked.tools.length + picked.skills.length, total: selectable })}</span>
            {selectable >= FILTER_BOX_MIN && (
              <input type="search" value={filter} onChange={(e) => setFilter(e.target.value)} placeholder={t("agents:editor.filter")} aria-label={t("agents:editor.filter")}
                className="h-7 w-44 rounded-md border border-zinc-300 bg-white px-2 text-[12.5px] dark:border-zinc-700 dark:bg-zinc-900" />
            )}
          </div>
          <Section title={t("agents:editor.baseTools")} hint={t("agents:editor.baseToolsHint")} choices={choices.base} picked={[]} locked filter={filter} />
          <Section title={t("agents:editor.optionalTools")} choices={choices.tools} picked={picked.tools} filter={filter} onChange={(tools) => setCustom({ ...picked, tools })} />
          <Section title={t("agents:editor.bundledSkills")} choices={choices.bundled} picked={picked.skills} filter={filter} onChange={(skills) => setCustom({ ...picked, skills })} />
          <Section title={t("agents:editor.ownSkills")} hint={t("agents:editor.ownSkillsHint")} choices={choices.own} picked={picked.skills} filter={filter} onChange={(skills) => setCustom({ ...picked, skills })} />
        </>
      )}
    </fieldset>
  );
}
