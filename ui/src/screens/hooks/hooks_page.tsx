// The Hooks page: the global switch, the project files waiting for trust, the hooks of every
// event with their details, switches, edits, deletion and dry runs, and the run log.
import { Bell, ChevronDown, ChevronRight, FlaskConical, ListChecks, Pencil, Plus, ShieldAlert, Sparkles, Trash2, TriangleAlert, Wand2 } from "lucide-react";
import { useMemo, useState } from "react";
import type { LoadedSource } from "../../agent/hooks/engine";
import { hookTimeoutSeconds, HOOK_EVENTS, type HookEntry, type HookEventName, type LoadedHook } from "../../agent/hooks/format";
import { hooksEngine } from "../../agent/hooks/shared";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { ActionButton } from "../../message/buttons";
import { toaster } from "../../util/toasts";
import { draftOf, entryOf, HookEditor, type HookDraft } from "./editor";
import { HookLogs, RunLine } from "./logs";
import { deleteHook, hookKey, newHookId, saveHook, setHookEnabled, stripLoaded, testHook, useHooksEnabledSwitch, useHooksSources, useRunsVersion } from "./model";
import { hookSummary } from "./trust_card";

type Tab = "rules" | "logs";
const RUNS_SHOWN = 20;

export const TEMPLATES: { key: string; event: HookEventName; entry: Omit<HookEntry, "id" | "enabled">; Icon: typeof Bell }[] = [
  { key: "notify", event: "Stop", entry: { type: "builtin", action: "notify" }, Icon: Bell },
  { key: "prettier", event: "PostToolUse", entry: { type: "command", matcher: "write_file|edit", command: 'npx prettier --write "$(jq -r .tool_input.path)"' }, Icon: Wand2 },
  { key: "askShell", event: "PreToolUse", entry: { type: "builtin", action: "ask", matcher: "run_shell", params: { reason: "About to run: {{tool_input.command}}" } }, Icon: ShieldAlert },
];

