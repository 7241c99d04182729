import { describe, expect, it } from "vitest";
import { installableSource, parseSkillSource, type SkillSource } from "./import_source";

describe("import source text", () => {
  const cases: [string, SkillSource][] = [
    ["", { kind: "search", query: "" }],
    ["  pdf tools  ", { kind: "search", query: "pdf tools" }],
    ["~/skills/my-skill", { kind: "local", path: "~/skills/my-skill", archive: false }],
    ["./pack.tar.gz", { kind: "local", path: "./pack.tar.gz", archive: true }],
    ["/home/u/Downloads/skills.zip", { kind: "local", path: "/home/u/Downloads/skills.zip", archive: true }],
    ["file:///home/u/my%20skills", { kind: "local", path: "/home/u/my skills", archive: false }],
    ["C:\\skills\\x.tgz", { kind: "local", path: "C:\\skills\\x.tgz", archive: true }],
    ["github:acme/skills/pdf", { kind: "github", owner: "acme", repo: "skills", subPath: "pdf" }],
    ["gh:acme/skills.git", { kind: "github", owner: "acme", repo: "skills" }],
    ["npm:@acme/skill-pack@1.2.0", { kind: "npm", pkg: "@acme/skill-pack", version: "1.2.0" }],
    ["npm:skill-pack/skills/a", { kind: "npm", pkg: "skill-pack", subPath: "skills/a" }],
    ["git://example.org/x.git", { kind: "git", url: "git://example.org/x.git" }],
    ["git@github.com:acme/skills.git", { kind: "github", owner: "acme", repo: "skills" }],
    ["ssh://git@github.com/acme/skills", { kind: "github", owner: "acme", repo: "skills" }],
    ["git@gitlab.com:acme/skills.git", { kind: "git", url: "git@gitlab.com:acme/skills.git" }],
    ["https://github.com/acme/skills", { kind: "github", owner: "acme", repo: "skills" }],
    ["https://github.com/acme/skills/tree/dev/skills/pdf", { kind: "github", owner: "acme", repo: "skills", ref: "dev", subPath: "skills/pdf" }],
    ["https://github.com/acme/skills/blob/main/pdf/SKILL.md", { kind: "github", owner: "acme", repo: "skills", ref: "main", subPath: "pdf" }],
    ["https://github.com/acme/skills/blob/main/SKILL.md", { kind: "github", owner: "acme", repo: "skills", ref: "main" }],
    ["https://raw.githubusercontent.com/acme/skills/v2/a/b/SKILL.md", { kind: "github", owner: "acme", repo: "skills", ref: "v2", subPath: "a/b" }],
    ["https://www.npmjs.com/package/@acme/pack/v/3.0.1", { kind: "npm", pkg: "@acme/pack", version: "3.0.1" }],
    ["https://www.npmjs.com/package/pack", { kind: "npm", pkg: "pack" }],
    ["https://example.org/files/skills.tar.gz", { kind: "archive", url: "https://example.org/files/skills.tar.gz" }],
    ["https://example.org/skills/pdf/SKILL.md", { kind: "url", url: "https://example.org/skills/pdf/SKILL.md" }],
    ["https://example.org/notes.mdx", { kind: "url", url: "https://example.org/notes.mdx" }],
    ["https://example.org/repo.git", { kind: "git", url: "https://example.org/repo.git" }],
    ["https://example.org/about", { kind: "search", query: "https://example.org/about" }],
    ["acme/skills", { kind: "github", owner: "acme", repo: "skills" }],
    ["acme/skills/pdf/forms", { kind: "github", owner: "acme", repo: "skills", subPath: "pdf/forms" }],
    ["@acme/skill-pack", { kind: "npm", pkg: "@acme/skill-pack" }],
    // An owner must start with a letter or digit.
    ["-acme/skills", { kind: "search", query: "-acme/skills" }],
    ["acme/skills extra", { kind: "search", query: "acme/skills extra" }],
  ];
  it.each(cases)("%s", (input, want) => {
    expect(parseSkillSource(input)).toEqual(want);
  });

  it("installs local, GitHub, npm and single-file sources only", () => {
    const kinds = ["~/x", "acme/skills", "npm:pack", "https://e.org/SKILL.md", "git@gitlab.com:a/b.git", "https://e.org/a.zip", "pdf"]
      .map((s) => [parseSkillSource(s).kind, installableSource(parseSkillSource(s))]);
    expect(kinds).toEqual([["local", true], ["github", true], ["npm", true], ["url", true], ["git", false], ["archive", false], ["search", false]]);
  });
});
