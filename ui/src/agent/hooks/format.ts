// The hooks file: events, entries, parsing with warnings (a bad entry is skipped, the rest
// kept) and the serialisation written back.
export const HOOK_EVENTS = [
  "SessionStart",
  "SessionEnd",
  "UserPromptSubmit",
  "ToolSelection",
  "PreModelRequest",
  "PostModelResponse",
  "PreToolUse",
  "PostToolUse",
  "PostToolUseFailure",
  "PostToolBatch",
  "PermissionRequest",
  "SubagentStart",
  "SubagentStop",
  "Stop",
  "StopFailure",
  "PreCompact",
  "PostCompact",
  "BackgroundTaskEnd",
  "WorkspaceSwitched",
  "ConfigChange",
] as const;
export type HookEventName = (typeof HOOK_EVENTS)[number];

export const BUILTIN_ACTIONS = ["notify", "append_log", "deny", "ask", "inject_context"] as const;
export type BuiltinAction = (typeof BUILTIN_ACTIONS)[number];
export type HookType = "command" | "builtin" | "prompt";
export type HookSource = "user" | "project";

export const COMMAND_TIMEOUT_S = 600;
export const PROMPT_TIMEOUT_S = 30;
export const DEFAULT_LOOP_LIMIT = 5;

export interface HookEntry {
  id: string;
  name?: string;
  enabled: boolean;
  type: HookType;
  matcher?: string;
  if?: string;
  command?: string;
  command_windows?: string;
  action?: BuiltinAction;
  params?: Record<string, unknown>;
  prompt?: string;
  model?: string;
  timeout?: number;
  fail_closed?: boolean;
  loop_limit?: number | null;
  async?: boolean;
  once?: boolean;
  status_message?: string;
}

export interface LoadedHook extends HookEntry {
  event: HookEventName;
  source: HookSource;
  sourcePath: string;
  workspaceRoot?: string;
}

export type HooksByEvent = Partial<Record<HookEventName, HookEntry[]>>;

export interface ParsedHooksFile {
  hooks: HooksByEvent;
  warnings: string[];
}

const isEvent = (name: string): name is HookEventName => (HOOK_EVENTS as readonly string[]).includes(name);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export function hookTimeoutSeconds(hook: Pick<HookEntry, "timeout" | "type">): number {
  if (typeof hook.timeout === "number" && hook.timeout > 0) return hook.timeout;
  return hook.type === "prompt" ? PROMPT_TIMEOUT_S : COMMAND_TIMEOUT_S;
}

