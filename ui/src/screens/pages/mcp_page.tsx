// The MCP page: the configured servers with their state and switches, a server's detail
// (connection facts with secrets masked, tools with per-tool switches, invocation, last log
// lines), the editor (form or pasted JSON, global or project file) and deletion. The page asks
// the catalogue with connect on, so approved servers start while it is open.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { composerDrafts } from "../../agent/chat/drafts";
import {
  addServer,
  formatCommandLine,
  McpConfigError,
  McpPasteError,
  mcpService,
  parseCommandOrAddress,
  parseEnvLines,
  parseHeaderLines,
  parsePastedConfig,
  readServer,
  removeServer,
  takeMcpPrefill,
  type McpCatalog,
  type McpPrefill,
  type McpScope,
  type McpServer,
  type McpServerConfig,
} from "../../agent/mcp";
import { workspaceStore } from "../../agent/workspaces/shared";
import { newChat } from "../../frame/navigation";
import type { PageProps } from "../../frame/pages";
import { t } from "../../i18n";
import { currentFormFactor } from "../../platform/capabilities";
import { hasNativeAccess } from "../../platform/native";
import { call } from "../../platform/native_call";
import { navigate } from "../../router/router";
import "./mcp_page.css";

type Filter = "all" | "running" | "attention" | "off";
const FILTERS: Filter[] = ["all", "running", "attention", "off"];
const ATTENTION = new Set(["needs_approval", "error", "unsupported"]);
const POLL_MS = 1500;

function inFilter(s: McpServer, f: Filter): boolean {
  if (f === "running") return s.state === "ready";
  if (f === "attention") return ATTENTION.has(s.state);
  if (f === "off") return s.state === "disabled";
  return true;
}

function errorText(err: unknown): string {
  if (err instanceof McpConfigError) return t(`mcp:configError.${err.code}`, { ...err.params, interpolation: { escapeValue: false } });
  return err instanceof Error ? err.message : String(err);
}

function usePrefs() {
  const prefs = mcpService().prefs;
  return useSyncExternalStore(
    (fn) => prefs.subscribe(fn),
    () => prefs.snapshot(),
  );
}

function statusText(s: McpServer, hidden: number): string {
  if (s.state === "ready") {
    return hidden > 0 ? t("mcp:status.readyHidden", { enabled: s.tools.length - hidden, count: s.tools.length }) : t("mcp:status.ready", { count: s.tools.length });
  }
  return t(`mcp:status.${s.state}`, { defaultValue: s.state });
}

function handToAgent(): void {
  const drafts = composerDrafts();
  let id = drafts.newChatId();
  if (!id) {
    id = `draft-${Date.now().toString(36)}`;
    drafts.setNewChatId(id);
  }
  drafts.save(id, t("mcp:empty.agentPrompt"));
  drafts.flush();
  newChat({ forceWelcome: true });
}

function Switch({ checked, onChange, testId, label }: { checked: boolean; onChange: (v: boolean) => void; testId: string; label: string }) {
  return (
    <label className="mcp-switch">
      <input type="checkbox" role="switch" aria-label={label} checked={checked} data-testid={testId} onChange={(e) => onChange(e.currentTarget.checked)} />
    </label>
  );
}

interface Editing {
  name: string | null;
  scope: McpScope;
  // A configuration handed over by another screen, for a new server.
  prefill?: McpPrefill;
}

