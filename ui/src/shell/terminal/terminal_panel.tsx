// The side pane's Terminal tab: the terminals of this conversation (or of all), newest first,
// as tabs; the shown one as a live terminal (or, for a command that ran through pipes, its
// read-only log), with its state, kill, clear and copy; a new login shell of the user's own.
// The list is read every 1.5 s while the pane shows, else every 5 s.
import { Copy, Eraser, Plus, Skull, SquareTerminal, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { t } from "../../i18n";
import { listen } from "../../platform/bridge";
import { currentFormFactor } from "../../platform/capabilities";
import { hasNativeAccess, killShellTask, listShellTasks, ptyOpenUserShell } from "../../platform/native";
import { useStore } from "../../stores/store";
import { toaster } from "../../util/toasts";
import { RunLog } from "../panes/run_log";
import { terminalRuns } from "../terminal_runs";
import { base64OfText } from "./pty_follow";
import { nativeTerminalIo, type TerminalIo } from "./terminal_io";
import {
  LIST_POLL_HIDDEN_MS, LIST_POLL_VISIBLE_MS, mountedViews, runDuration, shownTerminals, terminalEntries, terminalState, userShellRunId,
  type TerminalEntry,
} from "./terminal_list";
import { hideRun, markKilled, requestShow, setScope, showRun, takePendingShow, terminalPanel } from "./terminal_panel_state";
import { TerminalView, type TerminalViewHandle } from "./terminal_view";

export interface TerminalSource {
  list(): Promise<unknown[]>;
  kill(runId: string): Promise<boolean>;
  openUserShell(args: { runId: string; sessionId: string | null; cwd: string | null; cols: number; rows: number }): Promise<string>;
  available(): boolean;
  io: TerminalIo;
}

export const nativeTerminalSource: TerminalSource = {
  list: () => listShellTasks(),
  kill: (runId) => killShellTask(runId),
  openUserShell: (a) => ptyOpenUserShell(a),
  available: () => hasNativeAccess(),
  io: nativeTerminalIo,
};

// The first size a new shell gets, before the view fits it to the pane.
const NEW_SHELL_COLS = 100;
const NEW_SHELL_ROWS = 30;

// A login shell of the user's own in a directory, shown in the panel of the conversation.
export async function openUserShellIn(conversationId: string, cwd: string | null, source: TerminalSource = nativeTerminalSource): Promise<string | null> {
  const runId = userShellRunId(conversationId);
  try {
    await source.openUserShell({ runId, sessionId: conversationId, cwd, cols: NEW_SHELL_COLS, rows: NEW_SHELL_ROWS });
  } catch (err) {
    toaster.push("danger", t("terminal:panel.openFailed"), { description: err instanceof Error ? err.message : String(err) });
    return null;
  }
  showRun(conversationId, runId);
  return runId;
}

const iconButton =
  "inline-flex h-7 shrink-0 items-center justify-center gap-1 rounded-md border-0 bg-transparent px-1.5 text-[12px] text-zinc-500 hover:bg-zinc-500/12 hover:text-zinc-900 disabled:opacity-40 dark:text-zinc-400 dark:hover:text-zinc-100";

function pageVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

function useTerminalList(source: TerminalSource): { entries: TerminalEntry[] | null; refresh: () => void } {
  const [entries, setEntries] = useState<TerminalEntry[] | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () => {
      source.list().then(
        (raw) => live && setEntries(terminalEntries(raw)),
        () => live && setEntries((e) => e ?? []),
      ).finally(() => {
        if (live) timer = setTimeout(read, pageVisible() ? LIST_POLL_VISIBLE_MS : LIST_POLL_HIDDEN_MS);
      });
    };
    read();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [source, tick]);
  return { entries, refresh: useCallback(() => setTick((n) => n + 1), []) };
}

// When a task was first seen finished, for "Took …".
function useFinishTimes(entries: TerminalEntry[] | null): ReadonlyMap<string, number> {
  const seen = useRef(new Map<string, number>());
  const running = useRef(new Set<string>());
  for (const e of entries ?? []) {
    if (!e.finished) running.current.add(e.runId);
    else if (running.current.has(e.runId) && !seen.current.has(e.runId)) seen.current.set(e.runId, Date.now());
  }
  return seen.current;
}

function stateLabel(e: TerminalEntry, killed: boolean): string {
  const state = terminalState(e, killed);
  if (state === "exited") return t("terminal:panel.state.exited", { code: e.exitCode ?? "?" });
  return t(`terminal:panel.state.${state}`);
}

export interface TerminalPanelProps {
  conversationId: string;
  // The run the address names (a tool card's "Open in terminal").
  target?: string | null;
  cwd?: string | null;
  source?: TerminalSource;
}

