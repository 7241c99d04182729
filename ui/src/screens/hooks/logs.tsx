// The run log of the hooks screen: the hooks running now, the last runs (optionally only the
// blocked or failed ones) and the counts since launch.
import { CircleCheck, CircleX, Loader2, OctagonX } from "lucide-react";
import { useState } from "react";
import type { LoggedRun } from "../../agent/hooks/engine";
import { isBlocking } from "../../agent/hooks/outcome";
import { hooksEngine } from "../../agent/hooks/shared";
import { t } from "../../i18n";
import { useRunsVersion } from "./model";

const RECENT_SHOWN = 50;

// The payload indented when the log kept all of it; a cut one as it was kept.
function readable(payload: string): string {
  try {
    return JSON.stringify(JSON.parse(payload), null, 2);
  } catch {
    return payload;
  }
}

const blocked = (r: LoggedRun) => !!r.output && isBlocking(r.output);

function status(r: LoggedRun): { label: string; Icon: typeof CircleCheck; tone: string } {
  if (blocked(r)) return { label: t("hooks:logs.blocked"), Icon: OctagonX, tone: "text-amber-600 dark:text-amber-300" };
  if (!r.ok) return { label: r.timedOut ? t("hooks:logs.timedOut") : t("hooks:logs.failed"), Icon: CircleX, tone: "text-red-600 dark:text-red-400" };
  return { label: t("hooks:logs.ok"), Icon: CircleCheck, tone: "text-emerald-600 dark:text-emerald-400" };
}

function Block({ label, text }: { label: string; text?: string }) {
  if (!text) return null;
  return (
    <div>
      <div className="text-[11px] font-medium uppercase tracking-wide text-zinc-500">{label}</div>
      <pre className="m-0 max-h-40 overflow-auto whitespace-pre-wrap break-words rounded-lg bg-zinc-50 px-2.5 py-1.5 font-mono text-[11.5px] leading-[18px] dark:bg-zinc-800/60">{text}</pre>
    </div>
  );
}

export function RunLine({ run, withName = false }: { run: LoggedRun; withName?: boolean }) {
  const [open, setOpen] = useState(false);
  const s = status(run);
  const time = new Date(run.at).toLocaleTimeString();
  return (
    <li className="rounded-lg border border-zinc-100 dark:border-zinc-800" data-run={run.hookId} data-run-status={blocked(run) ? "blocked" : run.ok ? "ok" : "failed"}>
      <button type="button" className="flex w-full items-center gap-2 px-2.5 py-1.5 text-left text-[12.5px]" onClick={() => setOpen(!open)}>
        <s.Icon size={14} className={`shrink-0 ${s.tone}`} aria-hidden />
        <span className={`w-16 shrink-0 ${s.tone}`}>{s.label}</span>
        {withName && <span className="shrink-0 font-medium">{run.hookName}</span>}
        <span className="shrink-0 font-mono text-[11.5px] text-zinc-500">{run.event}</span>
        {run.matchValue && <span className="shrink-0 font-mono text-[11.5px] text-zinc-400">{run.matchValue}</span>}
        <span className="min-w-0 flex-1 truncate text-zinc-500">{run.error ?? run.output?.reason ?? run.output?.agent_message ?? ""}</span>
        {typeof run.exitCode === "number" && <span className="shrink-0 text-[11.5px] text-zinc-400">{t("hooks:logs.exit", { code: run.exitCode })}</span>}
        <span className="shrink-0 text-[11.5px] tabular-nums text-zinc-400">{run.durationMs} ms</span>
        <span className="shrink-0 text-[11.5px] tabular-nums text-zinc-400">{time}</span>
      </button>
      {open && (
        <div className="space-y-2 border-t border-zinc-100 px-2.5 py-2 dark:border-zinc-800" data-run-detail="">
          <Block label={t("hooks:logs.stdout")} text={run.stdoutPreview} />
          <Block label={t("hooks:logs.stderr")} text={run.stderrPreview} />
          <Block label={t("hooks:logs.payload")} text={readable(run.payload)} />
        </div>
      )}
    </li>
  );
}

export function HookLogs() {
  const engine = hooksEngine();
  useRunsVersion(engine);
  const [onlyProblems, setOnlyProblems] = useState(false);
  const running = engine.runningHooks();
  const totals = engine.runTotals();
  const recent = engine
    .runs()
    .filter((r) => !onlyProblems || blocked(r) || !r.ok)
    .slice(-RECENT_SHOWN)
    .reverse();
  return (
    <div className="space-y-5" data-hooks-logs="">
      <section>
        <h2 className="mb-2 text-[13px] font-semibold">{t("hooks:logs.running")}</h2>
        {running.length === 0 ? (
          <p className="m-0 text-[12.5px] text-zinc-500">{t("hooks:logs.noneRunning")}</p>
        ) : (
          <ul className="m-0 list-none space-y-1 p-0">
            {running.map((r) => (
              <li key={r.key} className="flex items-center gap-2 rounded-lg border border-zinc-100 px-2.5 py-1.5 text-[12.5px] dark:border-zinc-800" data-running={r.hookId}>
                <Loader2 size={14} className="animate-spin text-indigo-500" aria-hidden />
                <span className="font-medium">{r.hookName}</span>
                <span className="font-mono text-[11.5px] text-zinc-500">{r.event}</span>
                {r.statusMessage && <span className="text-zinc-500">{r.statusMessage}</span>}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <div className="mb-2 flex items-center gap-3">
          <h2 className="m-0 text-[13px] font-semibold">{t("hooks:logs.recent")}</h2>
          <span className="text-[12px] text-zinc-500" data-run-totals="">
            {t("hooks:logs.totals", { ...totals, count: totals.runs })}
          </span>
          <span className="flex-1" />
          <label className="flex items-center gap-1.5 text-[12.5px] text-zinc-600 dark:text-zinc-300">
            <input type="checkbox" name="only-problems" className="accent-indigo-600" checked={onlyProblems} onChange={(e) => setOnlyProblems(e.currentTarget.checked)} />
            {t("hooks:logs.onlyProblems")}
          </label>
        </div>
        {recent.length === 0 ? (
          <p className="m-0 text-[12.5px] text-zinc-500">{t("hooks:logs.empty")}</p>
        ) : (
          <ul className="m-0 list-none space-y-1 p-0">
            {recent.map((r, i) => (
              <RunLine key={`${r.at}-${r.hookId}-${i}`} run={r} withName />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
