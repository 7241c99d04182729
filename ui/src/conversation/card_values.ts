// What a tool card shows of a call: its primary input, the argument and metadata rows with
// their values formatted, the result body's kind, and the texts that clip long values.
import { t } from "../i18n";
import { formatElapsed } from "../util/format";
import type { ToolCall } from "./segments";

export const INPUT_DISPLAY_CHARS = 1200;
export const RESULT_DISPLAY_CHARS = 20_000;
const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export interface PrimaryInput {
  label: string;
  text: string;
  truncated: boolean;
}

const PRIMARY: Record<string, [key: string, labelKey: string]> = {
  run_python: ["code", "chat:turn.card.pythonCode"],
  run_shell: ["command", "chat:turn.card.command"],
  run_background: ["command", "chat:turn.card.command"],
  monitor: ["command", "chat:turn.card.command"],
  save_skill: ["body", "chat:turn.card.body"],
  scheduler: ["prompt", "chat:turn.card.prompt"],
  session_dispatch: ["prompt", "chat:turn.card.prompt"],
  edit: ["new_string", "chat:turn.card.replaceWith"],
};

export function primaryInput(call: ToolCall): PrimaryInput | null {
  const entry = PRIMARY[call.name];
  if (!entry) return null;
  const value = call.args[entry[0]];
  if (typeof value !== "string" || value === "") return null;
  const truncated = value.length > INPUT_DISPLAY_CHARS;
  return { label: t(entry[1]), text: truncated ? value.slice(0, INPUT_DISPLAY_CHARS) : value, truncated };
}

const FILE_TOOLS = new Set(["write_file", "edit", "read_file", "export_pdf", "apply_patch"]);
export type Row = [label: string, value: string];

export function argumentRows(call: ToolCall): Row[] {
  const primary = PRIMARY[call.name]?.[0];
  return Object.entries(call.args)
    .filter(([k]) => !k.startsWith("_") && k !== primary && !(FILE_TOOLS.has(call.name) && (k === "content" || k === "text")))
    .map(([k, v]) => [k, formatValue(k, v)] as Row);
}

// The metadata a card lists, per body kind: each key with its label. Everything else a tool
// records is either shown by the body itself (output, exit code, duration, the sandbox line)
// or internal, so it is never listed.
const SHOWN_META: Record<BodyKind, ReadonlyArray<[key: string, label: string]>> = {
  shell: [["outputPath", "outputPath"], ["timedOut", "timedOut"], ["backgroundRunId", "backgroundTask"], ["localNetworkNote", "localNetwork"]],
  dir: [],
  file: [["bytes", "size"], ["totalLines", "totalLines"], ["width", "width"], ["height", "height"], ["diagnosticsCount", "diagnostics"]],
  todos: [],
  sources: [["provider", "provider"], ["excerpts", "excerpts"]],
  url: [["status", "httpStatus"], ["contentType", "contentType"], ["bytes", "size"]],
  computer: [],
  text: [
    ["matchCount", "matchCount"], ["fileCount", "fileCount"], ["taskId", "taskId"], ["killed", "killed"], ["repo", "repo"], ["ref", "ref"],
    ["status", "httpStatus"], ["contentType", "contentType"], ["diagnosticsCount", "diagnostics"], ["truncated", "truncated"],
  ],
};

function shownValue(value: unknown): boolean {
  return value !== null && value !== undefined && value !== "" && value !== false;
}

export function metaRows(call: ToolCall): Row[] {
  const meta = call.meta ?? {};
  const shownArgs = new Set(Object.values(call.args).map((v) => JSON.stringify(v)));
  return SHOWN_META[bodyKind(call)]
    .filter(([key]) => shownValue(meta[key]) && !shownArgs.has(JSON.stringify(meta[key])))
    .map(([key, label]) => [t(`chat:turn.card.meta.${label}`), formatValue(key, meta[key])] as Row);
}

export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

const SIZE_KEY = /(bytes|size|memory)$/i;
const DURATION_KEY = /(ms|durationMs|timeoutMs|timeout|duration)$/;
const TIME_KEY = /^(nextRun|nextRunAt|expiresAt|expiry|expires)$/;

export function formatValue(key: string, value: unknown): string {
  if (typeof value === "boolean") return t(value ? "chat:turn.card.yes" : "chat:turn.card.no");
  if (typeof value === "number") {
    if (SIZE_KEY.test(key)) return formatBytes(value);
    if (DURATION_KEY.test(key)) return formatElapsed(value / 1000);
    if (TIME_KEY.test(key)) return new Date(value).toLocaleString();
    return String(value);
  }
  if (typeof value === "string") {
    if (key === "phase") return t(`chat:turn.phase.${value}`, { defaultValue: value });
    return value;
  }
  if (Array.isArray(value)) {
    const simple = value.every((v) => v === null || ["string", "number", "boolean"].includes(typeof v));
    return simple ? value.map(String).join(" · ") : t("chat:turn.count.items", { count: value.length });
  }
  if (value && typeof value === "object") return t("chat:turn.count.fields", { count: Object.keys(value).length });
  return String(value ?? "");
}

export type BodyKind = "shell" | "dir" | "file" | "todos" | "sources" | "url" | "computer" | "text";

export function bodyKind(call: ToolCall): BodyKind {
  switch (call.name) {
    case "run_shell":
    case "run_background":
    case "run_python":
    case "pip_install":
    case "task_output":
    case "task_input":
      return "shell";
    case "list_dir":
      return "dir";
    case "todo_write":
      return "todos";
    case "search_web":
    case "web_search":
      return "sources";
    case "open_url":
      return "url";
    case "computer_use":
      return "computer";
    default:
      return FILE_TOOLS.has(call.name) || call.name === "clipboard" || call.name === "open_path" ? "file" : "text";
  }
}

export interface ClippedText {
  text: string;
  clipped: boolean;
}

export function clipResult(text: string, max = RESULT_DISPLAY_CHARS): ClippedText {
  return text.length > max ? { text: text.slice(0, max), clipped: true } : { text, clipped: false };
}

// The texts of a call that a reader would copy: the shell's output, else its result text.
export function resultText(call: ToolCall): string {
  const m = call.meta ?? {};
  if (typeof m.stdout === "string" || typeof m.stderr === "string") {
    const out = typeof m.stdout === "string" ? m.stdout : "";
    const err = typeof m.stderr === "string" && m.stderr !== "" ? `${out ? "\n" : ""}[stderr]\n${m.stderr}` : "";
    return out + err;
  }
  return call.resultText ?? "";
}

export function isExitNonZero(call: ToolCall): boolean {
  return call.status === "done" && (call.meta?.phase === "exit_nonzero");
}

// The reviewer's verdict of a finished call, as its chip reads.
export function verdictText(call: ToolCall): string | null {
  const g = call.meta?.guardian as { decision?: unknown; outcome?: unknown } | undefined;
  if (!g || typeof g !== "object") return null;
  const d = String(g.decision ?? g.outcome ?? "");
  if (d === "allow" || d === "allowed") return t("chat:turn.card.verdictAllowed");
  if (d === "escalate" || d === "escalated") return t("chat:turn.card.verdictEscalated");
  return t("chat:turn.card.verdictIncomplete");
}