export function TerminalPanel({ conversationId, target = null, cwd = null, source = nativeTerminalSource }: TerminalPanelProps) {
  const available = source.available();
  const { entries, refresh } = useTerminalList(source);
  const pinned = useStore(terminalRuns, (s) => s.pinned);
  const state = useStore(terminalPanel, (s) => s);
  const finishedAt = useFinishTimes(entries);
  const views = useRef(new Map<string, TerminalViewHandle | null>());
  const phone = currentFormFactor() === "phone";

  useEffect(() => {
    if (target) requestShow(target);
  }, [target]);

  // A command of this conversation that starts waiting for the keyboard is brought forward.
  useEffect(() => listen("pty-waiting-input", (payload) => {
    const p = payload as { runId?: unknown; sessionId?: unknown } | null;
    if (p && typeof p.runId === "string" && (p.sessionId === conversationId || p.sessionId == null)) {
      requestShow(p.runId);
      refresh();
    }
  }), [conversationId, refresh]);

  const shown = useMemo(
    () => shownTerminals(entries ?? [], { scope: state.scope, conversationId, pinned, hidden: state.hidden }),
    [entries, state.scope, conversationId, pinned, state.hidden],
  );
  const listed = useMemo(() => shown.map((e) => e.runId), [shown]);

  useEffect(() => {
    const pending = takePendingShow(listed);
    if (pending) showRun(conversationId, pending);
  }, [listed, conversationId]);

  const wanted = state.active[conversationId];
  // A run the address names that the registry no longer knows (it ended before a restart):
  // its log says so, with the output the conversation kept.
  const gone = target && entries !== null && !entries.some((e) => e.runId === target) && (wanted === target || wanted === undefined) ? target : null;
  const activeId = gone ? null : wanted && listed.includes(wanted) ? wanted : (listed[0] ?? null);
  const active = shown.find((e) => e.runId === activeId) ?? null;
  const mounted = mountedViews(state.recent, activeId, shown.filter((e) => e.pty).map((e) => e.runId));

  const openShell = async () => {
    if (await openUserShellIn(conversationId, cwd, source)) refresh();
  };
  const kill = (runId: string) => {
    markKilled(runId);
    void source.kill(runId).then(refresh, (err) => toaster.push("danger", t("terminal:panel.killFailed"), { description: String(err instanceof Error ? err.message : err) }));
  };

  if (!available) return <PanelNote text={t("terminal:panel.unavailable")} />;

  return (
    <div className="flex h-full min-h-0 flex-col" data-pane-view="terminal">
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-zinc-200/70 px-2 dark:border-zinc-800">
        <div className="flex shrink-0 rounded-md bg-zinc-500/10 p-0.5 text-[12px]" role="radiogroup" aria-label={t("terminal:panel.scope")}>
          {(["session", "all"] as const).map((s) => (
            <button key={s} type="button" role="radio" aria-checked={state.scope === s} data-scope={s}
              className={`rounded border-0 px-2 py-0.5 ${state.scope === s ? "bg-white font-medium text-zinc-900 shadow-sm dark:bg-zinc-700 dark:text-zinc-100" : "bg-transparent text-zinc-500"}`}
              onClick={() => setScope(s)}>
              {t(`terminal:panel.scopes.${s}`)}
            </button>
          ))}
        </div>
        <span className="flex-1" />
        <button type="button" className={iconButton} data-action="new-terminal" title={t("terminal:panel.newHint")} aria-label={t("terminal:panel.new")} onClick={() => void openShell()}>
          <Plus size={14} aria-hidden />
          <span>{t("terminal:panel.new")}</span>
        </button>
      </div>
      {shown.length > 0 && (
        <div className="flex h-9 shrink-0 items-center gap-0.5 overflow-x-auto border-b border-zinc-200/70 px-2 dark:border-zinc-800" role="tablist" data-terminal-tabs="">
          {shown.map((e) => (
            <div key={e.runId} className={`group flex h-7 min-w-0 max-w-[180px] shrink-0 items-center rounded-md ${e.runId === activeId ? "bg-zinc-500/12" : "hover:bg-zinc-500/8"}`}>
              <button type="button" role="tab" aria-selected={e.runId === activeId} data-terminal-tab={e.runId} title={e.command || e.runId}
                className="flex min-w-0 items-center gap-1 border-0 bg-transparent px-2 text-[12px]" onClick={() => showRun(conversationId, e.runId)}>
                <span className={`size-1.5 shrink-0 rounded-full ${e.finished ? "bg-zinc-400" : e.waitingInput ? "bg-amber-500" : "bg-emerald-500"}`} aria-hidden />
                <span className="min-w-0 truncate">{e.title || e.command || e.runId}</span>
              </button>
              <button type="button" className="mr-0.5 hidden size-5 items-center justify-center rounded border-0 bg-transparent text-zinc-400 group-hover:inline-flex"
                aria-label={t("terminal:panel.closeTab")} title={t("terminal:panel.closeTab")} onClick={() => hideRun(e.runId)}>
                <X size={12} aria-hidden />
              </button>
            </div>
          ))}
        </div>
      )}
      {active && (
        <ActiveBar entry={active} killed={state.killed.includes(active.runId)} finishedAt={finishedAt.get(active.runId)}
          onKill={() => kill(active.runId)} onClear={() => views.current.get(active.runId)?.clear()}
          onCopy={() => void views.current.get(active.runId)?.copyAll().then((ok) => ok && toaster.push("ok", t("terminal:panel.copied")))} />
      )}
      <div className="relative min-h-0 flex-1" data-terminal-body="">
        {entries === null && <PanelNote text={t("shell:pane.loading")} />}
        {entries !== null && shown.length === 0 && !gone && <PanelNote text={t("terminal:panel.empty")} icon />}
        {gone && (
          <div className="absolute inset-0">
            <RunLog key={gone} runId={gone} />
          </div>
        )}
        {mounted.map((runId) => {
          const e = shown.find((x) => x.runId === runId)!;
          return (
            <div key={runId} className="absolute inset-0" style={{ display: runId === activeId ? "block" : "none" }}>
              <TerminalView ref={(h) => void views.current.set(runId, h)} runId={runId} io={source.io} visible={runId === activeId} finished={e.finished} phone={phone} />
            </div>
          );
        })}
        {active && !active.pty && (
          <div className="absolute inset-0">
            <RunLog key={active.runId} runId={active.runId} />
          </div>
        )}
      </div>
      {phone && active?.pty && !active.finished && <PhoneKeys onSend={(text) => void source.io.write(active.runId, base64OfText(text))} />}
    </div>
  );
}

