// The SKILL.md dialect: front matter in a small YAML subset followed by a Markdown body, the
// reader that turns it into a skill's front matter and the writer that turns it back. Also the
// two id forms: the skill id and the folder name derived from it.
import { SkillError } from "./errors";

export const PERMISSIONS = [
  "fs_read", "fs_write", "pdf", "network", "shell_read", "shell_write", "machine_info", "open", "clipboard",
] as const;

export interface SkillFrontmatter {
  name: string;
  description: string;
  whenToUse?: string;
  paths?: string[];
  title?: string;
  version?: string;
  allowedTools?: string[];
  permissions?: string[];
  disableModelInvocation?: boolean;
  // Keys this dialect does not read, kept so a rewrite does not drop them.
  extra?: Record<string, string>;
}

export interface ParsedSkillMd {
  id: string;
  frontmatter: SkillFrontmatter;
  body: string;
}

const MAX_ID = 64;

// Front matter name (or folder name) → skill id.
export function normalizeSkillId(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[\s_]+/g, "-")
    .replace(/[^a-z0-9-]/g, "")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAX_ID);
}

// Skill id → folder name in the skills root.
export function skillFolderName(id: string): string {
  return id
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAX_ID);
}

const KEY_LINE = /^([A-Za-z0-9_.-]+):(?:\s+(.*)|\s*)$/;
const BLOCK_HEADER = /^([|>])([+-]?)(\d?)([+-]?)\s*$/;
const CLOSE_LINE = /^(---|\.\.\.)\s*$/;

function indentOf(line: string): number {
  return line.length - line.trimStart().length;
}

function stripComment(value: string): string {
  for (let i = 0; i < value.length; i++) {
    if (value[i] === "#" && (i === 0 || /\s/.test(value[i - 1]!))) return value.slice(0, i).trimEnd();
  }
  return value;
}

function unquote(raw: string): string {
  const v = raw.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    return v.slice(1, -1).replace(/\\(.)/g, (_, c: string) => (c === "n" ? "\n" : c === "t" ? "\t" : c));
  }
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) return v.slice(1, -1).replace(/''/g, "'");
  return stripComment(v);
}

// Reads the front matter lines into key → value (lists joined by newlines).
function readFrontmatter(lines: string[]): Map<string, string> {
  const out = new Map<string, string>();
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    i++;
    if (line.trim() === "" || line.startsWith("#") || indentOf(line) > 0) continue;
    const m = KEY_LINE.exec(line);
    if (!m) continue;
    const key = m[1]!;
    const value = (m[2] ?? "").trim();
    const block = BLOCK_HEADER.exec(value);
    if (block) {
      const chomp = block[2] || block[4];
      const body: string[] = [];
      while (i < lines.length && (lines[i]!.trim() === "" || indentOf(lines[i]!) > 0)) body.push(lines[i++]!);
      while (body.length && body[body.length - 1]!.trim() === "") body.pop();
      const first = body.find((l) => l.trim() !== "");
      const cut = first ? indentOf(first) : 0;
      const texts = body.map((l) => (l.trim() === "" ? "" : l.slice(Math.min(cut, indentOf(l)))));
      let text: string;
      if (block[1] === ">") {
        text = "";
        for (const t of texts) {
          if (t === "") text += "\n";
          else text += text === "" || text.endsWith("\n") ? t : " " + t;
        }
      } else {
        text = texts.join("\n");
      }
      out.set(key, chomp === "+" ? text + "\n" : text);
      continue;
    }
    if (value === "") {
      const items: string[] = [];
      while (i < lines.length && /^\s+-\s/.test(lines[i]!)) items.push(unquote(lines[i++]!.trim().slice(1)));
      out.set(key, items.join("\n"));
      continue;
    }
    if (value.startsWith('"') || value.startsWith("'")) {
      out.set(key, unquote(value));
      continue;
    }
    let plain = stripComment(value);
    while (i < lines.length) {
      const next = lines[i]!;
      if (next.trim() === "" || indentOf(next) === 0 || /^\s+-\s/.test(next) || /^\s*[A-Za-z0-9_.-]+:\s/.test(next)) break;
      plain += " " + stripComment(next.trim());
      i++;
    }
    out.set(key, plain);
  }
  return out;
}

