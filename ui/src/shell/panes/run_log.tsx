// One command's output in the side pane's Terminal tab, as a read-only log: the task registry's
// lines read every 1.5 s from where the last read ended (standard error marked "[stderr] "),
// the last 2000 kept, a terminal's current screen rows after them, and the run's state.
// Reading stops once the run has finished.
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { AnsiText } from "../../conversation/ansi_text";
import { t } from "../../i18n";
import { NativeError } from "../../platform/bridge";
import { nativeCommand } from "../../platform/native";
import { storedRunOutput } from "../terminal_runs";

export const RUN_LOG_MAX_LINES = 2000;
export const RUN_LOG_POLL_MS = 1500;

export interface RunSource {
  output(runId: string, since: number): Promise<unknown>;
}

export const nativeRunSource: RunSource = { output: (runId, since) => nativeCommand("shell_task_output", { runId, since }) };

export interface RunLogState {
  // Lines the registry has committed, the last 2000.
  lines: string[];
  // A terminal's screen rows after its committed lines: read anew each time.
  live: string[];
  // Lines dropped here to stay within the limit.
  cut: boolean;
  // The registry's committed line count after the last read: where the next read starts.
  since: number;
  finished: boolean;
  exitCode: number | null;
  pty: boolean;
  waitingInput: boolean;
  title: string | null;
}

export const EMPTY_RUN_LOG: RunLogState = { lines: [], live: [], cut: false, since: 0, finished: false, exitCode: null, pty: false, waitingInput: false, title: null };

// Folds one read of the registry into the log: committed lines after the known ones are added
// (at most the last 2000 kept), the screen rows after them replace the earlier ones; a line
// before what is known (read twice) is not added again.
export function foldRunOutput(prev: RunLogState, raw: unknown): RunLogState {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const read = Array.isArray(r.lines) ? (r.lines as unknown[]) : [];
  const total = typeof r.total === "number" && Number.isFinite(r.total) ? r.total : null;
  const fresh: string[] = [];
  const live: string[] = [];
  for (const l of read) {
    const rec = l && typeof l === "object" ? (l as Record<string, unknown>) : {};
    const index = typeof rec.index === "number" ? rec.index : null;
    const text = typeof rec.text === "string" ? rec.text : "";
    if (index !== null && total !== null && index >= total) {
      live.push(text);
      continue;
    }
    if (index !== null && index < prev.since) continue;
    fresh.push(rec.stream === "stderr" ? `[stderr] ${text}` : text);
  }
  const all = fresh.length ? [...prev.lines, ...fresh] : prev.lines;
  const lines = all.length > RUN_LOG_MAX_LINES ? all.slice(-RUN_LOG_MAX_LINES) : all;
  return {
    lines,
    live,
    cut: prev.cut || lines.length < all.length,
    since: Math.max(prev.since, total ?? prev.since + fresh.length),
    finished: r.finished === true,
    exitCode: typeof r.exitCode === "number" ? r.exitCode : null,
    pty: r.pty === true,
    waitingInput: r.waitingInput === true,
    title: typeof r.title === "string" && r.title.trim() ? r.title : prev.title,
  };
}

function stateText(s: RunLogState): string {
  if (s.waitingInput && !s.finished) return t("shell:pane.terminal.waitingInput");
  if (!s.finished) return t("shell:pane.terminal.running");
  return s.exitCode === null ? t("shell:pane.terminal.ended") : t("shell:pane.terminal.exited", { code: s.exitCode });
}

// The task registry forgets a run when the application ends: a run it does not know has ended.
function runIsGone(err: unknown): boolean {
  const text = err instanceof Error ? err.message : String(err ?? "");
  return (err instanceof NativeError || err instanceof Error) && text.startsWith("NOT_FOUND:");
}

