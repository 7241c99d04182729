// The Workspace tab's inspector: what the agent will read and use here, from the report, with
// the problems found on the way first.
import { AlertTriangle, Loader2, RefreshCw, ScanSearch } from "lucide-react";
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { iconButton } from "../session_actions";
import { buildWorkspaceReport, type ReportSources, type WorkspaceReport } from "./workspace_report";

const kChars = (n: number) => `${(n / 1000).toFixed(n >= 10000 ? 0 : 1)}k`;

export function WorkspaceInspector({ workspaceId, sources }: { workspaceId: string; sources: ReportSources }) {
  const [report, setReport] = useState<WorkspaceReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [epoch, setEpoch] = useState(0);
  useEffect(() => {
    let live = true;
    setError(null);
    buildWorkspaceReport(workspaceId, sources).then((r) => live && setReport(r), (err) => live && setError(err instanceof Error ? err.message : String(err)));
    return () => {
      live = false;
    };
  }, [workspaceId, sources, epoch]);
  return (
    <section className="mt-4 rounded-lg border border-zinc-200 px-3 py-2.5 text-[12px] dark:border-zinc-800" data-section="inspector">
      <h3 className="m-0 mb-2 flex items-center gap-1.5 text-[12px] font-semibold uppercase tracking-wide text-zinc-500">
        <ScanSearch size={13} aria-hidden /><span className="flex-1">{t("terminal:inspector.title")}</span>
        <button type="button" className={iconButton} aria-label={t("terminal:git.refresh")} title={t("terminal:git.refresh")} onClick={() => setEpoch((n) => n + 1)}>
          <RefreshCw size={12} aria-hidden />
        </button>
      </h3>
      {error !== null && <p className="m-0 text-red-600 dark:text-red-400">{error}</p>}
      {!report && error === null && <p className="m-0 flex items-center gap-1 text-zinc-500"><Loader2 size={12} className="animate-spin" aria-hidden />{t("shell:pane.loading")}</p>}
      {report && <ReportBody report={report} />}
    </section>
  );
}

function Row({ label, children, section }: { label: string; children: React.ReactNode; section: string }) {
  return (
    <div className="flex gap-2 py-0.5" data-inspector={section}>
      <span className="w-24 shrink-0 text-zinc-500">{label}</span>
      <span className="min-w-0 flex-1">{children}</span>
    </div>
  );
}

function ReportBody({ report: r }: { report: WorkspaceReport }) {
  const enabledProject = r.skills.project.filter((s) => s.enabled).length;
  const projectHooks = r.hooks.project.reduce((n, p) => n + p.count, 0);
  return (
    <div>
      {r.problems.length > 0 && (
        <ul className="m-0 mb-2 flex list-none flex-col gap-1 p-0" data-inspector="problems">
          {r.problems.map((p, i) => (
            <li key={i} className="flex gap-1.5 text-amber-700 dark:text-amber-300" data-problem={p.kind}>
              <AlertTriangle size={12} className="mt-0.5 shrink-0" aria-hidden />{p.message}
            </li>
          ))}
        </ul>
      )}
      <Row label={t("terminal:inspector.rules")} section="rules">
        {r.rules.files.length === 0
          ? t("terminal:inspector.noRules")
          : r.rules.files.map((f) => `${f.path} (${kChars(f.chars)}${f.truncated ? ", " + t("terminal:inspector.truncated") : ""})`).join(" · ")}
        {r.rules.skipped > 0 && ` · ${t("terminal:inspector.skippedMdc", { count: r.rules.skipped })}`}
      </Row>
      <Row label={t("terminal:inspector.skills")} section="skills">
        {t("terminal:inspector.skillsLine", { project: r.skills.project.length, enabled: enabledProject, installed: r.skills.installedEnabled })}
      </Row>
      <Row label={t("terminal:inspector.mcp")} section="mcp">
        {r.mcp.servers.length === 0 ? t("terminal:inspector.none") : r.mcp.servers.map((s) => `${s.name} (${s.source}, ${s.state}, ${t("terminal:inspector.tools", { count: s.toolCount })})`).join(" · ")}
      </Row>
      <Row label={t("terminal:inspector.hooks")} section="hooks">{t("terminal:inspector.hooksLine", { project: projectHooks, global: r.hooks.global })}</Row>
      {r.lsp.length > 0 && (
        <Row label={t("terminal:inspector.lsp")} section="lsp">{r.lsp.map((s) => `${s.name} (${s.status})`).join(" · ")}</Row>
      )}
      <Row label={t("terminal:inspector.sessions")} section="sessions">{t("terminal:inspector.sessionsLine", { total: r.sessions.total, running: r.sessions.running })}</Row>
    </div>
  );
}
