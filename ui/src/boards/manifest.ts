// A workspace board's declaration, board.json: parsing and validation into a normalised
// manifest with a list of problems. Validation never throws: a problem leaves its item out and
// the rest of the board is kept; only a file that is not a JSON object is fatal.
import { commandPlaceholderErrors, paramVariable, usedParameters, type BoardCommand } from "./commands";
import { FORMATS, isValuePath, parseDuration, unknownFormats } from "./values";

export const BOARD_FILE = "board.json";
export const SKILL_FILE = "SKILL.md";
export const BOARD_FILE_MAX_BYTES = 262144;

export const LIMITS = {
  sources: 20,
  actions: 30,
  tiles: 30,
  headerItems: 12,
  params: 8,
  minEveryMs: 10_000,
  sourceTimeoutMs: 20_000,
  sourceTimeoutMaxMs: 60_000,
  minTimeoutMs: 1_000,
  actionTimeoutMs: 600_000,
  actionTimeoutMaxMs: 86_400_000,
  alertCooldownMs: 1_800_000,
  alertCooldownMinMs: 60_000,
  builtinEveryMs: 30_000,
  scheduleMinMs: 60_000,
} as const;

const ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,47}$/;
const PARAM_ID = /^[A-Za-z_][A-Za-z0-9_-]{0,31}$/;
const RESERVED_PARAMS = new Set(["board", "root"]);
const BUILTINS = ["git", "changes"] as const;
const REFRESH = ["background", "visible", "open", "manual"] as const;
const ALERT_ON = ["worse", "bad", "change"] as const;
const ACTION_KINDS = ["task", "service", "open", "prompt"] as const;
const SESSIONS = ["new", "current", "background"] as const;
const CONFIRM = ["auto", "always", "never"] as const;
const CONCURRENCY = ["single", "queue", "parallel"] as const;
const NOTIFY = ["failure", "always", "never"] as const;
const PARAM_TYPES = ["text", "number", "select", "toggle", "secret", "path"] as const;
const VIEWS = ["facts", "status", "list", "table", "chart", "gauge", "log", "markdown", "html"] as const;
const ROW_ACTION_VIEWS = new Set(["status", "list", "table"]);
const SHOW = ["always", "attention"] as const;
const GLANCE_SHOW = ["always", "attention", "never"] as const;
const TOP_LEVEL = new Set(["version", "title", "icon", "description", "data", "actions", "tiles", "header", "glance", "$schema"]);

export type RefreshMode = (typeof REFRESH)[number];
export type ActionKind = (typeof ACTION_KINDS)[number];
export type ParamType = (typeof PARAM_TYPES)[number];
export type TileView = (typeof VIEWS)[number];

export interface Problem {
  level: "error" | "warn";
  where: string;
  message: string;
}

export interface DataSource {
  id: string;
  command?: BoardCommand;
  file?: string;
  builtin?: (typeof BUILTINS)[number];
  refresh: RefreshMode;
  everyMs?: number;
  timeoutMs: number;
  alert?: { on: (typeof ALERT_ON)[number]; cooldownMs: number };
  empty?: string;
}

export interface ActionParam {
  id: string;
  label: string;
  type: ParamType;
  required: boolean;
  options?: string[];
  optionsFrom?: { data: string; path: string };
  default?: string | number | boolean;
  placeholder?: string;
}

export interface ActionSchedule {
  at: string;
  params: Record<string, string>;
  catchUp: boolean;
  notify: (typeof NOTIFY)[number];
}

export interface BoardAction {
  id: string;
  title: string;
  kind: ActionKind;
  icon?: string;
  command?: BoardCommand;
  cwd?: string;
  url?: string;
  prompt?: string;
  session?: (typeof SESSIONS)[number];
  params: ActionParam[];
  confirm: (typeof CONFIRM)[number];
  danger: boolean;
  timeoutMs?: number;
  concurrency: (typeof CONCURRENCY)[number];
  afterRefresh: string[];
  notify: (typeof NOTIFY)[number];
  shortcut?: string;
  schedule?: ActionSchedule;
}

export interface BoardTile {
  id: string;
  view: TileView;
  data: string[];
  span: 1 | 2;
  title?: string;
  subtitle?: string;
  path?: string;
  src?: string;
  rowAction?: { action: string; params: Record<string, string>; label?: string };
  thresholds?: { warn?: number; bad?: number; lowerIsWorse: boolean };
  empty?: string;
}

