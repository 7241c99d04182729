// What a tool card offers to open, read from its call record alone: the buttons in its head
// (the terminal a shell call ran in, the page a finished `visualize` drew) and the links in its
// body (the scheduled tasks, the files it read or wrote, the page it fetched, the copy it saved,
// the conversations it referred to). The screen decides how each is opened (card_openers).
import { fileKind, renderedView } from "../util/file_kind";
import { isPlainLine } from "../util/plain_text";
import type { ToolCall } from "./segments";

export const SESSION_REFS_MAX = 30;
// Longer values are not ids or paths a tool produced; they are left out rather than cut.
const ID_MAX_CHARS = 200;
const PATH_MAX_CHARS = 4096;

export type CardButton = { kind: "terminal"; runId: string } | { kind: "visual" };

export type CardLink =
  | { kind: "tasks"; taskId?: string }
  | { kind: "view"; path: string; preview: boolean }
  | { kind: "open"; path: string }
  | { kind: "reveal"; path: string }
  | { kind: "page"; url: string; host: string }
  | { kind: "saved"; path: string }
  | { kind: "conversation"; id: string; title: string };

// Shell calls whose record may name the task or terminal they ran in.
const SHELL_TOOLS = new Set(["run_shell", "run_background", "run_python", "monitor", "task_output", "task_input", "kill_task"]);
// Calls about one file (or image) on disk.
const FILE_TOOLS = new Set(["read_file", "write_file", "edit", "export_pdf", "clipboard", "open_path", "generate_image", "generate_video"]);

function trimmedLine(v: unknown, maxChars: number): string | null {
  const s = typeof v === "string" ? v.trim() : null;
  return isPlainLine(s, maxChars) ? s : null;
}

const idOf = (v: unknown) => trimmedLine(v, ID_MAX_CHARS);
const pathOf = (v: unknown) => trimmedLine(v, PATH_MAX_CHARS);

const first = <T>(...values: Array<T | null>): T | null => values.find((v) => v !== null) ?? null;

// The task or terminal a shell call ran in: its pseudo-terminal, the background task it became,
// the task it started, or the task it read or typed into.
export function terminalRunOf(call: ToolCall): string | null {
  if (!SHELL_TOOLS.has(call.name)) return null;
  const m = call.meta ?? {};
  return first(idOf(m.terminalId), idOf(m.backgroundRunId), idOf(m.taskId), idOf(call.args.task_id), idOf(call.args.taskId));
}

export function cardButtons(call: ToolCall | undefined): CardButton[] {
  if (!call) return [];
  const out: CardButton[] = [];
  const runId = terminalRunOf(call);
  if (runId) out.push({ kind: "terminal", runId });
  if (call.name === "visualize" && call.status === "done") out.push({ kind: "visual" });
  return out;
}

// The files a call is about, the absolute path first when the record has both.
function filesOf(call: ToolCall): string[] {
  const m = call.meta ?? {};
  const one = first(pathOf(m.absPath), pathOf(m.path), pathOf(call.args.path), pathOf(call.args.file_path));
  const more = Array.isArray(m.paths) ? m.paths.map(pathOf).filter((p): p is string => p !== null) : [];
  return [...new Set([...(one ? [one] : []), ...more])];
}

// A file the viewer can show: not one of a binary kind (by its name, or as the tool read it).
function viewable(call: ToolCall, path: string): boolean {
  return fileKind(path) !== "binary" && call.meta?.kind !== "binary";
}

// Images, PDFs and the rendered kinds (HTML, Markdown, SVG, CSV) are previewed; text is viewed.
function previewed(path: string): boolean {
  const kind = fileKind(path);
  return kind === "image" || kind === "pdf" || renderedView(path) !== null;
}

function pageOf(call: ToolCall): CardLink | null {
  const m = call.meta ?? {};
  for (const v of [m.finalUrl, m.url, call.args.url]) {
    if (typeof v !== "string" || !/^https?:\/\//i.test(v.trim())) continue;
    try {
      const url = new URL(v.trim());
      return { kind: "page", url: url.href, host: url.host };
    } catch {
      // The next candidate, if any.
    }
  }
  return null;
}

// Conversation references: ids, or records with an id and a title; each once, at most 30.
function sessionRefsOf(call: ToolCall): CardLink[] {
  const refs = call.meta?.sessionRefs;
  if (!Array.isArray(refs)) return [];
  const out: CardLink[] = [];
  const seen = new Set<string>();
  for (const r of refs) {
    if (out.length >= SESSION_REFS_MAX) break;
    const rec = r && typeof r === "object" ? (r as Record<string, unknown>) : null;
    const id = idOf(rec ? (rec.id ?? rec.sessionId) : r);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    const title = rec && typeof rec.title === "string" && rec.title.trim() ? rec.title.trim() : id;
    out.push({ kind: "conversation", id, title });
  }
  return out;
}

export function cardLinks(call: ToolCall | undefined): CardLink[] {
  if (!call) return [];
  const out: CardLink[] = [];
  if (call.name === "scheduler" || call.name.startsWith("scheduler_")) {
    const m = call.meta ?? {};
    const taskId = first(idOf(m.taskId), idOf(m.id), idOf(call.args.id), idOf(call.args.task_id));
    out.push(taskId ? { kind: "tasks", taskId } : { kind: "tasks" });
  }
  // A file is there to open once the call succeeded.
  if (FILE_TOOLS.has(call.name) && call.status === "done") {
    for (const path of filesOf(call)) {
      if (viewable(call, path)) out.push({ kind: "view", path, preview: previewed(path) });
      out.push({ kind: "open", path }, { kind: "reveal", path });
    }
  }
  if (call.name === "open_url") {
    const page = pageOf(call);
    if (page) out.push(page);
  }
  const saved = pathOf(call.meta?.savedTo);
  if (saved) out.push({ kind: "saved", path: saved });
  out.push(...sessionRefsOf(call));
  return out;
}
