// The session import wizard: pick a source, choose its sessions, watch them being written,
// then read what happened. While the import runs the dialog cannot be closed.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { t } from "../../../i18n";
import { NO_PROJECT, type ScanResult } from "../../../agent/import/scan";
import type { ImportEnvironment } from "../../../agent/import/runtime";
import { originKey, SOURCE_NAMES, type Candidate, type ImportResult, type ProbeEntry, type SourceKind } from "../../../agent/import/types";
import { Button, Notice, Switch } from "../controls";

type Step =
  | { kind: "sources"; probe: ProbeEntry[] | null; error?: string }
  | { kind: "scanning"; source: SourceKind; done: number; total: number }
  | { kind: "select"; scan: ScanResult }
  | { kind: "running"; done: number; total: number; title: string }
  | { kind: "done"; result: ImportResult };

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Progress({ done, total, label }: { done: number; total: number; label: string }) {
  const pct = total > 0 ? Math.round((done / total) * 100) : 0;
  return (
    <div data-testid="import-progress" data-done={done} data-total={total} className="flex flex-col gap-2 py-6">
      <div className="text-[13px] text-zinc-600 dark:text-zinc-300">{label}</div>
      <div className="h-2 overflow-hidden rounded-full bg-zinc-200 dark:bg-zinc-800">
        <div className="h-full rounded-full bg-[var(--brand,#4f46e5)] transition-[width]" style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

function SourcesStep({ probe, error, onPick }: { probe: ProbeEntry[] | null; error?: string; onPick: (kind: SourceKind) => void }) {
  if (probe === null) return <Notice testid="import-probing">{t("migration:wizard.probing")}</Notice>;
  const installed = probe.filter((p) => p.installed);
  const missing = probe.filter((p) => !p.installed).map((p) => SOURCE_NAMES[p.kind]);
  return (
    <div className="flex flex-col gap-3">
      {error && <Notice tone="error" testid="import-error">{t("migration:wizard.failedToRead")}: {error}</Notice>}
      {installed.length === 0 && <Notice testid="import-none">{t("migration:wizard.noneFound")}</Notice>}
      {installed.map((p) => (
        <button
          key={p.kind} type="button" data-testid="import-source" data-kind={p.kind} onClick={() => onPick(p.kind)}
          className="flex w-full cursor-pointer flex-col items-start gap-0.5 rounded-xl border border-zinc-200 bg-white px-4 py-3 text-left hover:border-[var(--brand,#4f46e5)] disabled:cursor-default disabled:opacity-60 dark:border-zinc-800 dark:bg-zinc-900/60"
        >
          <span className="text-[14px] font-medium text-zinc-900 dark:text-zinc-100">{SOURCE_NAMES[p.kind]}</span>
          <span className="break-all text-[12.5px] text-zinc-500 dark:text-zinc-400">
            {t("migration:wizard.installed", { count: p.sessions, root: p.root })}
          </span>
        </button>
      ))}
      {missing.length > 0 && <p className="m-0 text-[12.5px] text-zinc-500 dark:text-zinc-400">{t("migration:wizard.notInstalled", { list: missing.join(", ") })}</p>}
    </div>
  );
}

function groupsOf(candidates: Candidate[]): Array<[string, Candidate[]]> {
  const groups = new Map<string, Candidate[]>();
  for (const c of candidates) groups.set(c.group, [...(groups.get(c.group) ?? []), c]);
  return [...groups];
}

function groupTitle(group: string, items: Candidate[]): string {
  if (group === NO_PROJECT) return t("migration:wizard.noProject");
  const folders = items[0]?.roots?.length ?? 0;
  return folders > 1 ? t("migration:wizard.severalFolders", { label: group, count: folders }) : group;
}

function SelectStep({ scan, chosen, setChosen, createWs, setCreateWs }: {
  scan: ScanResult; chosen: Set<string>; setChosen: (s: Set<string>) => void; createWs: boolean; setCreateWs: (v: boolean) => void;
}) {
  const fresh = scan.candidates.filter((c) => !c.imported);
  const done = scan.candidates.length - fresh.length;
  const toggle = (key: string) => {
    const next = new Set(chosen);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setChosen(next);
  };
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-[12.5px] text-zinc-500 dark:text-zinc-400">
        <span data-testid="import-total">{t("migration:wizard.total", { count: scan.candidates.length })}</span>
        {done > 0 && <span data-testid="import-already">{t("migration:wizard.alreadyImported", { count: done })}</span>}
        {scan.truncated > 0 && <span data-testid="import-most-recent">{t("migration:wizard.mostRecent", { count: scan.limit })}</span>}
        <span className="ml-auto flex gap-2">
          <Button testid="import-all" onClick={() => setChosen(new Set(fresh.map((c) => originKey(c.origin, c.originId))))}>{t("migration:wizard.selectAll")}</Button>
          <Button testid="import-none-button" onClick={() => setChosen(new Set())}>{t("migration:wizard.selectNone")}</Button>
        </span>
      </div>
      {scan.problems.map((p) => <Notice key={p} tone="error">{p}</Notice>)}
      <div className="max-h-[46vh] overflow-y-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
        {groupsOf(scan.candidates).map(([group, items]) => (
          <div key={group} data-testid="import-group">
            <div className="sticky top-0 bg-zinc-50 px-4 py-1.5 text-[12px] font-semibold text-zinc-500 dark:bg-zinc-800/80 dark:text-zinc-400">{groupTitle(group, items)}</div>
            {items.map((c) => {
              const key = originKey(c.origin, c.originId);
              return (
                <label key={key} data-testid="import-candidate" data-key={key} className={`flex items-center gap-3 px-4 py-2 text-[13px] ${c.imported ? "opacity-60" : "cursor-pointer"}`}>
                  <input type="checkbox" disabled={c.imported} checked={chosen.has(key)} onChange={() => toggle(key)} />
                  <span className="min-w-0 flex-1 truncate text-zinc-900 dark:text-zinc-100">{c.title || t("migration:wizard.untitled")}</span>
                  <span className="shrink-0 text-[12px] text-zinc-500">{c.imported ? t("migration:wizard.imported") : t("migration:wizard.turns", { count: c.size })}</span>
                  <span className="shrink-0 text-[12px] text-zinc-400">{new Date(c.updatedAt).toLocaleDateString()}</span>
                </label>
              );
            })}
          </div>
        ))}
      </div>
      <div className="flex items-center gap-3">
        <Switch checked={createWs} onChange={setCreateWs} testid="import-create-workspaces" label={t("migration:wizard.createWorkspaces")} />
        <div className="text-[13px]">
          <div className="font-medium">{t("migration:wizard.createWorkspaces")}</div>
          <div className="text-[12px] text-zinc-500 dark:text-zinc-400">{t("migration:wizard.createWorkspacesHint")}</div>
        </div>
      </div>
    </div>
  );
}

function Figure({ label, value, testid }: { label: string; value: number; testid: string }) {
  return (
    <div className="rounded-xl border border-zinc-200 px-4 py-3 dark:border-zinc-800">
      <div data-testid={testid} className="text-[22px] font-semibold">{value}</div>
      <div className="text-[12px] text-zinc-500 dark:text-zinc-400">{label}</div>
    </div>
  );
}

function DoneStep({ result }: { result: ImportResult }) {
  return (
    <div data-testid="import-done" className="flex flex-col gap-3">
      <div className="grid grid-cols-4 gap-2">
        <Figure label={t("migration:wizard.doneSessions")} value={result.imported} testid="import-done-sessions" />
        <Figure label={t("migration:wizard.doneTurns")} value={result.turns} testid="import-done-turns" />
        <Figure label={t("migration:wizard.doneTools")} value={result.tools} testid="import-done-tools" />
        <Figure label={t("migration:wizard.doneWorkspaces")} value={result.workspacesCreated} testid="import-done-workspaces" />
      </div>
      {result.skipped > 0 && <Notice testid="import-skipped">{t("migration:wizard.skipped", { count: result.skipped })}</Notice>}
      {result.unbound > 0 && result.unassignedWorkspace && <Notice>{t("migration:wizard.unbound", { count: result.unbound, name: result.unassignedWorkspace })}</Notice>}
      {result.notes.length > 0 && (
        <div>
          <h4 className="m-0 mb-1 text-[12px] font-semibold uppercase tracking-wide text-zinc-500">{t("migration:wizard.notes")}</h4>
          <ul className="m-0 pl-5 text-[13px]">{result.notes.map((n) => <li key={n.text}>{n.text} <span className="text-zinc-500">({t("migration:wizard.noteCount", { count: n.count })})</span></li>)}</ul>
        </div>
      )}
      {result.failed.length > 0 && (
        <div>
          <h4 className="m-0 mb-1 text-[12px] font-semibold uppercase tracking-wide text-red-600">{t("migration:wizard.failed")}</h4>
          <ul className="m-0 pl-5 text-[13px]">{result.failed.map((f, i) => <li key={i}>{f.title}: {f.error}</li>)}</ul>
        </div>
      )}
    </div>
  );
}

export function ImportWizard({ env, onClose }: { env: ImportEnvironment; onClose: () => void }) {
  const [step, setStep] = useState<Step>({ kind: "sources", probe: null });
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [createWs, setCreateWs] = useState(true);
  const busy = step.kind === "running" || step.kind === "scanning";

  const probe = (error?: string) => {
    setStep({ kind: "sources", probe: null, error });
    env.probe().then(
      (p) => setStep({ kind: "sources", probe: p, error }),
      (e) => setStep({ kind: "sources", probe: [], error: errorText(e) }),
    );
  };
  useEffect(() => probe(), []); // eslint-disable-line react-hooks/exhaustive-deps

  const pick = async (source: SourceKind) => {
    setStep({ kind: "scanning", source, done: 0, total: 0 });
    try {
      const scan = await env.scan(source, (done, total) => setStep({ kind: "scanning", source, done, total }));
      setChosen(new Set(scan.candidates.filter((c) => !c.imported).map((c) => originKey(c.origin, c.originId))));
      setStep({ kind: "select", scan });
    } catch (e) {
      probe(errorText(e));
    }
  };

  const start = async (scan: ScanResult) => {
    const keys = [...chosen];
    setStep({ kind: "running", done: 0, total: keys.length, title: "" });
    try {
      const result = await env.run(scan, keys, { createWorkspaces: createWs, progress: (done, total, title) => setStep({ kind: "running", done, total, title }) });
      setStep({ kind: "done", result });
    } catch (e) {
      setStep({ kind: "done", result: { imported: 0, skipped: 0, failed: [{ title: t("migration:wizard.importFailed"), error: errorText(e) }], workspacesCreated: 0, turns: 0, tools: 0, unbound: 0, notes: [], notedConversations: 0 } });
    }
  };

  const footer = useMemo(() => {
    if (step.kind === "select") {
      return (
        <>
          <Button testid="import-back" onClick={() => probe()}>{t("migration:wizard.back")}</Button>
          <Button testid="import-run" kind="primary" disabled={chosen.size === 0} onClick={() => void start(step.scan)}>{t("migration:wizard.importCount", { count: chosen.size })}</Button>
        </>
      );
    }
    if (step.kind === "done") {
      return (
        <>
          <Button testid="import-another" onClick={() => probe()}>{t("migration:wizard.another")}</Button>
          <Button testid="import-close" kind="primary" onClick={onClose}>{t("migration:wizard.close")}</Button>
        </>
      );
    }
    return null;
  }, [step, chosen, createWs]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <Dialog.Root open onOpenChange={(open) => open || busy || onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/40" />
        <Dialog.Content
          data-testid="import-wizard" data-step={step.kind} tabIndex={-1}
          onEscapeKeyDown={(e) => busy && e.preventDefault()}
          onPointerDownOutside={(e) => busy && e.preventDefault()}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            (e.currentTarget as HTMLElement | null)?.focus();
          }}
          className="fixed left-1/2 top-1/2 z-[91] flex max-h-[calc(100vh-64px)] w-[min(680px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-zinc-200 bg-white text-zinc-900 shadow-2xl outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
        >
          <div className="flex items-center gap-3 border-b border-zinc-200 px-5 py-4 dark:border-zinc-800">
            <Dialog.Title className="m-0 flex-1 text-[16px] font-semibold">{step.kind === "done" ? t("migration:wizard.doneTitle") : t("migration:wizard.title")}</Dialog.Title>
            <Dialog.Description className="sr-only">{t("migration:wizard.intro")}</Dialog.Description>
            {!busy && (
              <Dialog.Close asChild>
                <button type="button" data-testid="import-x" aria-label={t("migration:wizard.close")} className="cursor-pointer rounded-md border-0 bg-transparent p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200">
                  <X size={18} aria-hidden />
                </button>
              </Dialog.Close>
            )}
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
            {step.kind === "sources" && <SourcesStep probe={step.probe} error={step.error} onPick={(k) => void pick(k)} />}
            {step.kind === "scanning" && <Progress done={step.done} total={step.total} label={t("migration:wizard.scanning", { done: step.done, total: step.total })} />}
            {step.kind === "select" && <SelectStep scan={step.scan} chosen={chosen} setChosen={setChosen} createWs={createWs} setCreateWs={setCreateWs} />}
            {step.kind === "running" && (
              <div>
                <Progress done={step.done} total={step.total} label={t("migration:wizard.running", { done: step.done, total: step.total })} />
                <div data-testid="import-current" className="truncate text-[13px] text-zinc-500">{step.title}</div>
                <p className="m-0 mt-3 text-[12px] text-zinc-500">{t("migration:wizard.runningHint")}</p>
              </div>
            )}
            {step.kind === "done" && <DoneStep result={step.result} />}
          </div>
          {footer && <div className="flex justify-end gap-2 border-t border-zinc-200 px-5 py-3 dark:border-zinc-800">{footer}</div>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
