// The "Language servers" section of Settings: for one workspace folder, every language server
// the client knows with its command, files, state, restarts and last start error; installs of
// missing built-in servers; and the approval of servers that a workspace's lsp.json brings
// (shown with their exact command and never started before the user approves). The list is
// read again whenever a server's state changes.
import { useCallback, useEffect, useState } from "react";
import { t } from "../i18n";
import { lspInstall, lspServers, onLspStatus } from "../platform/native";
import { approveLspServer, approvedLspServers, revokeLspServer } from "./approvals";
import "./settings_section.css";

export interface LspServerRow {
  name: string;
  command: string;
  available: boolean;
  extensions: string[];
  source: string;
  status: string;
  restarts: number;
  lastError: string | null;
  installHint: string | null;
  approval: "not_needed" | "approved" | "required";
  fingerprint: string | null;
  overridesBuiltin: boolean;
  args: string[];
  env: Record<string, string>;
}

const INSTALLABLE = new Set(["rust-analyzer", "typescript", "pyright", "gopls"]);

function errorText(err: unknown): string {
  return (err instanceof Error ? err.message : String(err)).replace(/^[A-Z_]+: /, "");
}

function toRow(raw: unknown): LspServerRow | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.name !== "string") return null;
  const approval = r.approval === "required" || r.approval === "approved" ? r.approval : "not_needed";
  return {
    name: r.name,
    command: typeof r.command === "string" ? r.command : "",
    available: r.available === true,
    extensions: Array.isArray(r.extensions) ? r.extensions.filter((e): e is string => typeof e === "string") : [],
    source: r.source === "config" ? "config" : "builtin",
    status: typeof r.status === "string" ? r.status : "idle",
    restarts: typeof r.restarts === "number" ? r.restarts : 0,
    lastError: typeof r.lastError === "string" ? r.lastError : null,
    installHint: typeof r.installHint === "string" ? r.installHint : null,
    approval,
    fingerprint: typeof r.fingerprint === "string" ? r.fingerprint : null,
    overridesBuiltin: r.overridesBuiltin === true,
    args: Array.isArray(r.args) ? r.args.filter((a): a is string => typeof a === "string") : [],
    env: r.env && typeof r.env === "object" && !Array.isArray(r.env)
      ? Object.fromEntries(Object.entries(r.env as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string"))
      : {},
  };
}

type InstallState = { name: string; state: "running" } | { name: string; state: "done" | "failed"; message: string; output?: string };

// The program and its arguments as one line, quoting what would otherwise read as two words.
export function commandLine(row: Pick<LspServerRow, "command" | "args">): string {
  const quote = (a: string) => (a === "" || /[\s"'\\$`]/.test(a) ? JSON.stringify(a) : a);
  return [row.command, ...row.args].map(quote).join(" ");
}

function StatusPill({ row }: { row: LspServerRow }) {
  const status = ["running", "crashed", "idle"].includes(row.status) ? row.status : "idle";
  return (
    <span className={`lsp-status lsp-status-${status}`} data-testid="lsp-status">
      {t(`lsp:section.status.${status}`)}
    </span>
  );
}

function ServerRow({ row, install, onInstall, onApprove, onRevoke }: {
  row: LspServerRow;
  install: InstallState | null;
  onInstall: (name: string) => void;
  onApprove: (fingerprint: string) => void;
  onRevoke: (fingerprint: string) => void;
}) {
  const mine = install && install.name === row.name ? install : null;
  return (
    <li className="lsp-server" data-testid={`lsp-server-${row.name}`} data-approval={row.approval}>
      <div className="lsp-server-head">
        <strong className="lsp-server-name">{row.name}</strong>
        <span className="lsp-source">{t(`lsp:section.source.${row.source}`)}</span>
        {row.approval === "required" ? null : <StatusPill row={row} />}
        {!row.available && <span className="lsp-missing">{t("lsp:section.notInstalled")}</span>}
        {row.restarts > 0 && <span className="lsp-restarts">{t("lsp:section.restarts", { count: row.restarts })}</span>}
      </div>
      <code className="lsp-command" data-testid="lsp-command">{commandLine(row)}</code>
      {row.extensions.length > 0 && (
        <div className="lsp-extensions">
          {t("lsp:section.extensions")}: {row.extensions.join(" ")}
        </div>
      )}
      {row.overridesBuiltin && <div className="lsp-note">{t("lsp:section.replacesBuiltin")}</div>}
      {row.approval === "required" && row.fingerprint && (
        <div className="lsp-approval" role="alert">
          <p>{t("lsp:section.approval.required")}</p>
          {Object.keys(row.env).length > 0 && (
            <code className="lsp-env" data-testid="lsp-env">
              {Object.entries(row.env).map(([k, v]) => `${k}=${v}`).join("\n")}
            </code>
          )}
          <button type="button" data-testid="lsp-approve" onClick={() => onApprove(row.fingerprint!)}>
            {t("lsp:section.approval.approve")}
          </button>
        </div>
      )}
      {row.approval === "approved" && row.fingerprint && (
        <div className="lsp-approval-granted">
          <span>{t("lsp:section.approval.approved")}</span>
          <button type="button" data-testid="lsp-revoke" onClick={() => onRevoke(row.fingerprint!)}>
            {t("lsp:section.approval.revoke")}
          </button>
        </div>
      )}
      {row.lastError && (
        <details className="lsp-last-error">
          <summary>{t("lsp:section.lastError")}</summary>
          <pre data-testid="lsp-last-error">{row.lastError}</pre>
        </details>
      )}
      {!row.available && row.approval !== "required" && (
        row.installHint && INSTALLABLE.has(row.name) ? (
          <div className="lsp-install">
            <code>{row.installHint}</code>
            <button type="button" data-testid="lsp-install" disabled={mine?.state === "running"} onClick={() => onInstall(row.name)}>
              {mine?.state === "running" ? t("lsp:section.installing") : t("lsp:section.install")}
            </button>
          </div>
        ) : (
          <div className="lsp-note">{t("lsp:section.noInstaller")}</div>
        )
      )}
      {mine && mine.state !== "running" && (
        <div className={`lsp-install-result lsp-install-${mine.state}`} data-testid="lsp-install-result">
          {mine.message}
          {mine.output ? <pre>{mine.output}</pre> : null}
        </div>
      )}
    </li>
  );
}

export function LspSettingsSection({ roots }: { roots: string[] }) {
  const [root, setRoot] = useState<string | null>(roots[0] ?? null);
  const [rows, setRows] = useState<LspServerRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [install, setInstall] = useState<InstallState | null>(null);

  useEffect(() => {
    if (!root || !roots.includes(root)) setRoot(roots[0] ?? null);
  }, [roots, root]);

  const load = useCallback(async () => {
    if (!root) return;
    try {
      const list = await lspServers(root.length > 1 ? root.replace(/\/+$/, "") : root);
      setRows(list.map(toRow).filter((r): r is LspServerRow => r !== null));
      setError(null);
    } catch (err) {
      setError(errorText(err));
    }
  }, [root]);

  useEffect(() => {
    setRows(null);
    void load();
    return onLspStatus(() => void load());
  }, [load]);

  const onInstall = async (name: string) => {
    setInstall({ name, state: "running" });
    try {
      const r = (await lspInstall(name)) as { available?: unknown; output?: unknown };
      const output = typeof r.output === "string" ? r.output : "";
      setInstall(
        r.available === true
          ? { name, state: "done", message: t("lsp:section.installDone", { name }) }
          : { name, state: "failed", message: t("lsp:section.installNotAvailable", { name }), output },
      );
    } catch (err) {
      setInstall({ name, state: "failed", message: t("lsp:section.installFailed", { error: errorText(err) }) });
    }
    void load();
  };
  const onApprove = (fingerprint: string) => {
    approveLspServer(fingerprint);
    void load();
  };
  const onRevoke = (fingerprint: string) => {
    revokeLspServer(fingerprint);
    void load();
  };

  if (!root) return <p className="lsp-empty">{t("lsp:section.noWorkspace")}</p>;
  return (
    <section className="lsp-section" data-testid="lsp-section" data-approved={approvedLspServers().length}>
      <p className="lsp-intro">{t("lsp:section.intro")}</p>
      <div className="lsp-toolbar">
        {roots.length > 1 && (
          <label>
            {t("lsp:section.workspace")}
            <select value={root} data-testid="lsp-root" onChange={(e) => setRoot(e.currentTarget.value)}>
              {roots.map((r) => (
                <option key={r} value={r}>{r}</option>
              ))}
            </select>
          </label>
        )}
        <button type="button" data-testid="lsp-refresh" onClick={() => void load()}>
          {t("lsp:section.refresh")}
        </button>
      </div>
      {error && <p className="lsp-error" role="alert">{t("lsp:section.loadFailed", { error })}</p>}
      {!rows && !error && <p className="lsp-loading">{t("lsp:section.loading")}</p>}
      {rows && rows.length === 0 && <p className="lsp-empty">{t("lsp:section.empty")}</p>}
      {rows && rows.length > 0 && (
        <ul className="lsp-servers">
          {rows.map((row) => (
            <ServerRow key={`${row.name}/${row.approval}/${row.fingerprint ?? ""}`} row={row} install={install} onInstall={(n) => void onInstall(n)} onApprove={onApprove} onRevoke={onRevoke} />
          ))}
        </ul>
      )}
    </section>
  );
}
