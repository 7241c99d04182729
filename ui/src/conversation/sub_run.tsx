// The sub-run of a `task` call: the subagent's latest steps, its background state, and the
// transcript sheet with its own answer and calls, read from the card's metadata.
import { useState } from "react";
import { t } from "../i18n";
import type { ToolCall } from "./segments";

export const SUB_RUN_SHOWN = 5;

interface TraceItem {
  name?: string;
  status?: string;
  arg?: string;
  error?: string;
  step?: number;
}

interface SubTranscript {
  content?: string;
  calls?: Array<{ name?: string; status?: string; error?: string; result?: string; step?: number; args?: unknown }>;
}

function traceOf(call: ToolCall): TraceItem[] {
  const run = call.meta?.subRun;
  return Array.isArray(run) ? (run.filter((x) => x && typeof x === "object") as TraceItem[]) : [];
}

function backgroundText(call: ToolCall): string | null {
  switch (call.meta?.background) {
    case "running":
      return t("chat:turn.subRun.bgRunning");
    case "done":
      return t("chat:turn.subRun.bgDone");
    case "failed":
      return t("chat:turn.subRun.bgFailed");
    default:
      return null;
  }
}

// The subagent's answer without its thinking and markers.
function answerText(content: string): string {
  return content
    .replace(/<think>[\s\S]*?(<\/think>|$)/g, "")
    .replace(/<(tool_use|turn_event)\b[^>]*\/>/g, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

function Sheet({ call, live }: { call: ToolCall; live: boolean }) {
  const meta = call.meta ?? {};
  const transcript = (meta.subTranscript ?? {}) as SubTranscript;
  const answer = answerText(transcript.content ?? "");
  const calls = transcript.calls ?? [];
  const facts = [
    String(meta.type ?? ""),
    t("chat:turn.subRun.steps", { count: Number(meta.steps ?? traceOf(call).length) }),
    t("chat:turn.subRun.toolCalls", { count: Number(meta.toolCalls ?? calls.length) }),
    meta.subModel ? String(meta.subModel) : "",
    typeof meta.subCredits === "number" ? t("chat:turn.subRun.credits", { credits: meta.subCredits }) : "",
    live && call.status === "running" ? t("chat:turn.subRun.running") : "",
  ].filter(Boolean);
  return (
    <div className="space-y-2 rounded-md border border-zinc-200 bg-zinc-50 p-2 text-xs dark:border-zinc-700 dark:bg-zinc-800/50" data-testid="sub-transcript">
      <div className="font-medium text-zinc-800 dark:text-zinc-100">{String(meta.description ?? "") || t("chat:turn.subRun.transcriptTitle")}</div>
      <div className="text-zinc-500">{facts.join(" · ")}</div>
      {typeof meta.budgetNote === "string" ? <div className="text-amber-600 dark:text-amber-400">{t("chat:turn.subRun.budget")} {meta.budgetNote}</div> : null}
      {calls.length === 0 && !answer ? <div className="text-zinc-500">{t("chat:turn.subRun.empty")}</div> : null}
      {calls.length > 0 ? (
        <ol className="space-y-0.5" data-testid="sub-transcript-calls">
          {calls.map((c, i) => (
            <li key={i} className={c.status === "failed" ? "text-rose-600 dark:text-rose-400" : "text-zinc-600 dark:text-zinc-300"}>
              <span className="font-mono">{c.name}</span> {c.error ? `— ${c.error}` : c.result ? `→ ${c.result.slice(0, 160)}` : ""}
            </li>
          ))}
        </ol>
      ) : null}
      {answer ? <div className="whitespace-pre-wrap text-zinc-700 dark:text-zinc-200" data-testid="sub-transcript-answer">{answer}</div> : null}
    </div>
  );
}

export function SubRunBody({ call, live }: { call: ToolCall; live: boolean }) {
  const [sheet, setSheet] = useState(false);
  const trace = traceOf(call);
  const bg = backgroundText(call);
  if (trace.length === 0 && !bg && !call.meta?.subTranscript) return null;
  const shown = trace.slice(-SUB_RUN_SHOWN);
  const earlier = trace.length - shown.length;
  return (
    <div className="space-y-1" data-testid="sub-run">
      <div className="text-xs text-zinc-500">{t("chat:turn.subRun.process", { count: Number(call.meta?.steps ?? trace.length) })}</div>
      {earlier > 0 ? <div className="text-xs text-zinc-500">{t("chat:turn.subRun.earlier", { count: earlier })}</div> : null}
      <ul className="space-y-0.5 text-xs">
        {shown.map((s, i) => (
          <li key={i} className={s.status === "failed" ? "text-rose-600 dark:text-rose-400" : "text-zinc-600 dark:text-zinc-300"} data-testid="sub-run-step">
            <span className="font-mono">{s.name}</span>
            {s.arg ? <span className="text-zinc-500"> {s.arg}</span> : null}
            {s.error ? <span> — {s.error}</span> : null}
          </li>
        ))}
      </ul>
      {bg ? <div className="text-xs text-zinc-500">{bg}</div> : null}
      <button type="button" className="text-xs text-zinc-600 hover:text-zinc-900 dark:text-zinc-300" onClick={() => setSheet(!sheet)} data-testid="sub-run-open">
        {t("chat:turn.subRun.viewTranscript")}
      </button>
      {sheet ? <Sheet call={call} live={live} /> : null}
    </div>
  );
}
