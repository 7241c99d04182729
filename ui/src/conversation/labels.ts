// The words that name a tool call on its card (a verb and a detail), the label of a group of
// read-only calls, and the progress label of a to-do plan.
import { t } from "../i18n";
import type { ToolCall, ToolSegment } from "./segments";

export interface ToolLabel {
  verb: string;
  detail?: string;
  detailFull?: string;
  titled?: boolean;
}

export const SHELL_DETAIL_CHARS = 80;
export const SHORT_DETAIL_CHARS = 40;
const PATH_TAIL_SEGMENTS = 3;
const MAX_PREFIX_REMOVALS = 8;
const SKILL_FILE = /(^|\/)skills\/([^/]+)\/(SKILL\.md|[^/]+)$/;

type Args = Record<string, unknown>;

function str(args: Args, key: string): string {
  const v = args[key];
  return typeof v === "string" ? v.trim() : "";
}

export function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length <= max ? text : `${chars.slice(0, max).join("")}…`;
}

// Long paths keep their last three segments after "…".
export function shortPath(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length <= PATH_TAIL_SEGMENTS ? path : `…/${parts.slice(-PATH_TAIL_SEGMENTS).join("/")}`;
}

export function fileName(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

const QUOTED = String.raw`(?:"(?:[^"\\]|\\.)*"|'[^']*'|[^\s;&|]+)`;
const LEADING_ASSIGNMENT = new RegExp(String.raw`^[A-Za-z_][A-Za-z0-9_]*=(?:${QUOTED})?(?:\s*(?:&&|;)\s*|\s+)`);
const LEADING_CD = new RegExp(String.raw`^(?:cd|pushd)(?:\s+${QUOTED})?\s*(?:&&|;)\s*`);

// The command a reader cares about: without leading variable assignments and changes of
// directory joined by "&&" or ";" (at most eight removed).
export function commandCore(command: string): string {
  let rest = command.trim();
  for (let i = 0; i < MAX_PREFIX_REMOVALS; i++) {
    const m = LEADING_ASSIGNMENT.exec(rest) ?? LEADING_CD.exec(rest);
    if (!m || m[0].length >= rest.length) break;
    rest = rest.slice(m[0].length).trimStart();
  }
  return rest;
}

function intent(args: Args): string {
  return cut(str(args, "intent") || str(args, "description"), SHORT_DETAIL_CHARS);
}

function phaseOf(call?: ToolCall): string {
  const m = call?.meta;
  const p = m?.phase ?? m?._phase;
  return typeof p === "string" ? p : "";
}

function quoted(query: string): string {
  return `“${query}”`;
}

function skillTitle(path: string): { title: string; reference: boolean } | null {
  const m = SKILL_FILE.exec(path);
  if (!m) return null;
  return { title: m[2]!, reference: m[3] !== "SKILL.md" };
}

// The tool's own title, else its name made readable.
export function toolTitle(name: string): string {
  return t(`chat:turn.title.${name}`, { defaultValue: name.replace(/_/g, " ").replace(/^./, (c) => c.toUpperCase()) });
}

function byAction(prefix: string, action: string, fallback: string): string {
  return t(`chat:turn.${prefix}.${action}`, { defaultValue: fallback });
}

function shellLabel(name: string, args: Args, call?: ToolCall): ToolLabel {
  if (phaseOf(call) === "fix_command") return { verb: t("chat:turn.verb.fixShell"), detail: t("chat:turn.detail.preparingRetry") };
  const command = str(args, "command");
  const core = commandCore(command);
  const verb = intent(args) || t(name === "run_background" ? "chat:turn.verb.runBackground" : "chat:turn.verb.runShell");
  return { verb, detail: cut(core, SHELL_DETAIL_CHARS), detailFull: command };
}

function pythonLabel(args: Args, call?: ToolCall): ToolLabel {
  if (phaseOf(call) === "fix_script") return { verb: t("chat:turn.verb.fixScript"), detail: t("chat:turn.detail.preparingRetry") };
  const verb = intent(args) || t("chat:turn.verb.runPython");
  const path = str(args, "path") || str(args, "script");
  if (path) return { verb, detail: shortPath(path), detailFull: path };
  const first = str(args, "code").split("\n")[0] ?? "";
  return first ? { verb, detail: cut(first, SHORT_DETAIL_CHARS) } : { verb };
}

function fileLabel(verbKey: string, args: Args): ToolLabel {
  const path = str(args, "path") || str(args, "filename") || str(args, "file_path");
  return path ? { verb: t(verbKey), detail: shortPath(path), detailFull: path } : { verb: t(verbKey) };
}

function readFileLabel(args: Args): ToolLabel {
  const path = str(args, "path");
  const skill = skillTitle(path);
  if (skill) return { verb: t(skill.reference ? "chat:turn.verb.consultSkillReference" : "chat:turn.verb.consultSkill"), detail: skill.reference ? `${skill.title} · ${fileName(path)}` : skill.title };
  return fileLabel("chat:turn.verb.readFile", args);
}

function patchLabel(args: Args): ToolLabel {
  const patch = str(args, "patch") || str(args, "input");
  const paths = [...patch.matchAll(/^\*\*\* (?:Update|Add|Delete) File: (.+)$/gm)].map((m) => m[1]!.trim());
  const verb = t("chat:turn.verb.applyPatch");
  if (paths.length === 0) return { verb };
  if (paths.length > 2) return { verb, detail: t("chat:turn.count.files", { count: paths.length }), detailFull: paths.join("\n") };
  return { verb, detail: paths.map(shortPath).join(", ") };
}

// The computer-use actions whose verbs are kept under other names.
const COMPUTER_VERB_KEYS: Readonly<Record<string, string>> = {
  probe: "permissions",
  apps: "list_apps",
  open_app: "activate",
  type_text: "type",
  scroll_into_view: "scroll_to",
};

function computerLabel(args: Args): ToolLabel {
  const action = str(args, "action");
  const fallbackVerb = t("chat:turn.computer_use.other", { action, defaultValue: toolTitle("computer_use") });
  const verb = action ? byAction("computer_use", COMPUTER_VERB_KEYS[action] ?? action, fallbackVerb) : fallbackVerb;
  const apps = Array.isArray(args.apps) ? args.apps.filter((a): a is string => typeof a === "string").join(", ") : "";
  const steps = Array.isArray(args.steps) ? args.steps.length : 0;
  const detail = apps || str(args, "app") || str(args, "ref") || (steps > 0 ? t("chat:turn.count.steps", { count: steps }) : "");
  return detail ? { verb, detail: cut(detail, SHELL_DETAIL_CHARS) } : { verb };
}

// The browser tool's action names and the words its labels are kept under.
const BROWSER_LABEL_KEYS: Readonly<Record<string, string>> = { open: "launch", goto: "navigate", eval: "evaluate" };

function actionLabel(name: string, args: Args): ToolLabel {
  const given = str(args, "action");
  const action = name === "browser_use" ? (BROWSER_LABEL_KEYS[given] ?? given) : given;
  const fallbackVerb = t(`chat:turn.${name}.other`, { action: given, defaultValue: toolTitle(name) });
  const verb = action ? byAction(name, action, fallbackVerb) : fallbackVerb;
  const detail = str(args, "query") || str(args, "title") || str(args, "name") || str(args, "app") || str(args, "ref") || str(args, "id") || str(args, "path");
  const url = str(args, "url");
  if (url) return { verb, detail: hostOf(url), detailFull: url };
  const steps = Array.isArray(args.steps) ? args.steps.length : Array.isArray(args.actions) ? args.actions.length : 0;
  if (!detail && steps > 0) return { verb, detail: t("chat:turn.count.steps", { count: steps }) };
  return detail ? { verb, detail: cut(detail, SHELL_DETAIL_CHARS) } : { verb };
}

// The pseudo-name a call is labelled and drawn by.
export function labelName(name: string, args: Args = {}): string {
  if (name === "scheduler") {
    const action = str(args, "action");
    if (action === "list") return "scheduler_list";
    if (action === "update" || action === "pause" || action === "resume") return "scheduler_update";
    if (action === "delete") return "scheduler_delete";
    return "scheduler_create";
  }
  if (name === "lsp" && str(args, "operation") === "install") return "lsp_install";
  if (name === "vek_account" && str(args, "section") === "checkin") return "vek_checkin";
  return name;
}

export function toolLabel(name: string, args: Args = {}, call?: ToolCall, taskTitles: Record<string, string> = {}): ToolLabel {
  switch (labelName(name, args)) {
    case "search_web":
    case "web_search": {
      const q = str(args, "query");
      return q ? { verb: t("chat:turn.verb.search"), detail: quoted(q) } : { verb: t("chat:turn.verb.search") };
    }
    case "open_url": {
      const url = str(args, "url");
      return { verb: t("chat:turn.verb.readPage"), detail: hostOf(url), detailFull: url };
    }
    case "repo_clone":
      return { verb: t("chat:turn.verb.repoClone"), detail: str(args, "repo") || str(args, "url") };
    case "run_python":
      return pythonLabel(args, call);
    case "pip_install": {
      const pk = Array.isArray(args.packages) ? args.packages.map(String).join(", ") : str(args, "packages");
      return { verb: t(args.auto === true ? "chat:turn.verb.pipAuto" : "chat:turn.verb.pipInstall"), detail: pk };
    }
    case "run_shell":
    case "run_background":
      return shellLabel(name, args, call);
    case "monitor":
      return { verb: t("chat:turn.verb.monitor"), detail: str(args, "description") };
    case "task_output": {
      const id = str(args, "task_id") || str(args, "id");
      return { verb: t(args.wait === true || args.block === true ? "chat:turn.verb.waitTask" : "chat:turn.verb.taskOutput"), detail: taskTitles[id] ?? id };
    }
    case "task_input": {
      const id = str(args, "task_id") || str(args, "id");
      const text = str(args, "text") ? cut(JSON.stringify(args.text), SHORT_DETAIL_CHARS) : "";
      const key = str(args, "key") ? `<${str(args, "key")}>` : "";
      return { verb: t("chat:turn.verb.taskInput"), detail: `${[text, key].filter(Boolean).join(" ")} → ${taskTitles[id] ?? id}` };
    }
    case "kill_task": {
      const id = str(args, "task_id") || str(args, "id");
      return { verb: t("chat:turn.verb.killTask"), detail: taskTitles[id] ?? id };
    }
    case "machine_info":
      return { verb: t("chat:turn.verb.machineInfo") };
    case "process_snapshot":
      return { verb: t("chat:turn.verb.processSnapshot") };
    case "export_pdf":
      return fileLabel("chat:turn.verb.exportPdf", args);
    case "write_file":
      return fileLabel("chat:turn.verb.writeFile", args);
    case "edit":
      return fileLabel("chat:turn.verb.editFile", args);
    case "read_file":
      return readFileLabel(args);
    case "apply_patch":
      return patchLabel(args);
    case "list_dir": {
      const path = str(args, "path");
      return { verb: t("chat:turn.verb.listDir"), detail: path && path !== "." ? shortPath(path) : t("chat:turn.detail.workspaceRoot") };
    }
    case "grep":
      return { verb: t("chat:turn.verb.grep"), detail: str(args, "pattern") };
    case "glob":
      return { verb: t("chat:turn.verb.glob"), detail: str(args, "pattern") };
    case "open_path":
      return fileLabel("chat:turn.verb.open", args);
    case "clipboard":
      return fileLabel("chat:turn.verb.clipboard", args);
    case "todo_write":
      return { verb: t("chat:turn.verb.todo") };
    case "ask_user_question":
      return { verb: t("chat:turn.verb.ask") };
    case "computer_use":
      return computerLabel(args);
    case "browser_use":
    case "session_manage":
    case "workspace_manage":
    case "workspace_board":
    case "notification_manage":
    case "agent_manage":
    case "hook_manage":
      return actionLabel(name, args);
    case "task":
      return { verb: toolTitle("task"), detail: str(args, "description"), titled: true };
    default: {
      const pseudo = labelName(name, args);
      const detail = str(args, "title") || str(args, "name") || str(args, "base_url") || str(args, "server") || str(args, "description") || str(args, "interval") || str(args, "id");
      return detail ? { verb: toolTitle(pseudo), detail: cut(detail, SHELL_DETAIL_CHARS), titled: true } : { verb: toolTitle(pseudo), titled: true };
    }
  }
}

// How one member of a group is named inside the group's label.
export function memberDetail(seg: ToolSegment, taskTitles: Record<string, string> = {}): string {
  const args = seg.call?.args ?? {};
  const path = str(args, "path") || seg.arg || "";
  switch (seg.name) {
    case "grep":
    case "glob":
      return str(args, "pattern") || seg.arg || "";
    case "search_web":
    case "web_search":
      return quoted(str(args, "query") || seg.arg || "");
    case "open_url":
      return hostOf(str(args, "url") || seg.arg || "");
    case "skill":
      return str(args, "name") || str(args, "skill");
    case "lsp":
      return str(args, "query") || fileName(path);
    case "task_output": {
      const id = str(args, "task_id") || str(args, "id");
      return taskTitles[id] ?? id;
    }
    case "list_dir":
      return path === "" || path === "." || path === "/" ? t("chat:turn.detail.rootDirectory") : fileName(path);
    case "read_file":
      return skillTitle(path)?.title ?? fileName(path);
    default:
      return fileName(path) || toolLabel(seg.name, args).detail || "";
  }
}

const GROUP_PHRASES: Record<string, string> = {
  read_file: "chat:turn.group.readFiles",
  list_dir: "chat:turn.group.listDirs",
  grep: "chat:turn.group.grep",
  glob: "chat:turn.group.glob",
  lsp: "chat:turn.group.lsp",
  memory_search: "chat:turn.group.memory",
  search_web: "chat:turn.group.search",
  web_search: "chat:turn.group.search",
  open_url: "chat:turn.group.pages",
  task_output: "chat:turn.group.taskOutput",
};

export interface GroupLabel {
  verb: string;
  detail: string;
}

export function groupLabel(members: readonly ToolSegment[], taskTitles: Record<string, string> = {}): GroupLabel {
  const details = [...new Set(members.map((m) => memberDetail(m, taskTitles)).filter((d) => d !== ""))];
  const detail = details.join(t("chat:turn.listSeparator"));
  const count = members.length;
  const names = new Set(members.map((m) => (m.name === "web_search" ? "search_web" : m.name)));
  if (names.size > 1) return { verb: t("chat:turn.group.mixed", { count }), detail };
  const name = members[0]!.name;
  if (name === "read_file") {
    const paths = members.map((m) => str(m.call?.args ?? {}, "path") || m.arg || "");
    if (paths.every((p) => skillTitle(p) !== null)) return { verb: t("chat:turn.group.skills", { count }), detail };
    if (new Set(paths).size < paths.length) return { verb: t("chat:turn.group.readFileTimes", { count }), detail };
  }
  const phrase = GROUP_PHRASES[name];
  if (phrase) return { verb: t(phrase, { count }), detail };
  return { verb: `${toolLabel(name, members[0]!.call?.args ?? {}).verb} × ${count}`, detail };
}