function Toggle({ checked, onChange, label, name }: { checked: boolean; onChange: (v: boolean) => void; label: string; name: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      data-switch={name}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors ${checked ? "bg-indigo-600" : "bg-zinc-300 dark:bg-zinc-600"}`}
    >
      <span className={`inline-block h-4 w-4 rounded-full bg-white shadow transition-transform ${checked ? "translate-x-[18px]" : "translate-x-[2px]"}`} />
    </button>
  );
}

function Chip({ children, tone = "zinc" }: { children: string; tone?: "zinc" | "indigo" | "amber" }) {
  const tones = {
    zinc: "bg-zinc-100 text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300",
    indigo: "bg-indigo-50 text-indigo-700 dark:bg-indigo-500/15 dark:text-indigo-300",
    amber: "bg-amber-50 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300",
  };
  return <span className={`rounded px-1.5 py-0.5 text-[11px] font-medium ${tones[tone]}`}>{children}</span>;
}

function HookRow({ hook, trusted, onEdit }: { hook: LoadedHook; trusted: boolean; onEdit: () => void }) {
  const engine = hooksEngine();
  const version = useRunsVersion();
  const [open, setOpen] = useState(false);
  const [testing, setTesting] = useState(false);
  const name = hook.name || hook.id;
  const runs = useMemo(
    () => engine.runs().filter((r) => r.hookId === hook.id && r.source === hook.source && r.event === hook.event).slice(-RUNS_SHOWN).reverse(),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [version, hook.id, hook.source, hook.event],
  );
  const run = async () => {
    setTesting(true);
    try {
      const record = await testHook(engine, hook);
      if (record.ok) toaster.push("ok", t("hooks:tested", { name }));
      else toaster.push("warn", t("hooks:testFailed", { name, error: record.error ?? "" }));
      setOpen(true);
    } finally {
      setTesting(false);
    }
  };
  const remove = async () => {
    if (!window.confirm(t("hooks:confirmDelete", { name }))) return;
    await deleteHook(engine, hook);
  };
  return (
    <li className="rounded-xl border border-zinc-200 bg-white dark:border-zinc-800 dark:bg-zinc-900" data-hook-row={hook.id} data-source={hook.source}>
      <div className="flex items-center gap-3 px-3.5 py-2.5">
        <button type="button" aria-label={t("hooks:actions.details")} aria-expanded={open} data-action="details" className="rounded p-0.5 text-zinc-400 hover:text-zinc-700 dark:hover:text-zinc-200" onClick={() => setOpen(!open)}>
          {open ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
        </button>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className={`text-[14px] font-medium ${hook.enabled ? "" : "text-zinc-400 dark:text-zinc-500"}`}>{name}</span>
            <Chip tone="indigo">{t(`hooks:type.${hook.type}`)}</Chip>
            <Chip>{t(`hooks:scope.${hook.source}`)}</Chip>
            {!trusted && <Chip tone="amber">{t("hooks:flags.untrusted")}</Chip>}
            {hook.async && <Chip>{t("hooks:flags.async")}</Chip>}
            {hook.once && <Chip>{t("hooks:flags.once")}</Chip>}
            {hook.fail_closed && <Chip tone="amber">{t("hooks:flags.fail_closed")}</Chip>}
            {hook.matcher && <code className="rounded bg-zinc-50 px-1.5 py-0.5 font-mono text-[11.5px] text-zinc-600 dark:bg-zinc-800/60 dark:text-zinc-300">{hook.matcher}</code>}
          </div>
          <code className="mt-0.5 block truncate font-mono text-[12px] text-zinc-500 dark:text-zinc-400" title={hookSummary(hook)}>
            {hookSummary(hook)}
          </code>
        </div>
        <ActionButton tone="ghost" data-action="test" disabled={!trusted || testing} onClick={() => void run()} title={t("hooks:actions.test")}>
          <FlaskConical size={14} aria-hidden />
          {t("hooks:actions.test")}
        </ActionButton>
        <ActionButton tone="ghost" data-action="edit" onClick={onEdit} aria-label={t("hooks:actions.edit")} title={t("hooks:actions.edit")}>
          <Pencil size={14} aria-hidden />
        </ActionButton>
        <ActionButton tone="ghost" data-action="delete" onClick={() => void remove()} aria-label={t("hooks:actions.delete")} title={t("hooks:actions.delete")}>
          <Trash2 size={14} aria-hidden />
        </ActionButton>
        <Toggle name="hook-enabled" checked={hook.enabled} label={t(hook.enabled ? "hooks:actions.disable" : "hooks:actions.enable")} onChange={(v) => void setHookEnabled(engine, hook, v)} />
      </div>
      {open && (
        <div className="space-y-2 border-t border-zinc-100 px-3.5 py-3 text-[12.5px] dark:border-zinc-800" data-hook-detail="">
          <dl className="m-0 grid grid-cols-[110px_1fr] gap-x-3 gap-y-1">
            <dt className="text-zinc-500">{t("hooks:detail.matcher")}</dt>
            <dd className="m-0 font-mono">{hook.matcher || "*"}</dd>
            {hook.if && (
              <>
                <dt className="text-zinc-500">{t("hooks:detail.condition")}</dt>
                <dd className="m-0 font-mono">{hook.if}</dd>
              </>
            )}
            <dt className="text-zinc-500">{t("hooks:detail.timeout")}</dt>
            <dd className="m-0">{t("hooks:detail.seconds", { count: hookTimeoutSeconds(hook) })}</dd>
            <dt className="text-zinc-500">{t("hooks:detail.file")}</dt>
            <dd className="m-0 break-all font-mono">{hook.sourcePath}</dd>
          </dl>
          <div className="pt-1 text-[12px] font-medium text-zinc-500">{t("hooks:detail.runs")}</div>
          {runs.length === 0 ? <p className="m-0 text-zinc-500">{t("hooks:detail.noRuns")}</p> : <ul className="m-0 list-none space-y-1 p-0">{runs.map((r, i) => <RunLine key={`${r.at}-${i}`} run={r} />)}</ul>}
        </div>
      )}
    </li>
  );
}

function TrustBanner({ source }: { source: LoadedSource }) {
  return (
    <div className="flex items-start gap-3 rounded-xl border border-amber-300 bg-amber-50 px-4 py-3 dark:border-amber-500/40 dark:bg-amber-500/10" data-trust-banner={source.root}>
      <ShieldAlert size={18} className="mt-0.5 shrink-0 text-amber-600 dark:text-amber-300" aria-hidden />
      <div className="min-w-0 flex-1 text-[13px] leading-5">
        <div className="font-semibold text-amber-900 dark:text-amber-200">{t("hooks:trust.bannerTitle")}</div>
        <p className="m-0 text-amber-900/80 dark:text-amber-100/80">{t("hooks:trust.banner", { path: source.path ?? "" })}</p>
      </div>
      <ActionButton data-action="review-trust" onClick={() => hooksEngine().reviewTrust(source)}>
        {t("hooks:trust.review")}
      </ActionButton>
    </div>
  );
}

function Warnings({ source }: { source: LoadedSource }) {
  if (source.warnings.length === 0) return null;
  return (
    <div className="rounded-xl border border-amber-200 bg-white px-4 py-3 dark:border-amber-500/30 dark:bg-zinc-900" data-warnings={source.path}>
      <div className="mb-1 flex items-center gap-2 text-[13px] font-medium text-amber-800 dark:text-amber-300">
        <TriangleAlert size={15} aria-hidden />
        {t("hooks:warnings", { file: source.path ?? "" })}
      </div>
      <ul className="m-0 list-disc space-y-0.5 pl-6 text-[12.5px] text-zinc-600 dark:text-zinc-300">
        {source.warnings.map((w, i) => (
          <li key={i}>{w}</li>
        ))}
      </ul>
    </div>
  );
}

function EmptyState({ onTemplate, onNew }: { onTemplate: (index: number) => void; onNew: () => void }) {
  return (
    <div className="rounded-2xl border border-dashed border-zinc-300 px-6 py-8 text-center dark:border-zinc-700" data-hooks-empty="">
      <Sparkles size={22} className="mx-auto text-indigo-500" aria-hidden />
      <h3 className="mb-1 mt-2 text-[15px] font-semibold">{t("hooks:empty.title")}</h3>
      <p className="m-0 text-[13px] text-zinc-500 dark:text-zinc-400">{t("hooks:empty.body")}</p>
      <div className="mx-auto mt-5 grid max-w-2xl gap-2 sm:grid-cols-3">
        {TEMPLATES.map((tpl, i) => (
          <button
            key={tpl.key}
            type="button"
            data-template={tpl.key}
            onClick={() => onTemplate(i)}
            className="flex flex-col items-start gap-1.5 rounded-xl border border-zinc-200 bg-white px-3.5 py-3 text-left text-[13px] hover:border-indigo-300 hover:bg-indigo-50/40 dark:border-zinc-700 dark:bg-zinc-900 dark:hover:border-indigo-500/50 dark:hover:bg-indigo-500/10"
          >
            <tpl.Icon size={16} className="text-indigo-600 dark:text-indigo-300" aria-hidden />
            <span className="font-medium">{t(`hooks:empty.${tpl.key}`)}</span>
            <code className="font-mono text-[11px] text-zinc-500">{tpl.event}</code>
          </button>
        ))}
      </div>
      <ActionButton className="mt-5" data-action="new-hook-empty" onClick={onNew}>
        <Plus size={14} aria-hidden />
        {t("hooks:newHook")}
      </ActionButton>
    </div>
  );
}

interface Editing {
  draft: HookDraft;
  original: LoadedHook | null;
}

function HooksPage(_props: PageProps) {
  const engine = hooksEngine();
  const view = useHooksSources(engine);
  const [enabled, setEnabled] = useHooksEnabledSwitch();
  const [tab, setTab] = useState<Tab>("rules");
  const [editing, setEditing] = useState<Editing | null>(null);
  const hooks = view.sources.flatMap((s) => s.hooks);
  const trustedOf = (h: LoadedHook) => view.sources.find((s) => s.source === h.source && s.root === h.workspaceRoot)?.trusted ?? false;
  const firstRoot = view.roots[0];
  const targets = [
    { value: "user", label: t("hooks:editor.savesToUser") },
    ...(firstRoot ? [{ value: "project", label: t("hooks:editor.savesTo", { path: `${firstRoot}/.vek-agent/hooks.json` }) }] : []),
  ];
  const idsIn = (source: "user" | "project") => view.sources.filter((s) => s.source === source && (source === "user" || s.root === firstRoot)).flatMap((s) => s.hooks.map((h) => h.id));
  const startNew = (event: HookEventName = "PreToolUse", entry?: Omit<HookEntry, "id" | "enabled">) => {
    const id = newHookId(event, idsIn("user"));
    setEditing({ draft: draftOf(event, id, entry ? { ...entry, id, enabled: true } : undefined), original: null });
  };
  const save = async (draft: HookDraft, target: string) => {
    const original = editing?.original ?? null;
    const where = original ? { source: original.source, root: original.workspaceRoot } : target === "project" && firstRoot ? { source: "project" as const, root: firstRoot } : { source: "user" as const };
    let next = entryOf(draft);
    if (!original) next = { ...next, id: newHookId(draft.event, idsIn(where.source)) };
    await saveHook(engine, where, original ? { event: original.event, id: original.id } : null, draft.event, next);
    setEditing(null);
  };
  const untrusted = view.sources.filter((s) => s.source === "project" && !s.trusted && s.hooks.length > 0);
  return (
    <main className="-mx-6 flex h-full min-h-0 flex-col bg-zinc-50 text-zinc-900 dark:bg-zinc-950 dark:text-zinc-100" data-page="hooks">
      <header className="border-b border-zinc-200 bg-white px-8 pb-0 pt-6 dark:border-zinc-800 dark:bg-zinc-900">
        <div className="mx-auto max-w-4xl">
          <div className="flex items-start gap-4">
            <div className="min-w-0 flex-1">
              <h1 className="m-0 text-[20px] font-semibold">{t("hooks:title")}</h1>
              <p className="m-0 mt-1 text-[13px] leading-5 text-zinc-500 dark:text-zinc-400">{t("hooks:subtitle")}</p>
            </div>
            <label className="flex items-center gap-2 pt-1 text-[13px]">
              <span className="text-zinc-600 dark:text-zinc-300">{t("hooks:globalSwitch")}</span>
              <Toggle name="hooks-enabled" checked={enabled} label={t("hooks:globalSwitch")} onChange={setEnabled} />
            </label>
            <ActionButton tone="primary" data-action="new-hook" onClick={() => startNew()}>
              <Plus size={14} aria-hidden />
              {t("hooks:newHook")}
            </ActionButton>
          </div>
          <div className="mt-4 flex items-end gap-5">
            {(["rules", "logs"] as const).map((id) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                data-tab={id}
                onClick={() => setTab(id)}
                className={`-mb-px flex items-center gap-1.5 border-b-2 pb-2.5 text-[13px] font-medium ${tab === id ? "border-indigo-600 text-indigo-700 dark:text-indigo-300" : "border-transparent text-zinc-500 hover:text-zinc-800 dark:hover:text-zinc-200"}`}
              >
                {id === "rules" ? <ListChecks size={14} aria-hidden /> : <FlaskConical size={14} aria-hidden />}
                {t(`hooks:tabs.${id}`)}
              </button>
            ))}
            <span className="flex-1" />
            <span className="pb-2.5 text-[12px] text-zinc-500 dark:text-zinc-400" data-hooks-count="">
              {t("hooks:count", { enabled: hooks.filter((h) => h.enabled).length, total: hooks.length })}
            </span>
          </div>
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 py-5">
        <div className="mx-auto max-w-4xl space-y-4">
          {tab === "rules" ? (
            <>
              {untrusted.map((s) => (
                <TrustBanner key={s.root} source={s} />
              ))}
              {view.sources.map((s) => (
                <Warnings key={`${s.source}-${s.root ?? ""}`} source={s} />
              ))}
              {view.loaded && hooks.length === 0 ? (
                <EmptyState onTemplate={(i) => startNew(TEMPLATES[i]!.event, TEMPLATES[i]!.entry)} onNew={() => startNew()} />
              ) : (
                <>
                  {hooks.length > 0 && <p className="m-0 text-[12px] text-zinc-500 dark:text-zinc-400">{t("hooks:parallelNote")}</p>}
                  {HOOK_EVENTS.map((event) => {
                    const list = hooks.filter((h) => h.event === event);
                    if (list.length === 0) return null;
                    return (
                      <section key={event} data-event={event}>
                        <h2 className="mb-2 mt-1 font-mono text-[12.5px] font-semibold text-zinc-600 dark:text-zinc-300">{event}</h2>
                        <ul className="m-0 list-none space-y-2 p-0">
                          {list.map((h) => (
                            <HookRow key={hookKey(h)} hook={h} trusted={trustedOf(h)} onEdit={() => setEditing({ draft: draftOf(h.event, h.id, stripLoaded(h)), original: h })} />
                          ))}
                        </ul>
                      </section>
                    );
                  })}
                </>
              )}
            </>
          ) : (
            <HookLogs />
          )}
        </div>
      </div>
      {editing && <HookEditor initial={editing.draft} creating={!editing.original} targets={editing.original ? [{ value: editing.original.source, label: editing.original.sourcePath }] : targets} onSave={save} onClose={() => setEditing(null)} />}
    </main>
  );
}

export default HooksPage;
