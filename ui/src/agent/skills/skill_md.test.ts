import { describe, expect, it } from "vitest";
import { SkillError } from "./errors";
import { normalizeSkillId, parseSkillMd, skillFolderName, writeSkillMd } from "./skill_md";

describe("skill ids", () => {
  it.each([
    ["My_Skill Tool", "my-skill-tool"],
    ["  --Hello   World--  ", "hello-world"],
    ["déjà vu", "dj-vu"],
    ["a".repeat(70), "a".repeat(64)],
    ["!!!", ""],
  ])("%s → %s", (name, id) => expect(normalizeSkillId(name)).toBe(id));

  it("folder names keep underscores and replace other characters", () => {
    expect(skillFolderName("My.Skill_1")).toBe("my-skill_1");
    expect(skillFolderName("-x-")).toBe("x");
  });
});

describe("SKILL.md reading", () => {
  it("reads a full front matter", () => {
    const text = [
      "\uFEFF---",
      "# a comment line",
      "name: My_Skill Tool",
      'description: "Says \\"hi\\"\\nand more"',
      "when-to-use: >",
      "  first line",
      "  second line",
      "",
      "  new paragraph",
      "paths: [src/**/*.ts, '*.md']",
      "allowed-tools:",
      "  - read_file",
      "  - grep",
      "permissions: fs_read, network, root_access",
      "disable-model-invocation: yes",
      "version: 1.2.0  # trailing comment",
      "title: 'It''s mine'",
      "license: MIT",
      "notes: plain text",
      "  continued here",
      "---",
      "",
      "",
      "# Body",
      "",
    ].join("\r\n");
    const p = parseSkillMd(text);
    expect(p.id).toBe("my-skill-tool");
    expect(p.body).toBe("# Body");
    expect(p.frontmatter).toEqual({
      name: "My_Skill Tool",
      description: 'Says "hi"\nand more',
      whenToUse: "first line second line\nnew paragraph",
      paths: ["src/**/*.ts", "*.md"],
      title: "It's mine",
      version: "1.2.0",
      allowedTools: ["read_file", "grep"],
      permissions: ["fs_read", "network"],
      disableModelInvocation: true,
      extra: { license: "MIT", notes: "plain text continued here" },
    });
  });

  it("keeps line breaks of a literal block and one final newline with +", () => {
    const p = parseSkillMd("---\nname: x\ndescription: |+\n    one\n      two\n\n---\nbody");
    expect(p.frontmatter.description).toBe("one\n  two\n");
  });

  it("falls back on the folder name and accepts ... as the end", () => {
    const p = parseSkillMd("---\ndescription: d\n...  \nBody", "Folder_Name");
    expect(p.id).toBe("folder-name");
    expect(p.body).toBe("Body");
  });

  it.each([
    ["no front matter", "# Title\n", "missingFrontmatter"],
    ["not closed", "---\nname: x\n", "unclosedFrontmatter"],
    ["no name", "---\ndescription: d\n---\n", "missingName"],
    ["unusable name", "---\nname: '!!!'\n---\n", "invalidId"],
  ])("%s is refused", (_, text, code) => {
    let err: unknown;
    try {
      parseSkillMd(text);
    } catch (e) {
      err = e;
    }
    expect(err).toBeInstanceOf(SkillError);
    expect((err as SkillError).code).toBe(code);
  });

  it("names the unusable id in the message", () => {
    expect(() => parseSkillMd("---\nname: '***'\n---\n")).toThrow("Invalid skill id: *** (letters, digits and hyphens only)");
  });
});

describe("SKILL.md writing", () => {
  it("writes the fixed key order, quoting and blocks, and reads back the same", () => {
    const fm = {
      name: "demo",
      description: 'Use "quotes" and \\ backslashes',
      whenToUse: "line one\nline two",
      paths: ["a/**", "b.md"],
      title: "Demo",
      version: "1.0.0",
      allowedTools: ["read_file"],
      permissions: ["fs_read"],
      disableModelInvocation: true,
      extra: { license: "MIT" },
    };
    const text = writeSkillMd(fm, "\n  Body text  \n");
    expect(text).toBe(
      [
        "---",
        'name: "demo"',
        'description: "Use \\"quotes\\" and \\\\ backslashes"',
        "when-to-use: |",
        "  line one",
        "  line two",
        "paths: [a/**, b.md]",
        'title: "Demo"',
        "version: 1.0.0",
        "allowed-tools: [read_file]",
        "permissions: [fs_read]",
        "disable-model-invocation: true",
        'license: "MIT"',
        "---",
        "",
        "Body text",
        "",
      ].join("\n"),
    );
    const back = parseSkillMd(text);
    expect(back.frontmatter).toEqual(fm);
    expect(back.body).toBe("Body text");
  });
});
