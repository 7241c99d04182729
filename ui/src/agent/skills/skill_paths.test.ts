import { describe, expect, it } from "vitest";
import { skillPathInfo } from "./skill_paths";

describe("skill files named by path", () => {
  it.each([
    ["/home/u/.vek-agent/skills/pdf/SKILL.md", { id: "pdf", kind: "manual" }],
    ["/work/repo/.claude/skills/release/SKILL.md", { id: "release", kind: "manual" }],
    ["C:\\Users\\u\\.cursor\\skills\\x\\SKILL.md", { id: "x", kind: "manual" }],
    ["/home/u/.vek-agent/skills/pdf/references/forms.md", { id: "pdf", kind: "reference", name: "forms" }],
    ["/home/u/.vek-agent/skills/pdf/docs/references/deep.md", { id: "pdf", kind: "reference", name: "deep" }],
    ["/home/u/.vek-agent/skills/pdf/notes.md", null],
    ["/home/u/.vek-agent/skills/pdf/references/forms.txt", null],
    ["/home/u/skills/pdf/SKILL.md", null],
    ["/home/u/.vek-agent/skills/SKILL.md", null],
  ] as const)("%s", (path, want) => {
    expect(skillPathInfo(path)).toEqual(want);
  });
});