interface HeaderCommon {
  key: string;
  show: (typeof SHOW)[number];
  priority: number;
  label?: string;
}
export type HeaderItem =
  | (HeaderCommon & { kind: "action"; action: string })
  | (HeaderCommon & {
      kind: "stat";
      stat: string;
      path?: string;
      text: string;
      icon?: string;
      tone?: string;
      warn?: number;
      bad?: number;
      lowerIsWorse: boolean;
      spark: boolean;
      click?: { peek: string } | { tile: string } | { action: string } | { url: string };
    });

export interface Glance {
  show: (typeof GLANCE_SHOW)[number];
  facts?: string;
  actions: string[];
}

export interface BoardManifest {
  version: 1;
  title: string;
  icon?: string;
  description?: string;
  data: Record<string, DataSource>;
  actions: BoardAction[];
  tiles: BoardTile[];
  header: HeaderItem[];
  glance?: Glance;
}

export interface ParsedBoard {
  manifest: BoardManifest;
  problems: Problem[];
  fatal?: string;
}

// What validation may know of the board's folder: its files relative to it ("/" separators).
export interface FolderFacts {
  files?: readonly string[];
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const nonBlank = (v: unknown): v is string => isStr(v) && v.trim() !== "";
const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => isStr(v) && (list as readonly string[]).includes(v);
const quotedList = (list: readonly string[]) => list.join(" / ");

class Checker {
  problems: Problem[] = [];
  error(where: string, message: string): void {
    this.problems.push({ level: "error", where, message });
  }
  warn(where: string, message: string): void {
    this.problems.push({ level: "warn", where, message });
  }
}

function emptyManifest(title: string): BoardManifest {
  return { version: 1, title, data: {}, actions: [], tiles: [], header: [] };
}

function idProblem(kind: string, id: unknown): string {
  return `invalid ${kind} id ${JSON.stringify(id)}: use a letter or digit followed by up to 47 letters, digits, "_" or "-"`;
}

// ---- commands ----

// The command of a source or action: argv or a line, or null with its problems recorded.
function readCommand(c: Checker, where: string, run: unknown, params: readonly string[] | null): BoardCommand | null {
  let command: BoardCommand;
  if (Array.isArray(run)) {
    if (run.length === 0 || !run.every(isStr)) {
      c.error(where, "must be a non-empty array of strings (argv) or a string");
      return null;
    }
    if (run[0]!.trim() === "") {
      c.error(where, "the program (first element) is empty");
      return null;
    }
    command = [...run];
  } else if (nonBlank(run)) {
    command = run;
  } else {
    c.error(where, "must be a non-empty array of strings (argv) or a string");
    return null;
  }
  const errors = commandPlaceholderErrors(command, params);
  for (const e of errors) c.error(where, e);
  return errors.length ? null : command;
}

function relativePath(c: Checker, where: string, value: unknown, what: string): string | null {
  if (!nonBlank(value)) {
    c.error(where, `must be a non-empty ${what}`);
    return null;
  }
  const path = value.trim().replace(/\\/g, "/");
  if (path.startsWith("/") || /^[A-Za-z]:\//.test(path) || path.startsWith("~")) {
    c.error(where, `must be a path relative to the workspace folder`);
    return null;
  }
  if (path.split("/").includes("..")) {
    c.error(where, `must not contain a ".." segment`);
    return null;
  }
  return path.replace(/^(\.\/)+/, "");
}

function duration(c: Checker, where: string, value: unknown, fallbackMs: number, fallbackText: string, minMs: number, maxMs: number | null, maxText?: string): number {
  const ms = parseDuration(value);
  if (ms === null) {
    c.warn(where, `unrecognized duration; using ${fallbackText}`);
    return fallbackMs;
  }
  if (maxMs !== null && ms > maxMs) {
    c.warn(where, `lowered to the maximum of ${maxText}`);
    return maxMs;
  }
  if (ms < minMs) {
    c.warn(where, `raised to the minimum of ${minMs / 1000}s`);
    return minMs;
  }
  return ms;
}

// ---- data sources ----

function readSource(c: Checker, id: string, raw: unknown): DataSource | null {
  const where = `data.${id}`;
  if (!isObj(raw)) {
    c.error(where, `must be an object with "run", "file" or "builtin"`);
    return null;
  }
  const kinds = (["run", "file", "builtin"] as const).filter((k) => raw[k] !== undefined);
  if (kinds.length !== 1) {
    const got = kinds.length ? kinds.map((k) => `"${k}"`).join(", ") : "none";
    c.error(where, `needs exactly one of "run", "file", "builtin" (got ${got})`);
    return null;
  }
  const timeoutMs =
    raw.timeout === undefined
      ? LIMITS.sourceTimeoutMs
      : duration(c, `${where}.timeout`, raw.timeout, LIMITS.sourceTimeoutMs, "20s", LIMITS.minTimeoutMs, LIMITS.sourceTimeoutMaxMs, "60s");
  const empty = isStr(raw.empty) ? { empty: raw.empty } : {};
  if (kinds[0] !== "run") {
    let source: DataSource;
    if (kinds[0] === "file") {
      const file = relativePath(c, `${where}.file`, raw.file, "path relative to the workspace folder");
      if (file === null) return null;
      source = { id, file, refresh: "background", timeoutMs, ...empty };
    } else {
      if (!oneOf(BUILTINS, raw.builtin)) {
        c.error(`${where}.builtin`, `unknown builtin ${JSON.stringify(raw.builtin)}; available: ${BUILTINS.join(", ")}`);
        return null;
      }
      source = { id, builtin: raw.builtin, refresh: "visible", everyMs: LIMITS.builtinEveryMs, timeoutMs, ...empty };
    }
    if (raw.refresh !== undefined || raw.every !== undefined) c.warn(where, `"refresh" and "every" are ignored for file and builtin sources`);
    if (raw.alert !== undefined) readAlert(c, where, raw.alert, source.refresh, source);
    return source;
  }
  const command = readCommand(c, `${where}.run`, raw.run, null);
  if (command === null) return null;
  if (raw.refresh !== undefined && !oneOf(REFRESH, raw.refresh)) {
    c.error(`${where}.refresh`, `must be one of ${quotedList(REFRESH)}`);
    return null;
  }
  const refresh: RefreshMode = oneOf(REFRESH, raw.refresh) ? raw.refresh : raw.every !== undefined ? "visible" : "open";
  const source: DataSource = { id, command, refresh, timeoutMs, ...empty };
  if (refresh === "background" || refresh === "visible") {
    if (raw.every === undefined) {
      c.error(`${where}.every`, `"${refresh}" needs "every", e.g. "60s" or "5m"`);
      return null;
    }
    const every = parseDuration(raw.every);
    if (every === null) {
      c.error(`${where}.every`, `unrecognized duration; "${refresh}" needs "every", e.g. "60s" or "5m"`);
      return null;
    }
    if (every < LIMITS.minEveryMs) c.warn(`${where}.every`, `raised to the minimum of 10s (was ${String(raw.every)})`);
    source.everyMs = Math.max(every, LIMITS.minEveryMs);
  } else if (raw.every !== undefined) {
    c.warn(`${where}.every`, `ignored: "${refresh}" sources do not refresh on a timer`);
  }
  if (raw.alert !== undefined) readAlert(c, where, raw.alert, refresh, source);
  return source;
}

function readAlert(c: Checker, where: string, raw: unknown, refresh: RefreshMode, source: DataSource): void {
  const at = `${where}.alert`;
  if (refresh !== "background") {
    c.warn(at, "ignored: alerts only fire for background sources, because nobody may be looking otherwise");
    return;
  }
  if (!isObj(raw) || !oneOf(ALERT_ON, raw.on)) {
    c.warn(at, `ignored: needs "on", one of ${quotedList(ALERT_ON)}`);
    return;
  }
  const cooldownMs =
    raw.cooldown === undefined
      ? LIMITS.alertCooldownMs
      : duration(c, `${at}.cooldown`, raw.cooldown, LIMITS.alertCooldownMs, "30m", LIMITS.alertCooldownMinMs, null);
  source.alert = { on: raw.on, cooldownMs };
}

// ---- actions ----

function readParam(c: Checker, where: string, raw: unknown, sources: Record<string, DataSource>, seen: Set<string>): ActionParam | null {
  if (!isObj(raw)) {
    c.error(where, "must be an object");
    return null;
  }
  const id = raw.id;
  if (!isStr(id) || !PARAM_ID.test(id) || RESERVED_PARAMS.has(id)) {
    c.error(`${where}.id`, `invalid parameter id ${JSON.stringify(id)}: use a letter or "_" followed by up to 31 letters, digits, "_" or "-", and not "board" or "root"`);
    return null;
  }
  if (seen.has(id)) {
    c.error(`${where}.id`, `duplicate parameter "${id}"`);
    return null;
  }
  if (raw.type !== undefined && !oneOf(PARAM_TYPES, raw.type)) {
    c.error(`${where}.type`, `must be one of ${quotedList(PARAM_TYPES)}`);
    return null;
  }
  const type: ParamType = oneOf(PARAM_TYPES, raw.type) ? raw.type : "text";
  const param: ActionParam = { id, label: nonBlank(raw.label) ? raw.label : id, type, required: raw.required !== false };
  if (type === "select") {
    const options = raw.options;
    const fixed = Array.isArray(options) && options.length > 0 && options.every((o) => isStr(o) || (typeof o === "number" && Number.isFinite(o)));
    const from = isObj(options) && isStr(options.data) && sources[options.data] !== undefined && isStr(options.path) && isValuePath(options.path);
    if (fixed) param.options = (options as Array<string | number>).map(String);
    else if (from) param.optionsFrom = { data: (options as Obj).data as string, path: (options as Obj).path as string };
    else {
      c.error(`${where}.options`, `select needs "options": a list of strings, or {"data": <source>, "path": "items[].name"}`);
      return null;
    }
  }
  if (raw.default !== undefined) {
    if (type === "secret") c.warn(`${where}.default`, "ignored: secrets never have a default in board.json");
    else if (isStr(raw.default) || typeof raw.default === "boolean" || (typeof raw.default === "number" && Number.isFinite(raw.default))) param.default = raw.default;
    else c.warn(`${where}.default`, "ignored: must be a string, number or boolean");
  }
  if (isStr(raw.placeholder)) param.placeholder = raw.placeholder;
  return param;
}

function readParams(c: Checker, where: string, raw: unknown, sources: Record<string, DataSource>): ActionParam[] {
  if (raw === undefined) return [];
  if (!Array.isArray(raw)) {
    c.error(where, "must be an array");
    return [];
  }
  let list = raw;
  if (list.length > LIMITS.params) {
    c.warn(where, `only the first ${LIMITS.params} parameters are used`);
    list = list.slice(0, LIMITS.params);
  }
  const seen = new Set<string>();
  const out: ActionParam[] = [];
  list.forEach((p, i) => {
    const param = readParam(c, `${where}.${i}`, p, sources, seen);
    if (param) {
      seen.add(param.id);
      out.push(param);
    }
  });
  return out;
}

const isWebLink = (v: string) => /^https?:\/\/\S+$/i.test(v.trim());

const CLOCK_TIME = "([01]?\\d|2[0-3]):[0-5]\\d";
const WEEKDAY = "(mon|tue|wed|thu|fri|sat|sun)";
const DAY_SPEC = `${WEEKDAY}(-${WEEKDAY})?`;
const CLOCK_FORMS = [
  new RegExp(`^daily@${CLOCK_TIME}(,${CLOCK_TIME})*$`),
  new RegExp(`^weekly@${DAY_SPEC}(,${DAY_SPEC})* ${CLOCK_TIME}(,${CLOCK_TIME})*$`),
  new RegExp(`^monthly@([1-9]|[12]\\d|3[01])(-([1-9]|[12]\\d|3[01]))?(,([1-9]|[12]\\d|3[01])(-([1-9]|[12]\\d|3[01]))?)* ${CLOCK_TIME}(,${CLOCK_TIME})*$`),
];

export function isClockSchedule(at: string): boolean {
  const text = at.trim().toLowerCase().replace(/\s+/g, " ");
  return CLOCK_FORMS.some((re) => re.test(text));
}

function readSchedule(c: Checker, where: string, raw: unknown, params: readonly ActionParam[]): ActionSchedule | undefined {
  if (!isObj(raw) || !nonBlank(raw.at)) {
    c.error(`${where}.at`, `needs "at": "every <duration>" or a clock form such as "daily@08:00"`);
    return undefined;
  }
  const at = raw.at.trim();
  const every = /^every\s+(.+)$/i.exec(at);
  if (every) {
    const ms = parseDuration(every[1]!);
    if (ms === null) {
      c.error(`${where}.at`, `Unrecognized interval in "${at}"; use e.g. "every 6h".`);
      return undefined;
    }
    if (ms < LIMITS.scheduleMinMs) {
      c.error(`${where}.at`, `A scheduled action runs at most once a minute (got "${at}")`);
      return undefined;
    }
  } else if (!isClockSchedule(at)) {
    c.error(`${where}.at`, `Unrecognized schedule "${at}"; use "every <duration>" or a clock form: "daily@08:00", "weekly@mon 09:00", "monthly@1 08:00".`);
    return undefined;
  }
  const given = isObj(raw.params) ? raw.params : {};
  const values: Record<string, string> = {};
  for (const p of params) {
    const v = given[p.id] !== undefined ? given[p.id] : p.default;
    if (p.type === "secret" && (given[p.id] !== undefined || p.required)) {
      c.warn(where, `ignored: parameter "${p.id}" is a secret and cannot be stored in a schedule`);
      return undefined;
    }
    const text = v === undefined || v === null ? "" : String(v);
    if (text === "") {
      if (p.required) {
        c.warn(where, `ignored: parameter "${p.id}" needs a value`);
        return undefined;
      }
      continue;
    }
    if (p.options && !p.options.includes(text)) {
      c.warn(where, `ignored: "${text}" is not one of the options of parameter "${p.id}"`);
      return undefined;
    }
    values[p.id] = text;
  }
  return {
    at,
    params: values,
    catchUp: raw.catchUp === true,
    notify: oneOf(NOTIFY, raw.notify) ? raw.notify : "failure",
  };
}

function pick<T extends string>(c: Checker, where: string, list: readonly T[], value: unknown, fallback: T): T {
  if (value === undefined) return fallback;
  if (oneOf(list, value)) return value;
  c.warn(where, `must be one of ${quotedList(list)}; using "${fallback}"`);
  return fallback;
}

function readAction(c: Checker, where: string, raw: unknown, sources: Record<string, DataSource>, seen: Set<string>): BoardAction | null {
  if (!isObj(raw)) {
    c.error(where, "must be an object");
    return null;
  }
  const id = raw.id;
  if (!isStr(id) || !ID.test(id)) {
    c.error(`${where}.id`, idProblem("action", id));
    return null;
  }
  if (seen.has(id)) {
    c.error(`${where}.id`, `duplicate action "${id}"`);
    return null;
  }
  if (!nonBlank(raw.title)) {
    c.error(`${where}.title`, "needs a button label in the user's language");
    return null;
  }
  if (raw.kind !== undefined && !oneOf(ACTION_KINDS, raw.kind)) {
    c.error(`${where}.kind`, `must be one of ${quotedList(ACTION_KINDS)}`);
    return null;
  }
  const kind: ActionKind = oneOf(ACTION_KINDS, raw.kind)
    ? raw.kind
    : raw.prompt !== undefined
      ? "prompt"
      : raw.url !== undefined && raw.run === undefined
        ? "open"
        : "task";
  const params = readParams(c, `${where}.params`, raw.params, sources);
  const danger = raw.danger === true;
  let confirm = pick(c, `${where}.confirm`, CONFIRM, raw.confirm, "auto");
  if (danger && confirm === "never") {
    c.warn(`${where}.confirm`, `"never" is ignored for danger actions`);
    confirm = "always";
  }
  const action: BoardAction = {
    id,
    title: raw.title,
    kind,
    params,
    confirm,
    danger,
    concurrency: pick(c, `${where}.concurrency`, CONCURRENCY, raw.concurrency, "single"),
    afterRefresh: [],
    notify: pick(c, `${where}.notify`, NOTIFY, raw.notify, "failure"),
  };
  if (isStr(raw.icon)) action.icon = raw.icon;
  if (kind === "task" || kind === "service") {
    if (raw.run === undefined) {
      c.error(`${where}.run`, `"${kind}" actions need "run"`);
      return null;
    }
    const command = readCommand(c, `${where}.run`, raw.run, params.map((p) => p.id));
    if (command === null) return null;
    action.command = command;
    if (Array.isArray(command)) {
      const used = usedParameters(command);
      params.forEach((p, i) => {
        if (!used.has(p.id)) c.warn(`${where}.params.${i}`, `not used in "run"; the script can still read it from ${paramVariable(p.id)}`);
      });
    }
  }
  if (raw.cwd !== undefined) {
    if (nonBlank(raw.cwd)) action.cwd = raw.cwd.trim();
    else c.warn(`${where}.cwd`, "ignored: must be a workspace folder or a path under it");
  }
  if (kind === "open") {
    if (!nonBlank(raw.url)) {
      c.error(`${where}.url`, `"open" actions need "url": an http(s) link or a path relative to the workspace folder`);
      return null;
    }
    if (isWebLink(raw.url)) action.url = raw.url.trim();
    else {
      const path = relativePath(c, `${where}.url`, raw.url, "http(s) link or path relative to the workspace folder");
      if (path === null) return null;
      action.url = path;
    }
  } else if (kind === "service" && raw.url !== undefined) {
    if (nonBlank(raw.url) && isWebLink(raw.url)) action.url = raw.url.trim();
    else c.warn(`${where}.url`, "ignored: must be an http(s) link to the running service");
  }
  if (kind === "prompt") {
    if (!nonBlank(raw.prompt)) {
      c.error(`${where}.prompt`, `"prompt" actions need the text to send to the agent`);
      return null;
    }
    action.prompt = raw.prompt;
    action.session = pick(c, `${where}.session`, SESSIONS, raw.session, "new");
  }
  if (kind !== "service") {
    action.timeoutMs =
      raw.timeout === undefined
        ? LIMITS.actionTimeoutMs
        : duration(c, `${where}.timeout`, raw.timeout, LIMITS.actionTimeoutMs, "10m", LIMITS.minTimeoutMs, LIMITS.actionTimeoutMaxMs, "24h");
  }
  if (raw.after !== undefined) {
    const refresh = isObj(raw.after) && Array.isArray(raw.after.refresh) ? raw.after.refresh : null;
    if (refresh === null) c.warn(`${where}.after`, `ignored: must be an object with "refresh", a list of data source ids`);
    else
      for (const s of refresh) {
        if (isStr(s) && sources[s]) action.afterRefresh.push(s);
        else c.warn(`${where}.after.refresh`, `unknown data source ${JSON.stringify(s)}`);
      }
  }
  if (nonBlank(raw.shortcut)) action.shortcut = raw.shortcut.trim().toLowerCase();
  if (raw.schedule !== undefined) {
    if (kind !== "task") c.warn(`${where}.schedule`, `ignored: only "task" actions can be scheduled`);
    else {
      const schedule = readSchedule(c, `${where}.schedule`, raw.schedule, params);
      if (schedule) action.schedule = schedule;
    }
  }
  return action;
}

// ---- tiles ----

function readTile(c: Checker, where: string, raw: unknown, position: number, b: { sources: Record<string, DataSource>; actions: BoardAction[]; files?: readonly string[] }, seen: Set<string>): BoardTile | null {
  if (!isObj(raw)) {
    c.error(where, "must be an object");
    return null;
  }
  const id = raw.id === undefined ? `tile${position}` : raw.id;
  if (!isStr(id) || !ID.test(id)) {
    c.error(`${where}.id`, idProblem("tile", id));
    return null;
  }
  if (seen.has(id)) {
    c.error(`${where}.id`, `duplicate tile "${id}"`);
    return null;
  }
  if (!oneOf(VIEWS, raw.view)) {
    c.error(`${where}.view`, `must be one of ${quotedList(VIEWS)}`);
    return null;
  }
  const view = raw.view;
  const ids = raw.data === undefined ? [] : Array.isArray(raw.data) ? raw.data : [raw.data];
  const data: string[] = [];
  for (const s of ids) {
    if (!isStr(s) || !b.sources[s]) {
      c.error(`${where}.data`, `unknown data source ${JSON.stringify(s)}`);
      return null;
    }
    data.push(s);
  }
  if (view !== "html" && data.length !== 1) {
    c.error(`${where}.data`, `"${view}" tiles show exactly one data source`);
    return null;
  }
  const tile: BoardTile = { id, view, data, span: raw.span === 1 ? 1 : 2 };
  if (isStr(raw.title)) tile.title = raw.title;
  if (isStr(raw.subtitle)) tile.subtitle = raw.subtitle;
  if (isStr(raw.empty)) tile.empty = raw.empty;
  if (raw.path !== undefined) {
    if (isStr(raw.path) && isValuePath(raw.path)) tile.path = raw.path;
    else c.warn(`${where}.path`, "not a value path; the whole value is used");
  }
  if (view === "html") {
    if (raw.src === undefined) {
      c.error(`${where}.src`, `"html" tiles need "src", a file inside the board folder, e.g. "tiles/map.html"`);
      return null;
    }
    const src = relativePath(c, `${where}.src`, raw.src, "file inside the board folder, e.g. \"tiles/map.html\"");
    if (src === null) return null;
    if (b.files && !b.files.includes(src)) {
      c.error(`${where}.src`, `file not found: ${src}`);
      return null;
    }
    tile.src = src;
  }
  if (raw.rowAction !== undefined) readRowAction(c, `${where}.rowAction`, raw.rowAction, view, tile, b.actions);
  if (raw.thresholds !== undefined) {
    const t = raw.thresholds;
    if (view !== "gauge" || !isObj(t)) c.warn(`${where}.thresholds`, `ignored: thresholds are an object with "warn" and "bad" for gauges`);
    else
      tile.thresholds = {
        ...(typeof t.warn === "number" ? { warn: t.warn } : {}),
        ...(typeof t.bad === "number" ? { bad: t.bad } : {}),
        lowerIsWorse: t.lowerIsWorse === true,
      };
  }
  return tile;
}

function readRowAction(c: Checker, where: string, raw: unknown, view: TileView, tile: BoardTile, actions: readonly BoardAction[]): void {
  if (!ROW_ACTION_VIEWS.has(view)) {
    c.warn(where, `ignored: row actions are for "status", "list" and "table" tiles`);
    return;
  }
  const target = isObj(raw) && isStr(raw.action) ? actions.find((a) => a.id === raw.action) : undefined;
  if (!isObj(raw) || !target) {
    c.warn(where, `ignored: "action" must name an action of this board`);
    return;
  }
  const params: Record<string, string> = {};
  if (isObj(raw.params)) for (const [k, v] of Object.entries(raw.params)) if (isStr(v) || typeof v === "number") params[k] = String(v);
  for (const p of target.params) {
    if (p.required && params[p.id] === undefined && p.default === undefined) c.warn(where, `parameter "${p.id}" has no row value or default; the row button will ask for it`);
  }
  tile.rowAction = { action: target.id, params, ...(isStr(raw.label) ? { label: raw.label } : {}) };
}

// ---- header and glance ----

function readHeader(c: Checker, raw: unknown, b: { sources: Record<string, DataSource>; actions: BoardAction[]; tiles: BoardTile[] }): HeaderItem[] {
  if (raw === undefined) return [];
  if (!Array.isArray(raw)) {
    c.warn("header", "ignored: must be an array");
    return [];
  }
  let list = raw;
  if (list.length > LIMITS.headerItems) {
    c.warn("header", `only the first ${LIMITS.headerItems} items are used`);
    list = list.slice(0, LIMITS.headerItems);
  }
  const out: HeaderItem[] = [];
  const keys = new Set<string>();
  list.forEach((item, i) => {
    const where = `header.${i}`;
    if (!isObj(item)) {
      c.warn(where, "ignored: must be an object");
      return;
    }
    const common = {
      show: pick(c, `${where}.show`, SHOW, item.show, "always"),
      priority: typeof item.priority === "number" && Number.isFinite(item.priority) ? item.priority : 0,
      ...(isStr(item.label) ? { label: item.label } : {}),
    };
    if (item.stat === undefined && item.action !== undefined) {
      if (!isStr(item.action) || !b.actions.some((a) => a.id === item.action)) {
        c.warn(`${where}.action`, `ignored: unknown action ${JSON.stringify(item.action)}`);
        return;
      }
      const key = `a:${item.action}`;
      if (keys.has(key)) {
        c.warn(where, `ignored: action "${item.action}" already has a widget`);
        return;
      }
      keys.add(key);
      out.push({ key, kind: "action", action: item.action, ...common });
      return;
    }
    if (!isStr(item.stat) || !b.sources[item.stat]) {
      c.warn(`${where}.stat`, `ignored: unknown data source ${JSON.stringify(item.stat)}`);
      return;
    }
    const source = b.sources[item.stat]!;
    const text = isStr(item.text) ? item.text : "{value}";
    for (const f of unknownFormats(text)) c.warn(`${where}.text`, `unknown format "${f}"; available: ${FORMATS.join(", ")}`);
    if (source.command && source.refresh !== "background") {
      c.warn(`${where}.stat`, `source "${source.id}" refreshes only ${source.refresh === "visible" ? "while the board is visible" : "when opened or by hand"}; use a "background" source to keep this number current`);
    }
    const stat: HeaderItem = {
      key: `s:${i}:${item.stat}`,
      kind: "stat",
      stat: item.stat,
      text,
      lowerIsWorse: item.lowerIsWorse === true,
      spark: item.spark === true,
      ...common,
    };
    if (item.path !== undefined) {
      if (isStr(item.path) && isValuePath(item.path)) stat.path = item.path;
      else c.warn(`${where}.path`, "not a value path; the whole value is used");
    }
    if (isStr(item.icon)) stat.icon = item.icon;
    if (isStr(item.tone)) stat.tone = item.tone;
    if (typeof item.warn === "number") stat.warn = item.warn;
    if (typeof item.bad === "number") stat.bad = item.bad;
    if (item.click !== undefined) {
      const click = readClick(item.click, b);
      if (click) stat.click = click;
      else c.warn(`${where}.click`, `ignored: needs exactly one of "peek" or "tile" (a tile id), "action" (an action id) or "url" (an http(s) link)`);
    }
    out.push(stat);
  });
  return out;
}

function readClick(raw: unknown, b: { actions: BoardAction[]; tiles: BoardTile[] }) {
  if (!isObj(raw)) return null;
  const keys = (["peek", "tile", "action", "url"] as const).filter((k) => raw[k] !== undefined);
  if (keys.length !== 1) return null;
  const k = keys[0]!;
  const v = raw[k];
  if (!isStr(v)) return null;
  if ((k === "peek" || k === "tile") && b.tiles.some((t) => t.id === v)) return k === "peek" ? { peek: v } : { tile: v };
  if (k === "action" && b.actions.some((a) => a.id === v)) return { action: v };
  if (k === "url" && isWebLink(v)) return { url: v.trim() };
  return null;
}

function readGlance(c: Checker, raw: unknown, b: { sources: Record<string, DataSource>; actions: BoardAction[]; tiles: BoardTile[] }): Glance | undefined {
  if (raw === undefined) return undefined;
  if (!isObj(raw)) {
    c.warn("glance", "ignored: must be an object");
    return undefined;
  }
  const glance: Glance = { show: pick(c, "glance.show", GLANCE_SHOW, raw.show, "never"), actions: [] };
  if (raw.facts !== undefined) {
    const tile = b.tiles.find((t) => t.id === raw.facts && t.view === "facts");
    if (!tile) c.warn("glance.facts", `ignored: must be the id of a "facts" tile`);
    else {
      glance.facts = tile.id;
      const source = b.sources[tile.data[0]!];
      if (glance.show !== "never" && source && source.refresh !== "background") {
        c.warn("glance.facts", `source "${source.id}" is not a background source; the glance card's numbers may not be current`);
      }
    }
  }
  if (Array.isArray(raw.actions)) {
    for (const a of raw.actions) {
      if (isStr(a) && b.actions.some((x) => x.id === a)) glance.actions.push(a);
      else c.warn("glance.actions", `unknown action ${JSON.stringify(a)}`);
    }
  }
  return glance;
}

// ---- the whole file ----

function limited(c: Checker, where: string, list: unknown[], max: number, what: string): unknown[] {
  if (list.length <= max) return list;
  c.warn(where, `only the first ${max} ${what} are used`);
  return list.slice(0, max);
}

export function parseBoardManifest(text: string, folderId: string, folder: FolderFacts = {}): ParsedBoard {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch (err) {
    const fatal = `board.json is not valid JSON: ${err instanceof Error ? err.message : String(err)}`;
    return { manifest: emptyManifest(folderId), problems: [{ level: "error", where: BOARD_FILE, message: fatal }], fatal };
  }
  if (!isObj(doc)) {
    const fatal = "board.json must be a JSON object";
    return { manifest: emptyManifest(folderId), problems: [{ level: "error", where: BOARD_FILE, message: fatal }], fatal };
  }
  const c = new Checker();
  for (const key of Object.keys(doc)) if (!TOP_LEVEL.has(key)) c.warn(key, "unknown field, ignored");
  if (doc.version !== undefined && doc.version !== 1) c.warn("version", `unknown version ${JSON.stringify(doc.version)}; reading it as 1`);
  let title = folderId;
  if (nonBlank(doc.title)) title = doc.title;
  else c.warn("title", `missing; using "${folderId}"`);
  const manifest = emptyManifest(title);
  if (isStr(doc.icon)) manifest.icon = doc.icon;
  if (isStr(doc.description)) manifest.description = doc.description;

  if (doc.data !== undefined) {
    if (!isObj(doc.data)) c.error("data", "must be an object keyed by source id");
    else {
      const ids = limited(c, "data", Object.keys(doc.data), LIMITS.sources, "sources") as string[];
      for (const id of ids) {
        if (!ID.test(id)) {
          c.error(`data.${id}`, idProblem("source", id));
          continue;
        }
        const source = readSource(c, id, doc.data[id]);
        if (source) manifest.data[id] = source;
      }
    }
  }
  if (doc.actions !== undefined) {
    if (!Array.isArray(doc.actions)) c.error("actions", "must be an array");
    else {
      const seen = new Set<string>();
      limited(c, "actions", doc.actions, LIMITS.actions, "actions").forEach((raw, i) => {
        const action = readAction(c, `actions.${i}`, raw, manifest.data, seen);
        if (action) {
          seen.add(action.id);
          manifest.actions.push(action);
        }
      });
    }
  }
  if (doc.tiles !== undefined) {
    if (!Array.isArray(doc.tiles)) c.error("tiles", "must be an array");
    else {
      const seen = new Set<string>();
      const context = { sources: manifest.data, actions: manifest.actions, files: folder.files };
      limited(c, "tiles", doc.tiles, LIMITS.tiles, "tiles").forEach((raw, i) => {
        const tile = readTile(c, `tiles.${i}`, raw, i + 1, context, seen);
        if (tile) {
          seen.add(tile.id);
          manifest.tiles.push(tile);
        }
      });
    }
  }
  const context = { sources: manifest.data, actions: manifest.actions, tiles: manifest.tiles };
  manifest.header = readHeader(c, doc.header, context);
  const glance = readGlance(c, doc.glance, context);
  if (glance) manifest.glance = glance;
  if (manifest.tiles.length === 0 && manifest.actions.length === 0) c.warn(BOARD_FILE, "the board has no tiles and no actions; nothing will show");
  if (folder.files && !folder.files.includes(SKILL_FILE)) {
    c.warn(SKILL_FILE, "missing: write a SKILL.md next to board.json so agents know what the board is for and how to use its actions");
  }
  return { manifest, problems: c.problems };
}
