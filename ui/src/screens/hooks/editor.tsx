// The hook editor: one dialog for a new hook or an existing one, checked before it is saved.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { BUILTIN_ACTIONS, conditionProblem, HOOK_EVENTS, matcherProblem, type BuiltinAction, type HookEntry, type HookEventName, type HookType } from "../../agent/hooks/format";
import { t } from "../../i18n";
import { ActionButton } from "../../message/buttons";

// The editor's fields as typed; numbers stay text until checked.
export interface HookDraft {
  event: HookEventName;
  id: string;
  name: string;
  enabled: boolean;
  type: HookType;
  matcher: string;
  condition: string;
  command: string;
  commandWindows: string;
  action: BuiltinAction;
  params: Record<string, string>;
  prompt: string;
  model: string;
  timeout: string;
  loopLimit: string;
  // The file said null (no limit): an empty field keeps that.
  loopUnlimited: boolean;
  statusMessage: string;
  failClosed: boolean;
  async: boolean;
  once: boolean;
}

const TOOL_EVENTS = new Set<HookEventName>(["PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest"]);
const PARAMS_OF: Record<BuiltinAction, string[]> = {
  notify: ["title", "body"],
  append_log: ["path", "format", "template"],
  deny: ["reason"],
  ask: ["reason"],
  inject_context: ["text"],
};

export function draftOf(event: HookEventName, id: string, entry?: HookEntry): HookDraft {
  const params: Record<string, string> = {};
  for (const [k, v] of Object.entries(entry?.params ?? {})) params[k] = typeof v === "string" ? v : JSON.stringify(v);
  return {
    event,
    id: entry?.id ?? id,
    name: entry?.name ?? "",
    enabled: entry?.enabled ?? true,
    type: entry?.type ?? "command",
    matcher: entry?.matcher ?? "",
    condition: entry?.if ?? "",
    command: entry?.command ?? "",
    commandWindows: entry?.command_windows ?? "",
    action: entry?.action ?? "notify",
    params,
    prompt: entry?.prompt ?? "",
    model: entry?.model ?? "",
    timeout: entry?.timeout !== undefined ? String(entry.timeout) : "",
    loopLimit: entry?.loop_limit === undefined || entry.loop_limit === null ? "" : String(entry.loop_limit),
    loopUnlimited: entry?.loop_limit === null,
    statusMessage: entry?.status_message ?? "",
    failClosed: entry?.fail_closed === true,
    async: entry?.async === true,
    once: entry?.once === true,
  };
}

// The problems of a draft, by field, as locale keys with their values.
export function draftProblems(d: HookDraft): Record<string, { key: string; values?: Record<string, string> }> {
  const out: Record<string, { key: string; values?: Record<string, string> }> = {};
  if (d.type === "command" && !d.command.trim() && !d.commandWindows.trim()) out.command = { key: "hooks:editor.errors.command" };
  if (d.type === "prompt" && !d.prompt.trim()) out.prompt = { key: "hooks:editor.errors.prompt" };
  if (d.type === "builtin" && d.action === "append_log" && !(d.params.path ?? "").trim().startsWith("/")) out.path = { key: "hooks:editor.errors.logPath" };
  if (d.type === "builtin" && d.action === "inject_context" && !(d.params.text ?? "").trim()) out.text = { key: "hooks:editor.errors.text" };
  if (d.timeout.trim() !== "" && !(Number(d.timeout) > 0)) out.timeout = { key: "hooks:editor.errors.timeout" };
  if (d.loopLimit.trim() !== "" && !(Number.isInteger(Number(d.loopLimit)) && Number(d.loopLimit) >= 0)) out.loopLimit = { key: "hooks:editor.errors.loopLimit" };
  const badMatcher = matcherProblem(d.matcher.trim() || undefined);
  if (badMatcher) out.matcher = { key: "hooks:editor.errors.matcher", values: { problem: badMatcher } };
  if (conditionProblem(d.condition.trim() || undefined)) out.condition = { key: "hooks:editor.errors.condition" };
  return out;
}

