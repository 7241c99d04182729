// The one line that sums up a running or finished turn.
import { t } from "../i18n";
import { hostOf } from "./labels";
import type { ToolCall } from "./segments";

export const HEADLINE_QUERY_CHARS = 24;
export const HEADLINE_FILE_CHARS = 32;

export interface HeadlineInput {
  status: "running" | "done" | "failed";
  tools: readonly ToolCall[];
  sources: number;
  thinkingActive: boolean;
  answerStarted: boolean;
  stopped: boolean;
  waitingSubagents: number;
  compacting: boolean;
  writingFile?: string | null;
}

const SEARCH_TOOLS = new Set(["search_web", "web_search"]);

function clip(text: string, max: number): string {
  const chars = [...text];
  return chars.length <= max ? text : `${chars.slice(0, max).join("")}…`;
}

function arg(call: ToolCall, key: string): string {
  const v = call.args[key];
  return typeof v === "string" ? v : "";
}

function counts(tools: readonly ToolCall[]) {
  const finished = tools.filter((c) => c.status !== "running");
  return {
    searches: finished.filter((c) => SEARCH_TOOLS.has(c.name)).length,
    pages: finished.filter((c) => c.name === "open_url").length,
    calls: finished.length,
    failed: tools.filter((c) => c.status === "failed").length,
  };
}

function progressText(tools: readonly ToolCall[]): string {
  const c = counts(tools);
  const parts: string[] = [];
  if (c.searches > 0) parts.push(t("chat:turn.headline.searchesDone", { count: c.searches }));
  if (c.pages > 0) parts.push(t("chat:turn.headline.pagesRead", { count: c.pages }));
  if (c.calls > 0) parts.push(t("chat:turn.headline.callsMade", { count: c.calls }));
  return parts.join(" · ");
}

function runningToolText(call: ToolCall): string {
  const phase = call.meta?.phase ?? call.meta?._phase;
  switch (call.name) {
    case "search_web":
    case "web_search":
      return t("chat:turn.headline.searching", { query: clip(arg(call, "query"), HEADLINE_QUERY_CHARS) });
    case "open_url":
      return t("chat:turn.headline.reading", { host: hostOf(arg(call, "url")) });
    case "run_python":
      return t(phase === "fix_script" ? "chat:turn.headline.fixingPython" : "chat:turn.headline.python");
    case "pip_install":
      return t("chat:turn.headline.pip");
    case "run_shell":
      return t(phase === "fix_command" ? "chat:turn.headline.fixingShell" : "chat:turn.headline.shell");
    case "process_snapshot":
      return t("chat:turn.headline.processes");
    case "ask_user_question":
      return t("chat:turn.headline.waitingAnswer");
    default:
      return t("chat:turn.headline.runningTool", { title: t(`chat:turn.title.${call.name}`, { defaultValue: call.name }) });
  }
}

function runningHeadline(h: HeadlineInput): string {
  if (h.compacting) return t("chat:turn.headline.compacting");
  if (h.waitingSubagents > 0) return t("chat:turn.headline.waitingSubagents", { count: h.waitingSubagents });
  if (h.writingFile !== undefined && h.writingFile !== null) {
    return h.writingFile ? t("chat:turn.headline.writing", { name: clip(h.writingFile, HEADLINE_FILE_CHARS) }) : t("chat:turn.headline.writingFile");
  }
  const running = h.tools.filter((c) => c.status === "running" && !c.queued);
  const searches = running.filter((c) => SEARCH_TOOLS.has(c.name)).length;
  const reads = running.filter((c) => c.name === "open_url").length;
  if (searches + reads >= 2) {
    if (searches > 0 && reads > 0) {
      return t("chat:turn.headline.parallelBoth", { searches: t("chat:turn.headline.searches", { count: searches }), reads: t("chat:turn.headline.reads", { count: reads }) });
    }
    return searches > 0 ? t("chat:turn.headline.parallelSearches", { count: searches }) : t("chat:turn.headline.parallelReads", { count: reads });
  }
  const newest = running[running.length - 1];
  if (newest) return runningToolText(newest);
  if (h.answerStarted) return t("chat:turn.headline.writingAnswer");
  const progress = progressText(h.tools);
  if (h.thinkingActive) return progress ? t("chat:turn.headline.thinkingProgress", { progress }) : t("chat:turn.headline.thinking");
  if (h.tools.length > 0) return progress ? t("chat:turn.headline.researchingProgress", { progress }) : t("chat:turn.headline.researching");
  return t("chat:turn.headline.preparing");
}

function doneHeadline(h: HeadlineInput): string {
  const c = counts(h.tools);
  const parts: string[] = [];
  if (c.searches > 0) parts.push(t("chat:turn.headline.searches", { count: c.searches }));
  if (c.pages > 0) parts.push(t("chat:turn.headline.pagesRead", { count: c.pages }));
  if (c.calls > 0) parts.push(t("chat:turn.headline.calls", { count: c.calls }));
  if (h.sources > 0) parts.push(t("chat:turn.headline.sources", { count: h.sources }));
  if (c.failed > 0) parts.push(t("chat:turn.headline.failedSteps", { count: c.failed }));
  return parts.length > 0 ? t("chat:turn.headline.complete", { parts: parts.join(" · ") }) : t("chat:turn.headline.done");
}

export function turnHeadline(h: HeadlineInput): string {
  if (h.status === "failed") return t(h.stopped ? "chat:turn.headline.stopped" : "chat:turn.headline.interrupted");
  return h.status === "running" ? runningHeadline(h) : doneHeadline(h);
}