// A run that ended before this start: the output the conversation kept of it, if any.
function EndedRun({ runId, stored }: { runId: string; stored: string | undefined }) {
  return (
    <div className="flex h-full min-h-0 flex-col" data-run-log={runId} data-run-state="gone">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-zinc-200/70 px-3 text-[12px] dark:border-zinc-800">
        <span className="min-w-0 flex-1 truncate font-medium" title={runId}>{runId}</span>
        <span className="text-zinc-500">{t("shell:pane.terminal.ended")}</span>
      </div>
      <p className="m-0 px-3 pt-2 text-[12px] leading-4 text-zinc-500">{t(stored ? "shell:pane.terminal.goneStored" : "shell:pane.terminal.goneNothing")}</p>
      {stored ? (
        <div className="min-h-0 flex-1 overflow-auto p-3">
          <pre className="m-0 whitespace-pre-wrap break-words font-mono text-[12px] leading-[1.2]" data-run-output="">
            <AnsiText text={stored} />
          </pre>
        </div>
      ) : null}
    </div>
  );
}

export function RunLog({ runId, source = nativeRunSource, pollMs = RUN_LOG_POLL_MS }: { runId: string; source?: RunSource; pollMs?: number }) {
  const [log, setLog] = useState<RunLogState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [gone, setGone] = useState(false);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let state = EMPTY_RUN_LOG;
    setLog(null);
    setError(null);
    setGone(false);
    // Reads are chained, so that lines reach the log in their order.
    const read = () =>
      source.output(runId, state.since).then(
        (raw) => {
          if (!live) return;
          state = foldRunOutput(state, raw);
          setLog(state);
          if (!state.finished) timer = setTimeout(read, pollMs);
        },
        (err) => {
          if (!live) return;
          if (runIsGone(err) && state === EMPTY_RUN_LOG) setGone(true);
          else setError(err instanceof Error ? err.message : String(err ?? ""));
        },
      );
    void read();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [runId, source, pollMs]);
  const shown = log ? (log.live.length ? [...log.lines, ...log.live] : log.lines) : [];
  const count = shown.length;
  useEffect(() => end.current?.scrollIntoView?.({ block: "end" }), [count]);

  if (gone) return <EndedRun runId={runId} stored={storedRunOutput(runId)} />;
  if (error !== null) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 p-6 text-center text-[13px]" data-run-log={runId} data-run-state="error">
        <p className="m-0 font-medium">{t("shell:pane.terminal.cannotAttach")}</p>
        <p className="m-0 break-all text-zinc-500">{error}</p>
      </div>
    );
  }
  if (!log) {
    return (
      <div className="flex h-full items-center justify-center p-6 text-zinc-500" data-run-log={runId} data-run-state="loading">
        <Loader2 size={14} className="animate-spin" aria-hidden />
      </div>
    );
  }
  return (
    <div className="flex h-full min-h-0 flex-col" data-run-log={runId} data-run-state={log.finished ? "finished" : "running"}>
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-zinc-200/70 px-3 text-[12px] dark:border-zinc-800">
        <span className="min-w-0 flex-1 truncate font-medium" title={runId}>{log.title ?? runId}</span>
        <span className={log.finished && log.exitCode ? "text-amber-600 dark:text-amber-400" : "text-zinc-500"}>{stateText(log)}</span>
      </div>
      <p className="m-0 px-3 pt-2 text-[12px] leading-4 text-zinc-500">{t(log.pty ? "shell:pane.terminal.ptyReadOnly" : "shell:pane.terminal.pipes")}</p>
      {log.cut && <p className="m-0 px-3 pt-1 text-[12px] leading-4 text-zinc-500">{t("shell:pane.terminal.cut", { lines: RUN_LOG_MAX_LINES })}</p>}
      <div className="min-h-0 flex-1 overflow-auto p-3">
        {count === 0 ? (
          <p className="m-0 text-[12px] text-zinc-500">{t("shell:pane.terminal.noOutput")}</p>
        ) : (
          <pre className="m-0 whitespace-pre-wrap break-words font-mono text-[12px] leading-[1.2]" data-run-output="">
            <AnsiText text={shown.join("\n")} />
          </pre>
        )}
        <div ref={end} />
      </div>
    </div>
  );
}
