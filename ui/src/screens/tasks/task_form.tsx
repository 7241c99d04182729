// The form that creates or edits a scheduled task: name and prompt, the schedule (every N
// minutes, hours or days; daily; weekly with days; monthly with dates; times), active hours,
// model, conversation mode, archiving, history, repeat, a first run at once, and auto-pause.
// The engine's validation messages are shown as they are.
import { useState, type ReactNode } from "react";
import type { SchedulerEngine } from "../../agent/scheduler/engine";
import { DAY_NAMES } from "../../agent/scheduler/schedule";
import type { ScheduledTask } from "../../agent/scheduler/types";
import { t } from "../../i18n";
import { changesOf, createInputOf, draftOf, emptyDraft, type TaskDraft } from "./tasks_model";

const WEEK = [1, 2, 3, 4, 5, 6, 0].map((d) => DAY_NAMES[d]);
const input =
  "h-8 rounded-md border border-zinc-300 bg-white px-2 text-[13px] text-zinc-900 outline-none focus:border-indigo-500 dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100";

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-[12px] font-medium text-zinc-600 dark:text-zinc-300">
      {label}
      {children}
    </label>
  );
}

function Choice<T extends string>({ name, value, options, onChange }: { name: string; value: T; options: ReadonlyArray<[T, string]>; onChange: (v: T) => void }) {
  return (
    <select className={input} name={name} value={value} onChange={(e) => onChange(e.target.value as T)}>
      {options.map(([v, label]) => (
        <option key={v} value={v}>
          {label}
        </option>
      ))}
    </select>
  );
}