// The entry a valid draft saves; fields of other types are left out.
export function entryOf(d: HookDraft): HookEntry {
  const e: HookEntry = { id: d.id, enabled: d.enabled, type: d.type };
  const text = (v: string) => (v.trim() ? v.trim() : undefined);
  if (text(d.name)) e.name = text(d.name);
  if (text(d.matcher)) e.matcher = text(d.matcher);
  if (text(d.condition) && TOOL_EVENTS.has(d.event)) e.if = text(d.condition);
  if (d.type === "command") {
    if (text(d.command)) e.command = d.command.trim();
    if (text(d.commandWindows)) e.command_windows = d.commandWindows.trim();
  } else if (d.type === "builtin") {
    e.action = d.action;
    const params: Record<string, unknown> = {};
    for (const k of PARAMS_OF[d.action]) if (text(d.params[k] ?? "")) params[k] = d.params[k]!.trim();
    if (Object.keys(params).length) e.params = params;
  } else {
    e.prompt = d.prompt.trim();
    if (text(d.model)) e.model = text(d.model);
  }
  if (text(d.timeout)) e.timeout = Number(d.timeout);
  if (d.event === "Stop" && text(d.loopLimit)) e.loop_limit = Number(d.loopLimit);
  else if (d.event === "Stop" && d.loopUnlimited) e.loop_limit = null;
  if (text(d.statusMessage)) e.status_message = text(d.statusMessage);
  if (d.failClosed) e.fail_closed = true;
  if (d.async) e.async = true;
  if (d.once) e.once = true;
  return e;
}

const AREA =
  "w-full rounded-lg border border-zinc-300 bg-white px-2.5 py-1.5 text-[13px] leading-5 text-zinc-900 outline-none focus:border-indigo-500 focus:ring-2 focus:ring-indigo-500/20 dark:border-zinc-600 dark:bg-zinc-800 dark:text-zinc-100";
// One-line fields keep one height; selects keep the toolkit's own, which clips a smaller one.
const INPUT = `${AREA} h-8 py-0`;

function Field({ label, hint, error, children }: { label: string; hint?: string; error?: string; children: ReactNode }) {
  return (
    <label className="block space-y-1">
      <span className="block text-[12px] font-medium leading-4 text-zinc-600 dark:text-zinc-300">{label}</span>
      {children}
      {error ? (
        <span className="block text-[12px] leading-4 text-red-600 dark:text-red-400" data-error="">
          {error}
        </span>
      ) : hint ? (
        <span className="block text-[12px] leading-4 text-zinc-500 dark:text-zinc-400">{hint}</span>
      ) : null}
    </label>
  );
}

function Check({ label, checked, onChange, name }: { label: string; checked: boolean; onChange: (v: boolean) => void; name: string }) {
  return (
    <label className="inline-flex items-center gap-2 text-[13px] leading-5 text-zinc-700 dark:text-zinc-200">
      <input type="checkbox" name={name} checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} className="accent-indigo-600" />
      {label}
    </label>
  );
}

export interface EditorProps {
  initial: HookDraft;
  creating: boolean;
  // Where a new hook may be saved; the first is chosen at the start.
  targets: { value: string; label: string }[];
  onSave: (draft: HookDraft, target: string) => Promise<void>;
  onClose: () => void;
}