export default function McpPage({ match }: PageProps) {
  const service = mcpService();
  const prefs = usePrefs();
  const [roots, setRoots] = useState<string[]>([]);
  const [catalog, setCatalog] = useState<McpCatalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [editing, setEditing] = useState<Editing | null>(null);
  const [deleting, setDeleting] = useState<McpServer | null>(null);
  const [tick, setTick] = useState(0);
  const refresh = useCallback(() => setTick((n) => n + 1), []);
  const selected = typeof match.search.server === "string" ? match.search.server : null;
  const available = hasNativeAccess() && currentFormFactor() !== "phone";

  useEffect(() => {
    if (!available) return;
    let live = true;
    void (async () => {
      const ws = await workspaceStore().current().catch(() => undefined);
      const r = ws?.roots.map((x) => x.path) ?? [];
      await service.prefs.load();
      const next = await service.catalog(r, true);
      if (!live) return;
      setRoots(r);
      setCatalog(next);
      setError(null);
    })().catch((err) => live && setError(errorText(err)));
    return () => {
      live = false;
    };
  }, [tick, prefs, available, service]);

  // A server handed over by another screen opens the editor, once.
  useEffect(() => {
    const prefill = takeMcpPrefill();
    if (prefill) setEditing({ name: null, scope: "global", prefill });
  }, []);

  // While a server connects, look again shortly.
  useEffect(() => {
    if (!catalog?.servers.some((s) => s.state === "starting")) return;
    const timer = setTimeout(refresh, POLL_MS);
    return () => clearTimeout(timer);
  }, [catalog, refresh]);

  if (!available) {
    return (
      <main className="mcp-page" data-page="mcp">
        <h2>{t("mcp:title")}</h2>
        <p className="mcp-muted">{t("mcp:unavailable")}</p>
      </main>
    );
  }
  const servers = catalog?.servers ?? [];
  const ready = servers.filter((s) => s.state === "ready").length;
  const open = selected ? servers.find((s) => s.name === selected) : undefined;
  const act = (fn: () => Promise<unknown>) => () => void fn().then(refresh, (err) => setError(errorText(err)));
  const restart = (s: McpServer) => act(() => service.restart(s.name));

  return (
    <main className="mcp-page" data-page="mcp">
      <header className="mcp-header">
        <div>
          <h2>{t("mcp:title")}</h2>
          <span className="mcp-muted" data-testid="mcp-count">{t("mcp:count", { ready, total: servers.length })}</span>
        </div>
        <div className="mcp-actions">
          <button type="button" onClick={refresh} data-testid="mcp-refresh">{t("mcp:refresh")}</button>
          <button type="button" className="primary" onClick={() => setEditing({ name: null, scope: "global" })} data-testid="mcp-add">{t("mcp:add")}</button>
        </div>
      </header>
      {error && <p className="mcp-error" role="alert">{error}</p>}
      {open ? (
        <ServerDetail
          server={open}
          catalog={catalog!}
          onBack={() => navigate("/mcp")}
          onRestart={restart(open)}
          onEdit={() => setEditing({ name: open.name, scope: open.source === "project" ? "project" : "global" })}
          onDelete={() => setDeleting(open)}
        />
      ) : catalog && servers.length === 0 ? (
        <section className="mcp-empty" data-testid="mcp-empty">
          <h3>{t("mcp:empty.title")}</h3>
          <p>{t("mcp:empty.body")}</p>
          <div className="mcp-actions">
            <button type="button" className="primary" onClick={handToAgent}>{t("mcp:empty.agent")}</button>
            <button type="button" onClick={() => setEditing({ name: null, scope: "global" })}>{t("mcp:empty.form")}</button>
          </div>
        </section>
      ) : (
        <>
          <div className="mcp-tabs" role="tablist">
            {FILTERS.map((f) => (
              <button key={f} type="button" role="tab" aria-selected={filter === f} className={filter === f ? "active" : ""} onClick={() => setFilter(f)}>
                {t(`mcp:filter.${f}`)}
              </button>
            ))}
          </div>
          <ul className="mcp-list">
            {servers.filter((s) => inFilter(s, filter)).map((s) => {
              const trusted = prefs.trusted.includes(s.fingerprint);
              const hidden = (prefs.disabledTools[s.name] ?? []).filter((n) => s.tools.some((x) => x.name === n)).length;
              return (
                <li key={s.name} className="mcp-row" data-server={s.name} data-state={s.state}>
                  <div className="mcp-row-text">
                    <div className="mcp-row-title">
                      <button type="button" className="mcp-link" onClick={() => navigate("/mcp", { search: { server: s.name } })}>{s.name}</button>
                      <span className="mcp-badge">{t(`mcp:source.${s.source}`)}</span>
                      <span className={`mcp-status mcp-status-${s.state}`}>{statusText(s, hidden)}</span>
                    </div>
                    <code className="mcp-muted">{s.transport === "http" ? s.url : formatCommandLine({ command: s.command ?? "", args: s.args })}</code>
                    {s.state === "error" && s.detail && <p className="mcp-detail-text">{s.detail}</p>}
                  </div>
                  <div className="mcp-actions">
                    {s.state === "needs_approval" && (
                      <button type="button" className="primary" data-testid={`mcp-authorize-${s.name}`} onClick={act(() => service.prefs.trustFingerprint(s.fingerprint))}>{t("mcp:action.authorize")}</button>
                    )}
                    {(s.state === "ready" || s.state === "error") && <button type="button" onClick={restart(s)}>{t("mcp:action.restart")}</button>}
                    {trusted && s.state !== "needs_approval" && <button type="button" onClick={act(() => service.prefs.revokeFingerprint(s.fingerprint))}>{t("mcp:action.revoke")}</button>}
                    <button type="button" onClick={() => navigate("/mcp", { search: { server: s.name } })}>{t("mcp:action.logs")}</button>
                    {s.state !== "unsupported" && (
                      <Switch label={t("mcp:enabled")} testId={`mcp-enable-${s.name}`} checked={prefs.disabled.indexOf(s.name) < 0} onChange={(on) => act(() => service.prefs.setServerEnabled(s.name, on))()} />
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {editing && <Editor editing={editing} roots={roots} onClose={() => setEditing(null)} onSaved={() => { setEditing(null); refresh(); }} />}
      {deleting && (
        <DeleteDialog server={deleting} catalog={catalog!} roots={roots} onClose={() => setDeleting(null)} onDone={() => { setDeleting(null); navigate("/mcp"); refresh(); }} />
      )}
    </main>
  );
}

function configFileOf(server: McpServer, catalog: McpCatalog): string {
  return catalog.configPaths.find((p) => p.kind === server.source)?.path ?? "";
}

function ServerDetail({ server, catalog, onBack, onRestart, onEdit, onDelete }: {
  server: McpServer; catalog: McpCatalog; onBack: () => void; onRestart: () => void; onEdit: () => void; onDelete: () => void;
}) {
  const service = mcpService();
  const prefs = usePrefs();
  const [logs, setLogs] = useState<string[] | null>(null);
  const [toolFilter, setToolFilter] = useState("");
  useEffect(() => {
    let live = true;
    void service.logs(server.name).then((l) => live && setLogs(l));
    return () => {
      live = false;
    };
  }, [server, service]);
  const tools = useMemo(() => {
    const q = toolFilter.trim().toLowerCase();
    return server.tools.filter((x) => !q || x.name.toLowerCase().includes(q) || x.description.toLowerCase().includes(q));
  }, [server, toolFilter]);
  const manual = prefs.manual.includes(server.name);
  const hiddenSet = new Set(prefs.disabledTools[server.name] ?? []);
  const names = server.tools.map((x) => x.name);
  return (
    <section className="mcp-detail" data-testid="mcp-detail">
      <div className="mcp-detail-head">
        <button type="button" onClick={onBack}>← {t("mcp:action.back")}</button>
        <h3>{server.name}</h3>
        <span className={`mcp-status mcp-status-${server.state}`}>{statusText(server, server.tools.filter((x) => hiddenSet.has(x.name)).length)}</span>
        <div className="mcp-actions">
          <button type="button" onClick={onRestart}>{t("mcp:action.restart")}</button>
          {server.source !== "cursor" && <button type="button" onClick={onEdit}>{t("mcp:action.edit")}</button>}
          {server.source !== "cursor" && <button type="button" className="danger" onClick={onDelete}>{t("mcp:action.delete")}</button>}
        </div>
      </div>
      {server.detail && <p className="mcp-error">{server.detail}</p>}
      <dl className="mcp-facts">
        {server.transport === "http" ? (
          <><dt>{t("mcp:detail.url")}</dt><dd><code>{server.url}</code></dd></>
        ) : (
          <><dt>{t("mcp:detail.command")}</dt><dd><code>{formatCommandLine({ command: server.command ?? "", args: server.args })}</code></dd></>
        )}
        {server.cwd && <><dt>{t("mcp:detail.cwd")}</dt><dd><code>{server.cwd}</code></dd></>}
        {server.envKeys.length > 0 && (
          <><dt>{t("mcp:detail.env")}</dt><dd>{server.envKeys.map((k) => <code key={k} className="mcp-secret" title={t("mcp:detail.masked")}>{k}=••••••</code>)}</dd></>
        )}
        {server.headerKeys.length > 0 && (
          <><dt>{t("mcp:detail.headers")}</dt><dd>{server.headerKeys.map((k) => <code key={k} className="mcp-secret" title={t("mcp:detail.masked")}>{k}: ••••••</code>)}</dd></>
        )}
        <dt>{t("mcp:detail.configFile")}</dt>
        <dd><span className="mcp-badge">{t(`mcp:source.${server.source}`)}</span> <code>{configFileOf(server, catalog)}</code></dd>
        <dt>{t("mcp:detail.fingerprint")}</dt><dd><code>{server.fingerprint}</code></dd>
      </dl>
      {server.source === "cursor" && <p className="mcp-muted">{t("mcp:detail.cursorReadOnly")}</p>}
      <h4>{t("mcp:detail.invocation")}</h4>
      <div className="mcp-radios">
        <label><input type="radio" name="invocation" checked={!manual} onChange={() => void service.prefs.setServerManualOnly(server.name, false)} /> {t("mcp:detail.auto")}</label>
        <label><input type="radio" name="invocation" checked={manual} onChange={() => void service.prefs.setServerManualOnly(server.name, true)} /> {t("mcp:detail.manual")}</label>
      </div>
      <div className="mcp-tools-head">
        <h4>{t("mcp:detail.tools")} ({server.tools.length})</h4>
        {server.tools.length > 0 && (
          <div className="mcp-actions">
            <input type="search" placeholder={t("mcp:detail.toolsFilter")} value={toolFilter} onChange={(e) => setToolFilter(e.currentTarget.value)} />
            <button type="button" onClick={() => void service.prefs.setAllMcpToolsEnabled(server.name, names, true)}>{t("mcp:detail.allOn")}</button>
            <button type="button" onClick={() => void service.prefs.setAllMcpToolsEnabled(server.name, names, false)}>{t("mcp:detail.allOff")}</button>
          </div>
        )}
      </div>
      {server.tools.length === 0 ? (
        <p className="mcp-muted">{t("mcp:detail.noTools")}</p>
      ) : (
        <ul className="mcp-tools">
          {tools.map((x, i) => (
            <li key={`${x.name}-${i}`}>
              <div className="mcp-row-text">
                <strong>{x.name}</strong>
                {x.description && <p>{x.description}</p>}
              </div>
              <Switch label={x.name} testId={`mcp-tool-${x.name}`} checked={!hiddenSet.has(x.name)} onChange={(on) => void service.prefs.setMcpToolEnabled(server.name, x.name, on)} />
            </li>
          ))}
        </ul>
      )}
      <h4>{t("mcp:detail.logs")}</h4>
      {logs && logs.length > 0 ? <pre className="mcp-logs" data-testid="mcp-logs">{logs.join("\n")}</pre> : <p className="mcp-muted">{t("mcp:detail.noLogs")}</p>}
    </section>
  );
}

// The form's lines for a configuration; values of secrets are never shown.
function envLines(c: McpServerConfig): string {
  return Object.keys(c.env ?? {}).map((k) => `${k}=`).join("\n");
}

function headerLines(c: McpServerConfig): string {
  return Object.keys(c.headers ?? {}).map((k) => `${k}: `).join("\n");
}

export function Editor({ editing, roots, onClose, onSaved }: { editing: Editing; roots: string[]; onClose: () => void; onSaved: () => void }) {
  const service = mcpService();
  const given = editing.prefill?.config;
  const [mode, setMode] = useState<"form" | "paste">("form");
  const [name, setName] = useState(editing.name ?? editing.prefill?.name ?? "");
  const [scope, setScope] = useState<McpScope>(roots.length ? editing.scope : "global");
  const [line, setLine] = useState(given ? formatCommandLine(given) : "");
  const [cwd, setCwd] = useState(given?.cwd ?? "");
  const [env, setEnv] = useState(given ? envLines(given) : "");
  const [headers, setHeaders] = useState(given ? headerLines(given) : "");
  const [trust, setTrust] = useState(true);
  const [paste, setPaste] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const workspace = roots[0] ?? null;

  // An existing server's form shows its settings; the values of secrets are never shown.
  useEffect(() => {
    if (!editing.name) return;
    let live = true;
    void (async () => {
      const c = await readServer(call, editing.name!, editing.scope, workspace);
      if (!live || !c) return;
      setLine(formatCommandLine(c));
      setCwd(c.cwd ?? "");
      setEnv(envLines(c));
      setHeaders(headerLines(c));
    })().catch((err) => live && setError(errorText(err)));
    return () => {
      live = false;
    };
  }, [editing, workspace]);

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      const entries: Array<[string, McpServerConfig]> =
        mode === "paste" ? Object.entries(parsePastedConfig(paste)) : [[name, { ...parseCommandOrAddress(line), cwd, env: parseEnvLines(env), headers: parseHeaderLines(headers) }]];
      for (const [n, c] of entries) {
        await addServer(call, n, c, scope, scope === "project" ? workspace : null, {
          mergeCredentials: true,
          trust: trust ? (fp) => service.prefs.trustFingerprint(fp) : undefined,
        });
      }
      onSaved();
    } catch (err) {
      setError(err instanceof McpPasteError ? err.message : errorText(err));
    } finally {
      setBusy(false);
    }
  };
  let found = "";
  if (mode === "paste" && paste.trim()) {
    try {
      found = Object.keys(parsePastedConfig(paste)).join(", ");
    } catch {
      found = "";
    }
  }
  return (
    <div className="mcp-overlay" role="dialog" aria-modal="true" data-testid="mcp-editor">
      <div className="mcp-dialog">
        <h3>{editing.name ? t("mcp:editor.titleEdit", { name: editing.name }) : t("mcp:editor.titleNew")}</h3>
        {!editing.name && (
          <div className="mcp-tabs" role="tablist">
            {(["form", "paste"] as const).map((m) => (
              <button key={m} type="button" role="tab" aria-selected={mode === m} className={mode === m ? "active" : ""} onClick={() => setMode(m)}>{t(`mcp:editor.${m}`)}</button>
            ))}
          </div>
        )}
        <label className="mcp-field">
          <span>{t("mcp:editor.target")}</span>
          <select value={scope} onChange={(e) => setScope(e.currentTarget.value as McpScope)} disabled={!!editing.name}>
            <option value="global">{t("mcp:editor.targetGlobal")}</option>
            <option value="project" disabled={!workspace}>{t("mcp:editor.targetProject")}</option>
          </select>
        </label>
        {!workspace && <p className="mcp-muted">{t("mcp:editor.noProject")}</p>}
        {mode === "form" ? (
          <>
            <label className="mcp-field"><span>{t("mcp:editor.name")}</span><input value={name} onChange={(e) => setName(e.currentTarget.value)} disabled={!!editing.name} data-testid="mcp-editor-name" /></label>
            <label className="mcp-field"><span>{t("mcp:editor.commandLine")}</span><input value={line} placeholder={t("mcp:editor.commandHint")} onChange={(e) => setLine(e.currentTarget.value)} data-testid="mcp-editor-line" /></label>
            <label className="mcp-field"><span>{t("mcp:editor.cwd")}</span><input value={cwd} onChange={(e) => setCwd(e.currentTarget.value)} /></label>
            <label className="mcp-field"><span>{t("mcp:editor.env")}</span><textarea rows={3} value={env} onChange={(e) => setEnv(e.currentTarget.value)} spellCheck={false} /></label>
            <label className="mcp-field"><span>{t("mcp:editor.headers")}</span><textarea rows={2} value={headers} onChange={(e) => setHeaders(e.currentTarget.value)} spellCheck={false} /></label>
            {editing.name && <p className="mcp-muted">{t("mcp:editor.keepSecrets")}</p>}
          </>
        ) : (
          <label className="mcp-field">
            <span>{t("mcp:editor.pasteLabel")}</span>
            <textarea rows={8} value={paste} onChange={(e) => setPaste(e.currentTarget.value)} spellCheck={false} data-testid="mcp-editor-paste" />
            {found && <span className="mcp-muted">{t("mcp:editor.pasteFound", { names: found })}</span>}
          </label>
        )}
        <label className="mcp-check"><input type="checkbox" checked={trust} onChange={(e) => setTrust(e.currentTarget.checked)} /> {t("mcp:editor.trust")}</label>
        {error && <p className="mcp-error" role="alert">{error}</p>}
        <div className="mcp-actions mcp-dialog-actions">
          <button type="button" onClick={onClose}>{t("mcp:editor.cancel")}</button>
          <button type="button" className="primary" disabled={busy} onClick={() => void save()} data-testid="mcp-editor-save">{t("mcp:editor.save")}</button>
        </div>
      </div>
    </div>
  );
}

function DeleteDialog({ server, catalog, roots, onClose, onDone }: { server: McpServer; catalog: McpCatalog; roots: string[]; onClose: () => void; onDone: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const path = configFileOf(server, catalog);
  const remove = async () => {
    try {
      const scope: McpScope = server.source === "project" ? "project" : "global";
      await removeServer(call, server.name, scope, scope === "project" ? roots[0] ?? null : null);
      onDone();
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <div className="mcp-overlay" role="dialog" aria-modal="true">
      <div className="mcp-dialog">
        <h3>{t("mcp:delete.title", { name: server.name })}</h3>
        <p>{t("mcp:delete.body", { path })}</p>
        {error && <p className="mcp-error" role="alert">{error}</p>}
        <div className="mcp-actions mcp-dialog-actions">
          <button type="button" onClick={onClose}>{t("mcp:editor.cancel")}</button>
          <button type="button" className="danger" onClick={() => void remove()}>{t("mcp:delete.confirm")}</button>
        </div>
      </div>
    </div>
  );
}
