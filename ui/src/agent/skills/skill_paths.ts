// Skill files named in tool arguments: the manual of a skill, or one of its reference files,
// whether it lies in the user's skills folder or in a workspace's ".claude" or ".cursor" one.
export type SkillPathInfo = { id: string; kind: "manual" } | { id: string; kind: "reference"; name: string };

const SKILL_FILE = /(?:^|\/)\.(?:vek-agent|claude|cursor)\/skills\/([^/]+)\/(SKILL\.md|(?:.*\/)?references\/([^/]+)\.md)$/;

export function skillPathInfo(path: string): SkillPathInfo | null {
  const m = SKILL_FILE.exec(path.replace(/\\/g, "/"));
  if (!m) return null;
  const id = m[1]!;
  if (m[2] === "SKILL.md") return { id, kind: "manual" };
  return { id, kind: "reference", name: m[3]! };
}
