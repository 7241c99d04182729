// The skill tools in whole turns against the real native skills commands of a `vekctl` child,
// with the approval cards answered as the user would, and the skills index of the next turn's
// system prompt built from what they installed.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { askingApprovals, CardAnswers, useToolTurns } from "../../test_support/tool_turns";
import { systemText, type TurnCall } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, type Vekctl } from "../../test_support/vekctl";
import type { McpService } from "../mcp";
import { memorySwitchStore, SkillsManager } from "../skills/manager";
import { memoryProjectSwitchStore, ProjectSkills, projectReadCalls } from "../skills/project_skills";
import { skillStoreCalls } from "../skills/store_calls";
import { turnPreparation } from "../turn_setup";
import { APP_TOOL_NAMES, appToolHandlers } from "./app_tools";

let runner: Vekctl;
let manager: SkillsManager;
let work: string;
let source: string;
const answers = new CardAnswers();

const skillsRoot = () => join(runner.home, ".vek-agent", "skills");

function writeSkill(dir: string, name: string, description: string, extra = ""): void {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "SKILL.md"), `---\nname: ${name}\ndescription: ${description}\n${extra}---\n\nSteps of ${name}.\n`);
}

const turns = useToolTurns("s", (parts) => {
  ({ runner } = parts);
  work = mkdtempSync(join(tmpdir(), "vek-skill-work-"));
  source = mkdtempSync(join(tmpdir(), "vek-skill-src-"));
  writeSkill(join(source, "skills", "alpha"), "alpha", "Alpha does the first thing");
  writeSkill(join(source, "skills", "beta"), "beta", "Beta does the second thing");
  writeSkill(join(work, ".vek-agent", "skills", "house-style"), "house-style", "How this project writes prose");
  writeSkill(join(work, ".vek-agent", "skills", "ts-only"), "ts-only", "Only for TypeScript files", "paths: [src/**/*.ts]\n");
  const approvals = askingApprovals();
  answers.attach(approvals);
  manager = new SkillsManager(skillStoreCalls(runner.invoke), memorySwitchStore());
  const project = new ProjectSkills(projectReadCalls(runner.invoke), memoryProjectSwitchStore());
  const prepareTurn = turnPreparation({
    mcp: {} as McpService,
    workspace: { id: "w1", name: "Work", roots: [{ path: work }] },
    sandboxEnforced: () => true,
    skills: {
      installed: async () => (await manager.reloadInstalledSkills(), manager.listEnabledPackages()),
      project: async (key, roots) => (await project.scan(key, roots)).skills,
    },
  });
  const handlers = appToolHandlers({ approvals, skills: () => manager });
  return { handlers, toolNames: APP_TOOL_NAMES, workspace: { id: "w1", name: "Work", root: work, roots: [work] }, prepareTurn };
});
afterAll(() => {
  for (const dir of [work, source]) if (dir) rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => answers.reset());

const turn = (calls: TurnCall[]) => turns.turn(calls);

describe.skipIf(!HAVE_VEKCTL)("save_skill in a turn", () => {
  it("installs \"My Skill\" as my-skill with its file after the user approves, and the next prompt lists it", async () => {
    const body = "Read `notes/steps.md` and follow it.";
    const t = await turn([{ name: "save_skill", args: { name: "My Skill", description: "Does my thing", when_to_use: "The user asks for my thing", body, files: [{ path: "notes/steps.md", content: "1. Do it." }] } }]);
    expect(t.records[0]).toMatchObject({ status: "done" });
    expect(t.result(0)).toContain(`Skill "my-skill" installed at ${skillsRoot()}/my-skill/SKILL.md.`);
    expect(t.result(0)).toContain("Files written next to it: notes/steps.md.");
    expect(answers.cards).toHaveLength(1);
    expect(answers.cards[0]).toMatchObject({ kind: "install_skill", title: 'Install skill "my-skill"' });
    expect(answers.cards[0]!.detail).toContain("── 1 files shipped with the skill ──");
    const manual = readFileSync(join(skillsRoot(), "my-skill", "SKILL.md"), "utf8");
    expect(manual).toBe('---\nname: "my-skill"\ndescription: "Does my thing"\nwhen-to-use: "The user asks for my thing"\n---\n\n' + body + "\n");
    expect(readFileSync(join(skillsRoot(), "my-skill", "notes", "steps.md"), "utf8")).toBe("1. Do it.");

    const next = await turn([{ name: "todo_write", args: { todos: [] } }]);
    const system = systemText(next.requests[0]!);
    expect(system).toContain("## Available skills");
    expect(system).toContain(`- **my-skill**: Does my thing Use when: The user asks for my thing — ${skillsRoot()}/my-skill/SKILL.md`);
  });

  it.each([
    ["a one-letter name", { name: "x", description: "d", body: "b" }, "bad_name"],
    ["a name with other characters", { name: "my/skill", description: "d", body: "b" }, "bad_name"],
    ["no description", { name: "ok-name", body: "b" }, "missing_description"],
    ["no body", { name: "ok-name", description: "d" }, "missing_body"],
    ["SKILL.md among the files", { name: "ok-name", description: "d", body: "see SKILL.md", files: [{ path: "SKILL.md", content: "x" }] }, "bad_files"],
    ["a file the body does not name", { name: "ok-name", description: "d", body: "b", files: [{ path: "a.md", content: "x" }] }, "bad_files"],
    ["a path that climbs out", { name: "ok-name", description: "d", body: "../x.md", files: [{ path: "../x.md", content: "x" }] }, "bad_files"],
    ["a built-in skill's name", { name: "run_shell", description: "d", body: "b" }, "name_taken"],
  ])("refuses %s without asking or writing", async (_label, args, error) => {
    const t = await turn([{ name: "save_skill", args }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error });
    expect(answers.cards).toEqual([]);
    expect(existsSync(join(skillsRoot(), "ok-name"))).toBe(false);
  });

  it("writes nothing when the user declines", async () => {
    answers.answer = "reject";
    const t = await turn([{ name: "save_skill", args: { name: "declined-one", description: "d", body: "b" } }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "rejected" });
    expect(existsSync(join(skillsRoot(), "declined-one"))).toBe(false);
  });

  it("saves a manual-only project skill into the workspace's skills folder", async () => {
    const t = await turn([{ name: "save_skill", args: { name: "release-notes", description: "Writes release notes", body: "Collect the changes.", scope: "project", invocation: "manual" } }]);
    expect(t.records[0]).toMatchObject({ status: "done" });
    const dir = join(work, ".vek-agent", "skills", "release-notes");
    expect(t.result(0)).toContain(`Project skill "release-notes" saved at ${dir}/SKILL.md. It loads from the next turn for this workspace`);
    expect(readFileSync(join(dir, "SKILL.md"), "utf8")).toContain("disable-model-invocation: true");
    expect(answers.cards[0]).toMatchObject({ kind: "install_skill" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("import_skill in a turn", () => {
  it("scans a folder, asks which of two to install, and installs the one named", async () => {
    const scan = await turn([{ name: "import_skill", args: { action: "scan", source } }]);
    expect(scan.result(0)).toMatch(/^Found 2 skill\(s\) in /);
    expect(scan.result(0)).toMatch(/- alpha \(skills\/alpha\): Alpha does the first thing \[1 files, \d+KB\]/);
    expect(scan.result(0)).toMatch(/- beta \(skills\/beta\): Beta does the second thing/);

    const vague = await turn([{ name: "import_skill", args: { action: "install", source } }]);
    expect(vague.records[0]).toMatchObject({ status: "failed", error: "ambiguous" });
    expect(answers.cards).toEqual([]);

    const t = await turn([{ name: "import_skill", args: { action: "install", source, skill: "beta" } }]);
    expect(t.records[0]).toMatchObject({ status: "done" });
    expect(t.result(0)).toContain(`Skill "beta" installed from ${source} (1 files)`);
    expect(answers.cards[0]).toMatchObject({ kind: "install_skill" });
    expect(answers.cards[0]!.detail).toContain("Steps of beta.");
    expect(readFileSync(join(skillsRoot(), "beta", "SKILL.md"), "utf8")).toContain("Beta does the second thing");
  });

  it("says what went wrong with a source it cannot read", async () => {
    const t = await turn([{ name: "import_skill", args: { action: "scan", source: join(source, "missing") } }]);
    expect(t.result(0)).toMatch(/^Could not read that source: /);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "unreadable" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("the skills index of the system prompt", () => {
  it("lists enabled installed and project skills, and leaves out disabled, manual-only and unmatched path-bound ones", async () => {
    writeSkill(join(skillsRoot(), "quiet-one"), "quiet-one", "Switched off by the user");
    writeSkill(join(skillsRoot(), "by-hand"), "by-hand", "Only when named", "disable-model-invocation: true\n");
    await manager.reloadInstalledSkills();
    await manager.setSkillEnabled("quiet-one", false);
    const t = await turn([{ name: "todo_write", args: { todos: [] } }]);
    const system = systemText(t.requests[0]!);
    expect(system).toContain(`- **house-style**: How this project writes prose — ${work}/.vek-agent/skills/house-style/SKILL.md`);
    expect(system).toMatch(/- \*\*run-shell\*\*: /);
    for (const hidden of ["quiet-one", "by-hand", "ts-only"]) expect(system).not.toContain(`**${hidden}**`);
  });
});
