// The project rules text: rule files found in the workspace roots, filtered by their front
// matter, cut at a length limit, and framed so the model knows where they come from; and the
// reader that finds them through the workspace file commands.

export const RULE_TEXT_MAX_CHARS = 1_000_000;
// One byte more than the longest kept text, so that a longer file is seen to be cut.
export const RULE_FILE_MAX_BYTES = 1_000_001;
export const ROOT_RULE_FILES = ["AGENTS.md", "CLAUDE.md", "VEK.md", ".cursorrules"] as const;
// Folders whose files of the given extension are rules; their front matter decides.
export const RULE_FOLDERS = [
  { folder: ".vek-agent/rules", extension: ".md" },
  { folder: ".cursor/rules", extension: ".mdc" },
] as const;

export interface RuleFile {
  // The path shown to the model (prefixed with the root name in a multi-root workspace).
  path: string;
  text: string;
  // True for files of the rule folders (".vek-agent/rules", ".cursor/rules"), which may
  // carry front matter.
  fromRuleFolder?: boolean;
  // The root the file lives in.
  root?: string;
}

export interface RuleEntry {
  path: string;
  text: string;
  truncated: boolean;
  root?: string;
  // Characters of the text before it was cut.
  chars?: number;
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
    const entry: RuleEntry = { path: file.path, text: truncated ? chars.slice(0, RULE_TEXT_MAX_CHARS).join("") : text, truncated, chars: chars.length };
    if (file.root !== undefined) entry.root = file.root;
    entries.push(entry);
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

export interface RulesRoot {
  path: string;
  // Display name; the folder name when absent.
  name?: string;
}

// The file commands the reader needs: a text read bounded in bytes, and a folder listing
// that answers an empty list for a missing folder.
export interface RulesFiles {
  readText(path: string, maxBytes: number): Promise<string>;
  listDir(path: string): Promise<Array<{ name: string; isDir: boolean }>>;
}

export interface ProjectRuleFile {
  path: string;
  root: string;
  text: string;
  truncated: boolean;
  chars: number;
}

export interface ProjectRules {
  files: ProjectRuleFile[];
  // The prompt section; empty when no rule was found.
  text: string;
  // Rule-folder files left out by their front matter.
  skipped: number;
}

const joinPath = (dir: string, name: string) => `${dir.replace(/\/+$/, "")}/${name}`;

function folderName(path: string): string {
  const parts = path.replace(/\/+$/, "").split("/");
  return parts[parts.length - 1] || path;
}

async function readOrNull(files: RulesFiles, path: string): Promise<string | null> {
  try {
    return await files.readText(path, RULE_FILE_MAX_BYTES);
  } catch {
    return null;
  }
}

async function rootRuleFiles(root: RulesRoot, shownPrefix: string, files: RulesFiles): Promise<RuleFile[]> {
  const found: RuleFile[] = [];
  const add = async (relative: string, fromRuleFolder: boolean) => {
    const text = await readOrNull(files, joinPath(root.path, relative));
    if (text === null || text.trim() === "") return;
    found.push({ path: shownPrefix + relative, text, fromRuleFolder, root: root.path });
  };
  for (const name of ROOT_RULE_FILES) await add(name, false);
  for (const { folder, extension } of RULE_FOLDERS) {
    let entries: Array<{ name: string; isDir: boolean }>;
    try {
      entries = await files.listDir(joinPath(root.path, folder));
    } catch {
      continue;
    }
    const names = entries.filter((e) => !e.isDir && e.name.endsWith(extension)).map((e) => e.name);
    names.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    for (const name of names) await add(`${folder}/${name}`, true);
  }
  return found;
}

// The rules of a workspace: per root its own rule files, then those of the rule folders in
// name order; unreadable and blank files are skipped.
export async function readProjectRules(roots: readonly RulesRoot[], files: RulesFiles): Promise<ProjectRules> {
  const several = roots.length > 1;
  const found: RuleFile[] = [];
  for (const root of roots) found.push(...(await rootRuleFiles(root, several ? `${root.name || folderName(root.path)}/` : "", files)));
  const { entries, skipped } = collectRules(found);
  const ruleFiles = entries.map((e) => ({ path: e.path, root: e.root ?? "", text: e.text, truncated: e.truncated, chars: e.chars ?? e.text.length }));
  return { files: ruleFiles, text: projectRulesText(entries, roots.length), skipped };
}