// A regular-expression matcher that does not compile: the problem, else null.
export function matcherProblem(matcher: string | undefined): string | null {
  if (!matcher || matcher === "*" || /^[A-Za-z0-9_\-\s,|]+$/.test(matcher)) return null;
  try {
    new RegExp(matcher);
    return null;
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
}

// "tool" or "tool(pattern)"; the problem, else null.
export function conditionProblem(condition: string | undefined): string | null {
  if (!condition) return null;
  return /^\s*[A-Za-z0-9_:\-]+\s*(\((.*)\))?\s*$/s.test(condition) ? null : "expected tool or tool(pattern)";
}

function parseEntry(raw: Record<string, unknown>, event: HookEventName, index: number, warnings: string[]): HookEntry | null {
  const label = `${event}[${index}]`;
  const type = raw.type === undefined || raw.type === "" ? "command" : raw.type;
  if (type !== "command" && type !== "builtin" && type !== "prompt") {
    warnings.push(`${label} has unsupported type=${String(type)} (command/builtin/prompt); skipped`);
    return null;
  }
  const entry: HookEntry = { id: text(raw.id) ?? `${event.toLowerCase()}-${index + 1}`, enabled: raw.enabled !== false, type };
  if (text(raw.name)) entry.name = text(raw.name);
  if (text(raw.matcher)) entry.matcher = text(raw.matcher);
  if (text(raw.if)) entry.if = text(raw.if);
  if (text(raw.command)) entry.command = text(raw.command);
  if (text(raw.command_windows)) entry.command_windows = text(raw.command_windows);
  if (typeof raw.action === "string" && (BUILTIN_ACTIONS as readonly string[]).includes(raw.action)) entry.action = raw.action as BuiltinAction;
  if (isObject(raw.params)) entry.params = raw.params;
  if (text(raw.prompt)) entry.prompt = text(raw.prompt);
  if (text(raw.model)) entry.model = text(raw.model);
  if (typeof raw.timeout === "number" && raw.timeout > 0) entry.timeout = raw.timeout;
  if (raw.fail_closed === true) entry.fail_closed = true;
  if (raw.loop_limit === null || (typeof raw.loop_limit === "number" && raw.loop_limit >= 0)) entry.loop_limit = raw.loop_limit as number | null;
  if (raw.async === true) entry.async = true;
  if (raw.once === true) entry.once = true;
  if (text(raw.status_message)) entry.status_message = text(raw.status_message);
  if (type === "command" && !entry.command && !entry.command_windows) {
    warnings.push(`${label} is a command hook but has neither command nor command_windows; skipped`);
    return null;
  }
  if (type === "builtin" && !entry.action) {
    warnings.push(`${label} is a builtin hook but its action is missing or unrecognized; skipped`);
    return null;
  }
  if (type === "prompt" && !entry.prompt) {
    warnings.push(`${label} is a prompt hook but has no prompt (judgment instruction); skipped`);
    return null;
  }
  const badMatcher = matcherProblem(entry.matcher);
  if (badMatcher) warnings.push(`The matcher of ${label} is not a valid regular expression (${badMatcher}); this hook will never match`);
  const badCondition = conditionProblem(entry.if);
  if (badCondition) warnings.push(`The if condition of ${label} can't be parsed (${badCondition}); the condition will be ignored (fail-open)`);
  return entry;
}

export function parseHooksFile(content: string): ParsedHooksFile {
  const warnings: string[] = [];
  const hooks: HooksByEvent = {};
  let doc: unknown;
  try {
    doc = JSON.parse(content);
  } catch (err) {
    warnings.push(`hooks.json is not valid JSON: ${err instanceof Error ? err.message : String(err)}`);
    return { hooks, warnings };
  }
  if (!isObject(doc)) {
    warnings.push("The top level of hooks.json must be an object");
    return { hooks, warnings };
  }
  if (doc.hooks === undefined) return { hooks, warnings };
  if (!isObject(doc.hooks)) {
    warnings.push("`hooks` must be an object mapping event name → array");
    return { hooks, warnings };
  }
  for (const [event, list] of Object.entries(doc.hooks)) {
    if (!isEvent(event)) {
      warnings.push(`Unknown event ${event}; the whole group was skipped (see the docs for supported events)`);
      continue;
    }
    if (!Array.isArray(list)) {
      warnings.push(`The value of ${event} must be an array; skipped`);
      continue;
    }
    const entries: HookEntry[] = [];
    list.forEach((raw, index) => {
      if (!isObject(raw)) {
        warnings.push(`${event}[${index}] is not an object; skipped`);
        return;
      }
      const entry = parseEntry(raw, event, index, warnings);
      if (entry) entries.push(entry);
    });
    if (entries.length > 0) hooks[event] = entries;
  }
  return { hooks, warnings };
}

const KEY_ORDER: (keyof HookEntry)[] = [
  "id", "name", "enabled", "type", "matcher", "if", "command", "command_windows", "action", "params", "prompt", "model",
  "timeout", "fail_closed", "loop_limit", "async", "once", "status_message",
];

function serializeEntry(entry: HookEntry): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of KEY_ORDER) {
    const value = entry[key];
    if (key === "enabled") {
      if (value === false) out.enabled = false;
    } else if (key === "fail_closed" || key === "async" || key === "once") {
      if (value === true) out[key] = true;
    } else if (key === "loop_limit") {
      if (value !== undefined) out.loop_limit = value;
    } else if (value !== undefined && value !== "") {
      out[key] = value;
    }
  }
  return out;
}

export function serializeHooksFile(hooks: HooksByEvent): string {
  const out: Record<string, unknown[]> = {};
  for (const event of HOOK_EVENTS) {
    const list = hooks[event];
    if (list && list.length > 0) out[event] = list.map(serializeEntry);
  }
  return `${JSON.stringify({ version: 1, hooks: out }, null, 2)}\n`;
}
