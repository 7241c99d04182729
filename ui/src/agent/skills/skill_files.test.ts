import { describe, expect, it } from "vitest";
import { checkSkillFiles, skillReviewText, type SkillExtraFile } from "./skill_files";

const file = (path: string, content = "x") => ({ path, content });

describe("files shipped with a skill", () => {
  const cases: [string, SkillExtraFile[], string | null][] = [
    ["a plain set", [file("scripts/run.sh"), file("references/a/b/c.md")], null],
    ["seventeen files", Array.from({ length: 17 }, (_, i) => file(`f${i}.md`)),
      "Too many files: 17, the limit is 16. Ship only what the body actually points at, or split this into more than one skill."],
    ["the manual", [file("skill.md")], "SKILL.md cannot go in files — its text is the `body` parameter."],
    ["a parent step", [file("../escape.md")], 'Invalid file path "../escape.md": use a relative path of at most 4 "/"-separated parts, without empty, "." or ".." parts and without ":".'],
    ["an absolute path", [file("/etc/passwd")], expect.stringContaining('Invalid file path "/etc/passwd"') as unknown as string],
    ["five parts", [file("a/b/c/d/e.md")], expect.stringContaining("Invalid file path") as unknown as string],
    ["a colon", [file("c:x.md")], expect.stringContaining("Invalid file path") as unknown as string],
    ["a duplicate", [file("a.md"), file("a.md")], 'The file "a.md" is listed twice.'],
    ["blank content", [file("a.md", "  \n")], 'The file "a.md" is empty; leave it out or give it content.'],
    ["one long file", [file("a.md", "é".repeat(32001))], 'The file "a.md" has 32001 characters, the limit is 32000. Shorten it or split it.'],
    ["exactly the per-file limit", [file("a.md", "é".repeat(32000))], null],
    ["too much in all", Array.from({ length: 6 }, (_, i) => file(`f${i}.md`, "x".repeat(30000))),
      "The files hold 180000 characters in all, the limit is 160000. Ship less, or split this into more than one skill."],
  ];
  it.each(cases)("%s", (_, files, want) => {
    expect(checkSkillFiles(files)).toEqual(want);
  });

  it("shows the body, the shipped files and what stays in the folder", () => {
    const text = skillReviewText("Body\n", [file("run.sh", "echo hi")], ["SKILL.md", "run.sh", "notes.md"]);
    expect(text.split("\n")).toEqual([
      "Body", "", "── 1 files shipped with the skill ──", "- run.sh (7 chars)", "", "── run.sh ──", "echo hi",
      "", "── Files already in the folder, left as they are ──", "- notes.md",
    ]);
  });
});