function splitList(value: string | undefined): string[] | undefined {
  if (value === undefined) return undefined;
  const items = value.includes("\n")
    ? value.split("\n")
    : value.trim().replace(/^\[/, "").replace(/\]$/, "").split(/[,\s]+/);
  const kept = items.map((s) => unquote(s).trim()).filter((s) => s !== "");
  return kept;
}

function flag(value: string | undefined): boolean | undefined {
  const v = value?.trim().toLowerCase();
  if (v === "true" || v === "yes") return true;
  if (v === "false" || v === "no") return false;
  return undefined;
}

const READ_KEYS = new Set([
  "name", "description", "when-to-use", "whenToUse", "paths", "globs", "title", "version", "allowed-tools",
  "allowedTools", "tools", "permissions", "disable-model-invocation",
]);

export function parseSkillMd(text: string, fallbackName = ""): ParsedSkillMd {
  const src = text.replace(/^\uFEFF/, "").replace(/\r\n/g, "\n");
  if (!src.startsWith("---")) throw new SkillError("missingFrontmatter");
  const lines = src.split("\n");
  const end = lines.findIndex((l, idx) => idx > 0 && CLOSE_LINE.test(l));
  if (end < 0) throw new SkillError("unclosedFrontmatter");
  const fields = readFrontmatter(lines.slice(1, end));
  const body = lines.slice(end + 1).join("\n").replace(/^\n+/, "").trim();
  const name = (fields.get("name") ?? "").trim();
  const id = normalizeSkillId(name || fallbackName);
  if (!id) {
    if (name) throw new SkillError("invalidId", { id: name });
    throw new SkillError("missingName");
  }
  const fm: SkillFrontmatter = { name: name || fallbackName, description: fields.get("description") ?? "" };
  const when = fields.get("when-to-use") ?? fields.get("whenToUse");
  if (when !== undefined) fm.whenToUse = when;
  const paths = splitList(fields.get("paths") ?? fields.get("globs"));
  if (paths) fm.paths = paths;
  if (fields.has("title")) fm.title = fields.get("title");
  if (fields.has("version")) fm.version = fields.get("version");
  const tools = splitList(fields.get("allowed-tools") ?? fields.get("allowedTools") ?? fields.get("tools"));
  if (tools) fm.allowedTools = tools;
  const perms = splitList(fields.get("permissions"));
  if (perms) fm.permissions = perms.filter((p) => (PERMISSIONS as readonly string[]).includes(p));
  const disable = flag(fields.get("disable-model-invocation"));
  if (disable !== undefined) fm.disableModelInvocation = disable;
  const extra: Record<string, string> = {};
  for (const [k, v] of fields) if (!READ_KEYS.has(k) && v !== "") extra[k] = v;
  if (Object.keys(extra).length) fm.extra = extra;
  return { id, frontmatter: fm, body };
}

function yamlValue(key: string, value: string): string {
  if (value.includes("\n")) return `${key}: |\n` + value.split("\n").map((l) => "  " + l).join("\n");
  return `${key}: "${value.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"`;
}

export function writeSkillMd(fm: SkillFrontmatter, body: string): string {
  const out = ["---", yamlValue("name", fm.name), yamlValue("description", fm.description)];
  if (fm.whenToUse) out.push(yamlValue("when-to-use", fm.whenToUse));
  if (fm.paths?.length) out.push(`paths: [${fm.paths.join(", ")}]`);
  if (fm.title) out.push(yamlValue("title", fm.title));
  if (fm.version) out.push(`version: ${fm.version}`);
  // Tools and permissions are kept too: a rewrite must not widen or drop what the author set.
  if (fm.allowedTools?.length) out.push(`allowed-tools: [${fm.allowedTools.join(", ")}]`);
  if (fm.permissions?.length) out.push(`permissions: [${fm.permissions.join(", ")}]`);
  if (fm.disableModelInvocation) out.push("disable-model-invocation: true");
  for (const [k, v] of Object.entries(fm.extra ?? {})) out.push(yamlValue(k, v));
  out.push("---", "", body.trim());
  return out.join("\n") + "\n";
}