function ActiveBar({ entry, killed, finishedAt, onKill, onClear, onCopy }: {
  entry: TerminalEntry; killed: boolean; finishedAt: number | undefined; onKill: () => void; onClear: () => void; onCopy: () => void;
}) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (entry.finished) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [entry.finished]);
  const duration = entry.startedAt > 0
    ? entry.finished
      ? finishedAt !== undefined ? t("terminal:panel.took", { duration: runDuration(finishedAt - entry.startedAt) }) : null
      : t("terminal:panel.runningFor", { duration: runDuration(now - entry.startedAt) })
    : null;
  const facts = [stateLabel(entry, killed), duration, entry.pid !== null ? t("terminal:panel.pid", { pid: entry.pid }) : null, t("terminal:panel.lines", { count: entry.lines })].filter(Boolean);
  return (
    <div className="flex h-8 shrink-0 items-center gap-1 border-b border-zinc-200/70 px-3 text-[12px] text-zinc-500 dark:border-zinc-800" data-terminal-bar={entry.runId}
      data-terminal-state={terminalState(entry, killed)}>
      <span className="min-w-0 flex-1 truncate" title={entry.command}>{facts.join(" · ")}</span>
      {!entry.finished && (
        <button type="button" className={iconButton} data-action="kill-terminal" onClick={onKill} title={t("terminal:panel.kill")}>
          <Skull size={13} aria-hidden />{t("terminal:panel.kill")}
        </button>
      )}
      {entry.pty && (
        <button type="button" className={iconButton} data-action="clear-terminal" onClick={onClear} title={t("terminal:panel.clear")}>
          <Eraser size={13} aria-hidden />{t("terminal:panel.clear")}
        </button>
      )}
      {entry.pty && (
        <button type="button" className={iconButton} data-action="copy-terminal" onClick={onCopy} title={t("terminal:panel.copyAll")}>
          <Copy size={13} aria-hidden />{t("terminal:panel.copyAll")}
        </button>
      )}
    </div>
  );
}

const PHONE_KEYS: ReadonlyArray<[string, string]> = [
  ["Ctrl+C", "\x03"], ["Tab", "\t"], ["←", "\x1b[D"], ["↑", "\x1b[A"], ["↓", "\x1b[B"], ["→", "\x1b[C"], ["Enter", "\r"], ["Esc", "\x1b"],
];

function PhoneKeys({ onSend }: { onSend: (text: string) => void }) {
  const [line, setLine] = useState("");
  return (
    <div className="shrink-0 border-t border-zinc-200/70 p-2 dark:border-zinc-800" data-phone-keys="">
      <div className="flex gap-1 overflow-x-auto">
        {PHONE_KEYS.map(([label, bytes]) => (
          <button key={label} type="button" className="rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[12px] dark:border-zinc-700" onClick={() => onSend(bytes)}>{label}</button>
        ))}
      </div>
      <form className="mt-2 flex gap-1" onSubmit={(e) => {
        e.preventDefault();
        onSend(line + "\r");
        setLine("");
      }}>
        <input className="min-w-0 flex-1 rounded-md border border-zinc-300 bg-transparent px-2 py-1 text-[13px] dark:border-zinc-700" value={line}
          onChange={(e) => setLine(e.target.value)} placeholder={t("terminal:panel.lineInput")} aria-label={t("terminal:panel.lineInput")} />
      </form>
    </div>
  );
}

function PanelNote({ text, icon = false }: { text: string; icon?: boolean }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center text-[13px] text-zinc-500" data-pane-note="">
      {icon && <SquareTerminal size={26} className="text-zinc-400" aria-hidden />}
      {text}
    </div>
  );
}
