// Which skills the prompt lists, and their lines. A skill with `paths` patterns is listed
// only when a path the user attached matches one of them.
import picomatch from "picomatch";
import type { PromptSkill } from "./types";

export const COMPUTER_USE_SKILL_ID = "computer-use";

export interface SkillListContext {
  // Paths of files the user attached to the message.
  attachedPaths?: readonly string[];
  // Workspace roots, so that absolute attached paths are matched relative to their root.
  roots?: readonly string[];
  // Skills or servers the user invoked by name in the message.
  invoked?: readonly string[];
}

const slashes = (p: string) => p.replace(/\\/g, "/");

function trimSlashes(p: string): string {
  return p.replace(/\/+$/, "");
}

// The attached path as the patterns see it: forward slashes, relative to its root when it
// lies under one, without a leading "./".
export function matchablePath(path: string, roots: readonly string[] = []): string {
  let p = slashes(path.trim());
  for (const root of roots) {
    const base = trimSlashes(slashes(root));
    if (base && p.startsWith(base + "/")) {
      p = p.slice(base.length + 1);
      break;
    }
  }
  while (p.startsWith("./")) p = p.slice(2);
  return p;
}

// "*" any characters but "/", "**" any characters including "/", "?" one character; a pattern
// without "/" matches the last path segments.
function compile(pattern: string): (path: string) => boolean {
  const p = slashes(pattern.trim()).replace(/^\.\//, "");
  return picomatch(p, { dot: true, basename: !p.includes("/"), nobrace: false });
}

export function pathsMatch(patterns: readonly string[], paths: readonly string[], roots: readonly string[] = []): boolean {
  const matchers = patterns.filter((p) => p.trim() !== "").map(compile);
  if (matchers.length === 0) return true;
  return paths.some((path) => {
    const candidate = matchablePath(path, roots);
    return matchers.some((m) => m(candidate));
  });
}

function invokedByName(skill: PromptSkill, invoked: readonly string[]): boolean {
  const names = new Set(invoked.map((n) => n.trim().toLowerCase()));
  return names.has(skill.id.toLowerCase()) || (!!skill.title && names.has(skill.title.trim().toLowerCase()));
}

export function skillsToList(skills: readonly PromptSkill[], ctx: SkillListContext = {}): PromptSkill[] {
  return skills.filter((skill) => {
    if (skill.enabled === false) return false;
    if (skill.manualOnly && !invokedByName(skill, ctx.invoked ?? [])) return false;
    const patterns = skill.paths ?? [];
    return patterns.length === 0 || pathsMatch(patterns, ctx.attachedPaths ?? [], ctx.roots ?? []);
  });
}

function skillLine(skill: PromptSkill): string {
  const about = skill.description?.trim() || skill.title?.trim() || skill.id;
  let line = `- **${skill.id}**: ${about}`;
  if (skill.whenToUse?.trim()) line += ` Use when: ${skill.whenToUse.trim()}`;
  if (skill.manualPath) line += ` — ${skill.manualPath}`;
  if (skill.id === COMPUTER_USE_SKILL_ID) line += " (No need to read this one first: `request_access` returns its working rules.)";
  return line;
}

export function skillsSection(skills: readonly PromptSkill[]): string | null {
  if (skills.length === 0) return null;
  return [
    "## Available skills",
    "Skills are manuals stored as SKILL.md files at the absolute paths listed below. When one is relevant to the task, read it with `read_file` and follow it.",
    "Do not read a manual again when its content is already visible in this conversation. Read files under its `references/` folder only when the manual tells you to. Ignore skills unrelated to the task.",
    ...skills.map(skillLine),
  ].join("\n");
}
