// The built-in catalogue as rendered SKILL.md files: every entry reads back through the dialect
// it is written in, names only tools the registry has, and fills screen labels in.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n, t } from "../../i18n";
import { TOOL_DEFINITIONS } from "../tools/registry";
import { BUNDLED_INSTRUCTIONS, BUNDLED_REFERENCES } from "./bundled_texts";
import { BUNDLED_SKILLS, reflow, renderBundledReference, renderBundledSkillMd, renderPlaceholders } from "./catalogue";
import { parseSkillMd } from "./skill_md";

beforeAll(async () => {
  await initI18n();
});

describe("built-in catalogue", () => {
  it("holds every entry's text, and only tools the registry knows", () => {
    const known = new Set(TOOL_DEFINITIONS.map((d) => d.name));
    for (const s of BUNDLED_SKILLS) {
      expect(BUNDLED_INSTRUCTIONS[s.id]?.trim(), s.id).toBeTruthy();
      expect(s.tools.filter((tool) => !known.has(tool)), s.id).toEqual([]);
      expect(Object.keys(BUNDLED_REFERENCES[s.id] ?? {}).sort(), s.id).toEqual([...s.references].sort());
    }
    expect(Object.keys(BUNDLED_INSTRUCTIONS).sort()).toEqual(BUNDLED_SKILLS.map((s) => s.id).sort());
  });

  it("renders each skill to a SKILL.md that reads back to the same id and fields", () => {
    for (const s of BUNDLED_SKILLS) {
      const text = renderBundledSkillMd(s.id)!;
      const parsed = parseSkillMd(text);
      expect(parsed.id, s.id).toBe(s.id);
      expect(parsed.frontmatter).toEqual({ name: s.id, description: s.description, whenToUse: s.whenToUse, version: "1.0.0" });
      expect(text, s.id).not.toMatch(/\{\{ui:/);
    }
    expect(renderBundledSkillMd("no-such-skill")).toBeNull();
  });

  it("lists the reference files with their first line", () => {
    const body = parseSkillMd(renderBundledSkillMd("computer-use")!).body;
    const section = body.slice(body.indexOf("## Reference material (fetch only what this task needs)"));
    expect(section.split("\n")).toEqual([
      "## Reference material (fetch only what this task needs)",
      "",
      "Each item below is a file at `references/<name>.md` next to this SKILL.md — read one with read_file",
      "only when the task needs it. Never guess what is in them, and do not fetch them all up front.",
      "",
      ...["screenshots", "per-app-limits", "stuck-and-alternatives"].map(
        (name) => `- **${name}**: ${renderBundledReference("computer-use", name)!.split("\n")[0]!.slice(0, 120)}`,
      ),
    ]);
    expect(parseSkillMd(renderBundledSkillMd("run-shell")!).body).not.toContain("Reference material");
  });

  it("fills placeholders with screen labels, as plain text", () => {
    const cases: [string, string][] = [
      ["{{ui:skills:tabs.tools}} tab", `${t("skills:tabs.tools")} tab`],
      // An interpolation left in the label becomes an ellipsis, tags go.
      ["see {{ui:skills:import.installed}}", 'see Installed skill " …"'],
      ["{{ui:skills:title}} and {{ui:skills:tabs.manuals}}", `${t("skills:title")} and ${t("skills:tabs.manuals")}`],
      ["plain {{name}} stays", "plain {{name}} stays"],
    ];
    for (const [input, want] of cases) expect(renderPlaceholders(input), input).toBe(want);
  });

  it("joins wrapped lines of a paragraph or list item, and nothing else", () => {
    const src = [
      "# Title", "First line", "  goes on.", "", "- item one", "  continues", "- item two", "1. step", "   more",
      "```", "code line", "kept", "```", "| a |", "| b |",
    ].join("\n");
    expect(reflow(src).split("\n")).toEqual([
      "# Title", "First line goes on.", "", "- item one continues", "- item two", "1. step more",
      "```", "code line", "kept", "```", "| a |", "| b |",
    ]);
  });
});