export function TaskForm({ engine, task, onDone }: { engine: SchedulerEngine; task?: ScheduledTask; onDone: () => void }) {
  const [draft, setDraft] = useState<TaskDraft>(() => (task ? draftOf(task) : emptyDraft()));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const set = <K extends keyof TaskDraft>(key: K, value: TaskDraft[K]) => setDraft((d) => ({ ...d, [key]: value }));
  const clock = draft.kind !== "interval";

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      if (task) await engine.updateTask(task.id, changesOf(draft, task));
      else await engine.createTask(createInputOf(draft));
      onDone();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <form
      className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto rounded-xl border border-zinc-200 p-4 dark:border-zinc-800"
      data-task-form={task?.id ?? "new"}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h2 className="m-0 text-[15px] font-semibold">{t(task ? "tasks:form.editTitle" : "tasks:form.newTitle")}</h2>
      <Field label={t("tasks:form.name")}>
        <input className={input} name="name" maxLength={40} value={draft.name} onChange={(e) => set("name", e.target.value)} />
      </Field>
      <Field label={t("tasks:form.prompt")}>
        <textarea
          className={`${input} h-24 py-1.5`}
          name="prompt"
          value={draft.prompt}
          placeholder={t("tasks:form.promptHint")}
          onChange={(e) => set("prompt", e.target.value)}
        />
      </Field>
      <div className="flex flex-wrap items-end gap-3">
        <Field label={t("tasks:form.schedule")}>
          <Choice
            name="kind"
            value={draft.kind}
            onChange={(v) => set("kind", v)}
            options={[
              ["interval", t("tasks:form.kind.interval")],
              ["daily", t("tasks:form.kind.daily")],
              ["weekly", t("tasks:form.kind.weekly")],
              ["monthly", t("tasks:form.kind.monthly")],
            ]}
          />
        </Field>
        {!clock && (
          <>
            <Field label={t("tasks:form.every")}>
              <input className={`${input} w-20`} type="number" min={1} name="every" value={draft.every} onChange={(e) => set("every", Number(e.target.value))} />
            </Field>
            <Field label={t("tasks:form.unit")}>
              <Choice
                name="unit"
                value={draft.unit}
                onChange={(v) => set("unit", v)}
                options={[
                  ["m", t("tasks:form.minutes")],
                  ["h", t("tasks:form.hours")],
                  ["d", t("tasks:form.days")],
                ]}
              />
            </Field>
          </>
        )}
        {draft.kind === "monthly" && (
          <Field label={t("tasks:form.dates")}>
            <input className={`${input} w-32`} name="dates" value={draft.dates} onChange={(e) => set("dates", e.target.value)} />
          </Field>
        )}
        {clock && (
          <Field label={t("tasks:form.times")}>
            <input className={`${input} w-40`} name="times" value={draft.times} onChange={(e) => set("times", e.target.value)} />
          </Field>
        )}
      </div>
      {draft.kind === "weekly" && (
        <div className="flex flex-wrap gap-2" role="group" aria-label={t("tasks:form.weekdays")}>
          {WEEK.map((day) => (
            <label key={day} className="flex items-center gap-1 text-[12px]">
              <input
                type="checkbox"
                checked={draft.days.includes(day)}
                onChange={(e) => set("days", e.target.checked ? [...draft.days, day] : draft.days.filter((d) => d !== day))}
              />
              {t(`tasks:day.${day}`)}
            </label>
          ))}
        </div>
      )}
      {!clock && (
        <div className="flex flex-wrap items-end gap-3">
          <Field label={t("tasks:form.windowStart")}>
            <input className={`${input} w-28`} name="windowStart" placeholder="09:00" value={draft.windowStart} onChange={(e) => set("windowStart", e.target.value)} />
          </Field>
          <Field label={t("tasks:form.windowEnd")}>
            <input className={`${input} w-28`} name="windowEnd" placeholder="18:00" value={draft.windowEnd} onChange={(e) => set("windowEnd", e.target.value)} />
          </Field>
          <span className="pb-2 text-[12px] text-zinc-500">{t("tasks:form.windowHint")}</span>
        </div>
      )}
      <div className="flex flex-wrap items-end gap-3">
        <Field label={t("tasks:form.model")}>
          <input className={`${input} w-48`} name="model" placeholder={t("tasks:form.modelFollow")} value={draft.model} onChange={(e) => set("model", e.target.value)} />
        </Field>
        <Field label={t("tasks:form.group")}>
          <input className={`${input} w-32`} name="groupCode" value={draft.groupCode} disabled={!draft.model.trim()} onChange={(e) => set("groupCode", e.target.value)} />
        </Field>
        <Field label={t("tasks:form.mode")}>
          <Choice
            name="mode"
            value={draft.mode}
            onChange={(v) => set("mode", v)}
            options={[
              ["same", t("tasks:form.modeSame")],
              ["perDay", t("tasks:form.modePerDay")],
              ["perRun", t("tasks:form.modePerRun")],
            ]}
          />
        </Field>
      </div>
      <div className="flex flex-wrap items-end gap-3">
        <Field label={t("tasks:form.archiveDays")}>
          <input className={`${input} w-24`} type="number" min={0} max={365} name="archiveDays" value={draft.archiveDays} onChange={(e) => set("archiveDays", e.target.value)} />
        </Field>
        <Field label={t("tasks:form.history")}>
          <input className={`${input} w-24`} type="number" min={0} name="historyRounds" placeholder={t("tasks:form.historyAll")} value={draft.historyRounds} onChange={(e) => set("historyRounds", e.target.value)} />
        </Field>
        <Field label={t("tasks:form.expiry")}>
          <Choice
            name="expiry"
            value={draft.expiry}
            onChange={(v) => set("expiry", v)}
            options={[
              ["7d", t("tasks:form.expiry7")],
              ["30d", t("tasks:form.expiry30")],
              ["never", t("tasks:form.expiryNever")],
            ]}
          />
        </Field>
      </div>
      <div className="flex flex-wrap gap-4 text-[13px]">
        <label className="flex items-center gap-1.5">
          <input type="checkbox" name="recurring" checked={draft.recurring} onChange={(e) => set("recurring", e.target.checked)} />
          {t("tasks:form.repeat")}
        </label>
        {!task && (
          <label className="flex items-center gap-1.5">
            <input type="checkbox" name="fireImmediately" checked={draft.fireImmediately} onChange={(e) => set("fireImmediately", e.target.checked)} />
            {t("tasks:form.runNow")}
          </label>
        )}
      </div>
      {error && (
        <p className="m-0 rounded-md bg-rose-500/10 px-3 py-2 text-[12px] text-rose-700 dark:text-rose-300" role="alert" data-form-error>
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <button type="submit" disabled={saving} data-action="save" className="h-8 rounded-md bg-indigo-600 px-4 text-[13px] font-medium text-white hover:bg-indigo-500 disabled:opacity-50">
          {t("tasks:form.save")}
        </button>
        <button type="button" onClick={onDone} className="h-8 rounded-md px-3 text-[13px] text-zinc-600 hover:bg-zinc-100 dark:text-zinc-300 dark:hover:bg-zinc-800">
          {t("tasks:form.cancel")}
        </button>
      </div>
    </form>
  );
}
