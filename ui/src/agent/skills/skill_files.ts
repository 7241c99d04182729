// Files the agent ships with a skill it saves: checked as a whole before anything is written,
// then written one by one, each failure reported with its path.
export const MAX_SKILL_FILES = 16;
export const MAX_SKILL_FILE_CHARS = 32000;
export const MAX_SKILL_FILES_CHARS = 160000;
const MAX_SEGMENTS = 4;

export interface SkillExtraFile {
  path: string;
  content: string;
}

const chars = (s: string) => [...s].length;

function pathProblem(path: string): boolean {
  const parts = path.split("/");
  return path.includes(":") || path.includes("\\") || parts.length > MAX_SEGMENTS || parts.some((p) => p === "" || p === "." || p === "..");
}

// The first problem with the set of files, or null when it may be written.
export function checkSkillFiles(files: readonly SkillExtraFile[]): string | null {
  if (files.length > MAX_SKILL_FILES) {
    return `Too many files: ${files.length}, the limit is ${MAX_SKILL_FILES}. Ship only what the body actually points at, or split this into more than one skill.`;
  }
  const seen = new Set<string>();
  let total = 0;
  for (const f of files) {
    if (typeof f?.path !== "string" || typeof f.content !== "string") return "Each file needs a text `path` and a text `content`.";
    if (f.path.toLowerCase() === "skill.md") return "SKILL.md cannot go in files — its text is the `body` parameter.";
    if (pathProblem(f.path)) {
      return `Invalid file path "${f.path}": use a relative path of at most ${MAX_SEGMENTS} "/"-separated parts, without empty, "." or ".." parts and without ":".`;
    }
    if (seen.has(f.path)) return `The file "${f.path}" is listed twice.`;
    seen.add(f.path);
    if (f.content.trim() === "") return `The file "${f.path}" is empty; leave it out or give it content.`;
    const n = chars(f.content);
    if (n > MAX_SKILL_FILE_CHARS) return `The file "${f.path}" has ${n} characters, the limit is ${MAX_SKILL_FILE_CHARS}. Shorten it or split it.`;
    total += n;
  }
  if (total > MAX_SKILL_FILES_CHARS) return `The files hold ${total} characters in all, the limit is ${MAX_SKILL_FILES_CHARS}. Ship less, or split this into more than one skill.`;
  return null;
}

// What the user approves: the body, the files shipped with it, and the files already in the
// folder that stay as they are.
export function skillReviewText(body: string, files: readonly SkillExtraFile[], untouched: readonly string[] = []): string {
  const out = [body.trim()];
  if (files.length > 0) {
    out.push("", `── ${files.length} files shipped with the skill ──`);
    for (const f of files) out.push(`- ${f.path} (${chars(f.content)} chars)`);
    for (const f of files) out.push("", `── ${f.path} ──`, f.content);
  }
  const kept = untouched.filter((p) => p !== "SKILL.md" && !files.some((f) => f.path === p));
  if (kept.length > 0) out.push("", "── Files already in the folder, left as they are ──", ...kept.map((p) => `- ${p}`));
  return out.join("\n");
}
