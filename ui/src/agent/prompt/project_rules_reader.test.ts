// The project-rules reader on real folders through the real file commands of a `vekctl` child:
// which files of a root count, in which order, what their front matter leaves out, how long
// texts are cut, and how several roots are told apart.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setCallOverride } from "../../platform/native_call";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { nativeRulesFiles } from "../turn_setup";
import { readProjectRules, RULE_TEXT_MAX_CHARS } from "./project_rules";

let runner: Vekctl;
let base: string;

function files(root: string, tree: Record<string, string | null>): string {
  const dir = join(base, root);
  mkdirSync(dir, { recursive: true });
  for (const [path, text] of Object.entries(tree)) {
    const full = join(dir, path);
    mkdirSync(dirname(full), { recursive: true });
    if (text === null) mkdirSync(full);
    else writeFileSync(full, text);
  }
  return dir;
}

beforeAll(() => {
  if (!HAVE_VEKCTL) return;
  runner = startVekctl();
  setCallOverride((command, args = {}) => runner.invoke(command, args));
  base = mkdtempSync(join(tmpdir(), "vek-rules-"));
});
afterAll(async () => {
  if (!HAVE_VEKCTL) return;
  setCallOverride(null);
  await runner.stop();
  removeHome(runner.home);
  rmSync(base, { recursive: true, force: true });
});

describe.skipIf(!HAVE_VEKCTL)("reading the project rules of a workspace", () => {
  it("takes the root files, then each rule folder's files in name order, as their front matter allows", async () => {
    const root = files("one", {
      ".cursorrules": "Cursor says hi.",
      "CLAUDE.md": "  \n\n",
      "AGENTS.md": "Run `make check`.",
      "VEK.md": "Ours.",
      ".vek-agent/rules/b.md": "---\nalwaysApply: yes please\n---\nB rule.",
      ".vek-agent/rules/a.md": "---\nalwaysApply: false\n---\nA rule.",
      ".vek-agent/rules/c.txt": "Not a rule.",
      ".vek-agent/rules/d.md": null,
      ".cursor/rules/x.mdc": "---\nglobs: src/**/*.ts\n---\nOnly for TypeScript.",
      ".cursor/rules/y.mdc": "---\nglobs: []\ndescription: always\n---\nEverywhere.",
      ".cursor/rules/z.md": "Wrong extension.",
    });
    const rules = await readProjectRules([{ path: root }], nativeRulesFiles);
    expect(rules.files.map((f) => [f.path, f.text])).toEqual([
      ["AGENTS.md", "Run `make check`."],
      ["VEK.md", "Ours."],
      [".cursorrules", "Cursor says hi."],
      [".vek-agent/rules/b.md", "B rule."],
      [".cursor/rules/y.mdc", "Everywhere."],
    ]);
    expect(rules.files.every((f) => f.root === root && !f.truncated)).toBe(true);
    expect(rules.skipped).toBe(2);
    expect(rules.text).toContain("These files live in the current workspace and state how work is done in **this** project.");
    expect(rules.text).toContain('<project_rule path="AGENTS.md">\nRun `make check`.\n</project_rule>');
  });

  it("names each file after its root when the workspace has several, and skips what cannot be read", async () => {
    const api = files("api", { "AGENTS.md": "API rules." });
    const web = files("web", { "VEK.md": "Web rules." });
    // A FIFO in place of a rule file: never read, so the reader cannot hang on it.
    execFileSync("mkfifo", [join(web, "AGENTS.md")]);
    const rules = await readProjectRules([{ path: api }, { path: web, name: "Front end" }], nativeRulesFiles);
    expect(rules.files.map((f) => f.path)).toEqual(["api/AGENTS.md", "Front end/VEK.md"]);
    expect(rules.text).toContain("(the path prefix is the root name)");
  });

  it("cuts a text longer than the limit and says so; a workspace without rules gives no section", async () => {
    const long = files("long", { "AGENTS.md": "x".repeat(RULE_TEXT_MAX_CHARS + 50) });
    const rules = await readProjectRules([{ path: long }], nativeRulesFiles);
    expect(rules.files[0]).toMatchObject({ truncated: true });
    expect(rules.files[0].text.length).toBe(RULE_TEXT_MAX_CHARS);
    expect(rules.text).toContain("[truncated by length; read the file with read_file if you need the rest]");

    const empty = files("empty", { "README.md": "Not a rule file." });
    expect(await readProjectRules([{ path: empty }], nativeRulesFiles)).toEqual({ files: [], text: "", skipped: 0 });
  });
});
