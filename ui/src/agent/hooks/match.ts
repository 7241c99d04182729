// Which hooks fire for a match value: the matcher (a list of names or a regular expression)
// and, for tool events, the `if` condition on the tool's main argument.
const ALIASES: Record<string, string> = {
  web_search: "search_web",
  scheduler_create: "scheduler",
  scheduler_update: "scheduler",
  scheduler_list: "scheduler",
  scheduler_delete: "scheduler",
  lsp_install: "lsp",
  vek_checkin: "vek_account",
};

export const alias = (name: string): string => ALIASES[name] ?? name;

const NAME_LIST = /^[A-Za-z0-9_\-\s,|]+$/;

export function matcherMatches(matcher: string | undefined, value: string | undefined): boolean {
  if (!matcher || matcher === "*" || value === undefined) return true;
  if (NAME_LIST.test(matcher)) {
    const wanted = alias(value);
    return matcher
      .split(/[,|]/)
      .map((n) => n.trim())
      .filter(Boolean)
      .some((n) => alias(n) === wanted);
  }
  let re: RegExp;
  try {
    re = new RegExp(matcher);
  } catch {
    return false;
  }
  if (re.test(value)) return true;
  return alias(value) === "search_web" && re.test("web_search");
}

const MAIN_ARGUMENT: Record<string, string> = {
  run_shell: "command",
  write_file: "path",
  read_file: "path",
  edit: "path",
  open_url: "url",
  search_web: "query",
  task: "task",
};
const FALLBACK_ARGUMENTS = ["command", "path", "file_path", "url", "query", "name"];

export function mainArgument(tool: string, input: Record<string, unknown> | undefined): string | undefined {
  if (!input) return undefined;
  const own = MAIN_ARGUMENT[alias(tool)];
  for (const key of own ? [own, ...FALLBACK_ARGUMENTS] : FALLBACK_ARGUMENTS) {
    const v = input[key];
    if (typeof v === "string" && v !== "") return v;
  }
  return undefined;
}

// "*" and "**" any run of characters, "?" one, the rest literal; the whole string.
export function globToRegExp(pattern: string): RegExp {
  let out = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === "*") {
      while (pattern[i + 1] === "*") i++;
      out += "[\\s\\S]*";
    } else if (c === "?") out += "[\\s\\S]";
    else out += c.replace(/[.+^${}()|[\]\\]/g, "\\$&");
  }
  return new RegExp(`^${out}$`);
}

// A condition that cannot be parsed matches (it is reported when the file is loaded).
export function conditionMatches(condition: string | undefined, tool: string | undefined, input: Record<string, unknown> | undefined): boolean {
  if (!condition) return true;
  const m = /^\s*([A-Za-z0-9_:\-]+)\s*(?:\(([\s\S]*)\))?\s*$/.exec(condition);
  if (!m) return true;
  if (tool === undefined || alias(m[1]!) !== alias(tool)) return false;
  if (m[2] === undefined) return true;
  const arg = mainArgument(tool, input);
  if (arg === undefined) return false;
  try {
    return globToRegExp(m[2]).test(arg);
  } catch {
    return true;
  }
}