export function HookEditor({ initial, creating, targets, onSave, onClose }: EditorProps) {
  const [d, setD] = useState<HookDraft>(initial);
  const [target, setTarget] = useState(targets[0]?.value ?? "user");
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState("");
  const problems = draftProblems(d);
  const shown = (field: string) => (tried && problems[field] ? t(problems[field]!.key, problems[field]!.values) : undefined);
  const set = <K extends keyof HookDraft>(key: K, value: HookDraft[K]) => setD((prev) => ({ ...prev, [key]: value }));
  const setParam = (key: string, value: string) => setD((prev) => ({ ...prev, params: { ...prev.params, [key]: value } }));
  const save = async () => {
    setTried(true);
    if (Object.keys(draftProblems(d)).length > 0) return;
    setSaving(true);
    try {
      await onSave(d, target);
    } catch (err) {
      setFailure(err instanceof Error ? err.message : String(err));
      setSaving(false);
    }
  };
  return (
    <Dialog.Root open onOpenChange={(open) => open || onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/40" />
        <Dialog.Content
          data-dialog="hook-editor"
          onPointerDownOutside={(e) => e.preventDefault()}
          // The form takes the focus, not the close button in the corner.
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            (e.currentTarget as HTMLElement | null)?.querySelector<HTMLElement>("input[name=name]")?.focus();
          }}
          className="fixed left-1/2 top-1/2 z-[91] flex max-h-[calc(100vh-48px)] w-[min(620px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-zinc-200 bg-white text-zinc-900 shadow-2xl outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <div className="flex items-center gap-3 border-b border-zinc-200 px-5 py-3.5 dark:border-zinc-800">
            <Dialog.Title className="m-0 flex-1 text-[15px] font-semibold">{t(creating ? "hooks:editor.createTitle" : "hooks:editor.editTitle")}</Dialog.Title>
            <Dialog.Description className="sr-only">{t(creating ? "hooks:editor.createTitle" : "hooks:editor.editTitle")}</Dialog.Description>
            <Dialog.Close asChild>
              <button type="button" aria-label={t("hooks:editor.cancel")} className="rounded-md p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200">
                <X size={18} aria-hidden />
              </button>
            </Dialog.Close>
          </div>
          <form
            className="min-h-0 flex-1 space-y-3.5 overflow-y-auto px-5 py-4"
            onSubmit={(e) => {
              e.preventDefault();
              void save();
            }}
          >
            <div className="grid grid-cols-2 gap-3">
              <Field label={t("hooks:editor.event")}>
                <select name="event" className={AREA} value={d.event} onChange={(e) => set("event", e.currentTarget.value as HookEventName)}>
                  {HOOK_EVENTS.map((ev) => (
                    <option key={ev} value={ev}>
                      {ev}
                    </option>
                  ))}
                </select>
              </Field>
              <Field label={t("hooks:editor.type")}>
                <select name="type" className={AREA} value={d.type} onChange={(e) => set("type", e.currentTarget.value as HookType)}>
                  {(["command", "builtin", "prompt"] as const).map((ty) => (
                    <option key={ty} value={ty}>
                      {t(`hooks:type.${ty}`)}
                    </option>
                  ))}
                </select>
              </Field>
            </div>
            <Field label={t("hooks:editor.name")}>
              <input name="name" className={INPUT} value={d.name} placeholder={d.id} onChange={(e) => set("name", e.currentTarget.value)} />
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field label={t("hooks:editor.matcher")} hint={t("hooks:editor.matcherHint")} error={shown("matcher")}>
                <input name="matcher" className={`${INPUT} font-mono`} value={d.matcher} placeholder="*" onChange={(e) => set("matcher", e.currentTarget.value)} />
              </Field>
              {TOOL_EVENTS.has(d.event) ? (
                <Field label={t("hooks:editor.condition")} hint={t("hooks:editor.conditionHint")} error={shown("condition")}>
                  <input name="condition" className={`${INPUT} font-mono`} value={d.condition} onChange={(e) => set("condition", e.currentTarget.value)} />
                </Field>
              ) : (
                <div />
              )}
            </div>
            {d.type === "command" && (
              <>
                <Field label={t("hooks:editor.command")} hint={t("hooks:editor.commandHint")} error={shown("command")}>
                  <textarea name="command" rows={3} className={`${AREA} font-mono`} value={d.command} onChange={(e) => set("command", e.currentTarget.value)} />
                </Field>
                <Field label={t("hooks:editor.commandWindows")}>
                  <input name="commandWindows" className={`${INPUT} font-mono`} value={d.commandWindows} onChange={(e) => set("commandWindows", e.currentTarget.value)} />
                </Field>
              </>
            )}
            {d.type === "builtin" && (
              <>
                <Field label={t("hooks:editor.action")}>
                  <select name="action" className={AREA} value={d.action} onChange={(e) => set("action", e.currentTarget.value as BuiltinAction)}>
                    {BUILTIN_ACTIONS.map((a) => (
                      <option key={a} value={a}>
                        {t(`hooks:editor.actions.${a}`)}
                      </option>
                    ))}
                  </select>
                </Field>
                {(d.action === "deny" || d.action === "ask") && (
                  <Field label={t("hooks:editor.reason")}>
                    <input name="param-reason" className={INPUT} value={d.params.reason ?? ""} onChange={(e) => setParam("reason", e.currentTarget.value)} />
                  </Field>
                )}
                {d.action === "notify" && (
                  <div className="grid grid-cols-2 gap-3">
                    <Field label={t("hooks:editor.notifyTitle")}>
                      <input name="param-title" className={INPUT} value={d.params.title ?? ""} placeholder="Vek Agent" onChange={(e) => setParam("title", e.currentTarget.value)} />
                    </Field>
                    <Field label={t("hooks:editor.notifyBody")}>
                      <input name="param-body" className={INPUT} value={d.params.body ?? ""} placeholder="{{event}} fired" onChange={(e) => setParam("body", e.currentTarget.value)} />
                    </Field>
                  </div>
                )}
                {d.action === "append_log" && (
                  <>
                    <Field label={t("hooks:editor.logPath")} error={shown("path")}>
                      <input name="param-path" className={`${INPUT} font-mono`} value={d.params.path ?? ""} onChange={(e) => setParam("path", e.currentTarget.value)} />
                    </Field>
                    <div className="grid grid-cols-[140px_1fr] gap-3">
                      <Field label={t("hooks:editor.logFormat")}>
                        <select name="param-format" className={AREA} value={d.params.format === "text" ? "text" : "jsonl"} onChange={(e) => setParam("format", e.currentTarget.value)}>
                          <option value="jsonl">JSON lines</option>
                          <option value="text">Text</option>
                        </select>
                      </Field>
                      {d.params.format === "text" ? (
                        <Field label={t("hooks:editor.template")}>
                          <input name="param-template" className={`${INPUT} font-mono`} value={d.params.template ?? ""} placeholder="[{{hook_event_name}}]" onChange={(e) => setParam("template", e.currentTarget.value)} />
                        </Field>
                      ) : (
                        <div />
                      )}
                    </div>
                  </>
                )}
                {d.action === "inject_context" && (
                  <Field label={t("hooks:editor.text")} error={shown("text")}>
                    <textarea name="param-text" rows={3} className={AREA} value={d.params.text ?? ""} onChange={(e) => setParam("text", e.currentTarget.value)} />
                  </Field>
                )}
              </>
            )}
            {d.type === "prompt" && (
              <>
                <Field label={t("hooks:editor.prompt")} hint={t("hooks:editor.promptHint")} error={shown("prompt")}>
                  <textarea name="prompt" rows={4} className={AREA} value={d.prompt} onChange={(e) => set("prompt", e.currentTarget.value)} />
                </Field>
                <Field label={t("hooks:editor.model")}>
                  <input name="model" className={INPUT} value={d.model} onChange={(e) => set("model", e.currentTarget.value)} />
                </Field>
              </>
            )}
            <div className="grid grid-cols-2 gap-3">
              <Field label={t("hooks:editor.timeout")} error={shown("timeout")}>
                <input name="timeout" inputMode="decimal" className={INPUT} value={d.timeout} placeholder={d.type === "prompt" ? "30" : "600"} onChange={(e) => set("timeout", e.currentTarget.value)} />
              </Field>
              {d.event === "Stop" ? (
                <Field label={t("hooks:editor.loopLimit")} error={shown("loopLimit")}>
                  <input name="loopLimit" inputMode="numeric" className={INPUT} value={d.loopLimit} placeholder="5" onChange={(e) => set("loopLimit", e.currentTarget.value)} />
                </Field>
              ) : (
                <Field label={t("hooks:editor.statusMessage")}>
                  <input name="statusMessage" className={INPUT} value={d.statusMessage} onChange={(e) => set("statusMessage", e.currentTarget.value)} />
                </Field>
              )}
            </div>
            <div className="flex flex-wrap gap-x-5 gap-y-2">
              <Check name="failClosed" label={t("hooks:editor.failClosed")} checked={d.failClosed} onChange={(v) => set("failClosed", v)} />
              <Check name="async" label={t("hooks:editor.async")} checked={d.async} onChange={(v) => set("async", v)} />
              <Check name="once" label={t("hooks:editor.once")} checked={d.once} onChange={(v) => set("once", v)} />
            </div>
            {failure && <p className="m-0 text-[12px] text-red-600 dark:text-red-400">{failure}</p>}
            <button type="submit" hidden />
          </form>
          <div className="flex items-center gap-2 border-t border-zinc-200 px-5 py-3 dark:border-zinc-800">
            {creating && targets.length > 1 ? (
              <select name="target" aria-label={t("hooks:editor.savesToUser")} className={`${AREA} w-auto`} value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
                {targets.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            ) : (
              <span className="text-[12px] text-zinc-500 dark:text-zinc-400">{targets[0]?.label}</span>
            )}
            <span className="flex-1" />
            <ActionButton data-action="cancel" onClick={onClose}>
              {t("hooks:editor.cancel")}
            </ActionButton>
            <ActionButton data-action="save" tone="primary" disabled={saving} onClick={() => void save()}>
              {t("hooks:editor.save")}
            </ActionButton>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
