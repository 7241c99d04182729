// The answer to a call of a tool this turn does not offer: what it is called here when the
// name is one other agents use, and the list of tools that are available.
export interface UnknownToolFailure {
  message: string;
  meta: { requested: string; available: string[] };
}

const NO_SUBAGENTS = "(this runtime has no subagents; call the tools yourself step by step)";
const NO_PLAN_MODE = "nothing (this runtime has no plan mode; state the plan in your reply and carry on with the tools)";
const EDIT_EACH = "edit (one call per change; send independent edits in the same step)";

// Keys are names lower-cased with everything but letters removed.
export const FOREIGN_TOOL_HINTS: Readonly<Record<string, string>> = {
  glob: "list_dir (list directories level by level) or run_shell (rg --files / find)",
  grep: 'run_shell (rg "pattern" -n)',
  read: "read_file",
  write: "write_file",
  edit: "edit",
  multiedit: EDIT_EACH,
  applypatch: EDIT_EACH,
  patch: EDIT_EACH,
  bash: "run_shell",
  shell: "run_shell",
  terminal: "run_shell",
  ls: "list_dir",
  list: "list_dir",
  listdirectory: "list_dir",
  websearch: "search_web",
  webfetch: "open_url",
  exportpdf: "run_shell (pandoc, or a Python script with fpdf2 / reportlab)",
  clipboard: "run_shell (pbcopy on macOS, clip on Windows, wl-copy / xclip on Linux)",
  enterplanmode: NO_PLAN_MODE,
  exitplanmode: NO_PLAN_MODE,
  task: NO_SUBAGENTS,
};

export function foreignToolHint(name: string): string | undefined {
  const key = name.toLowerCase().replace(/[^a-z]/g, "");
  return Object.prototype.hasOwnProperty.call(FOREIGN_TOOL_HINTS, key) ? FOREIGN_TOOL_HINTS[key] : undefined;
}

export function unknownToolFailure(name: string, available: readonly string[]): UnknownToolFailure {
  const hint = foreignToolHint(name);
  let message = `This runtime has no tool named ${name}.`;
  if (hint) message += ` Use instead: ${hint}.`;
  message += ` Tools available this turn: ${available.join(", ")}.`;
  message += " Do not call tool names that are not on the list.";
  return { message, meta: { requested: name, available: [...available] } };
}
