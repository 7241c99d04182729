// The project rules text: rule files found in the workspace roots, filtered by their front
// matter, cut at a length limit, and framed so the model knows where they come from.

export const RULE_TEXT_MAX_CHARS = 1_000_000;

export interface RuleFile {
  // The path shown to the model (prefixed with the root name in a multi-root workspace).
  path: string;
  text: string;
  // True for files of the rule folders (".vek-agent/rules", ".cursor/rules"), which may
  // carry front matter.
  fromRuleFolder?: boolean;
}

export interface RuleEntry {
  path: string;
  text: string;
  truncated: boolean;
}

export interface RulesResult {
  entries: RuleEntry[];
  skipped: number;
}

const FRONT_MATTER = /^---\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;

function frontMatterValue(block: string, key: string): string | null {
  for (const line of block.split(/\r?\n/)) {
    const m = /^\s*([A-Za-z_][\w-]*)\s*:\s*(.*)$/.exec(line);
    if (m && m[1] === key) return m[2].trim().replace(/^["']|["']$/g, "");
  }
  return null;
}

// The text of a rule-folder file without its front matter, or null when the front matter
// leaves it out (not always applied, or bound to globs).
function ruleFolderText(text: string): string | null {
  const m = FRONT_MATTER.exec(text);
  if (!m) return text;
  const always = frontMatterValue(m[1], "alwaysApply");
  if (always !== null) {
    const v = always.toLowerCase();
    if (!v.startsWith("true") && !v.startsWith("yes")) return null;
  } else {
    const globs = frontMatterValue(m[1], "globs");
    if (globs !== null && globs !== "" && globs !== "[]") return null;
  }
  return text.slice(m[0].length);
}

export function collectRules(files: readonly RuleFile[]): RulesResult {
  const entries: RuleEntry[] = [];
  let skipped = 0;
  for (const file of files) {
    const text = file.fromRuleFolder ? ruleFolderText(file.text) : file.text;
    if (text === null) {
      skipped += 1;
      continue;
    }
    if (text.trim() === "") continue;
    const chars = Array.from(text);
    const truncated = chars.length > RULE_TEXT_MAX_CHARS;
    entries.push({ path: file.path, text: truncated ? chars.slice(0, RULE_TEXT_MAX_CHARS).join("") : text, truncated });
  }
  return { entries, skipped };
}

export function projectRulesText(entries: readonly RuleEntry[], rootCount: number): string {
  if (entries.length === 0) return "";
  const lines = [
    "## Project rules (from the workspace, written by the user)",
    rootCount > 1
      ? "These files live in the roots of the current workspace (the path prefix is the root name) and state how work is done in **that** repository."
      : "These files live in the current workspace and state how work is done in **this** project.",
    "They outrank your own general habits. They do **not** outrank what the user asks you right now —",
    "if the two conflict, follow the user and say which rule you are setting aside.",
    "Cite the file path when a rule is why you did something.",
  ];
  for (const entry of entries) {
    lines.push(`<project_rule path="${entry.path}">`, ...entry.text.split(/\r?\n/));
    if (entry.truncated) lines.push("[truncated by length; read the file with read_file if you need the rest]");
    lines.push("</project_rule>");
  }
  return lines.filter((l) => l.trim() !== "").join("\n");
}
