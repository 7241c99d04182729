// The manager against the real native skills commands (vekctl with a home of its own).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { initI18n } from "../../i18n";
import { BUNDLED_SKILL_IDS, renderBundledReference, renderBundledSkillMd } from "./catalogue";
import { SkillError } from "./errors";
import { memorySwitchStore, SkillsManager, type SkillSwitchStore } from "./manager";
import { memoryProjectSwitchStore, mergeWithInstalled, ProjectSkills, projectReadCalls } from "./project_skills";
import { skillStoreCalls, type SkillStoreCalls } from "./store_calls";

let native: NativeRunner | null = null;
let src = "";
let manager: SkillsManager;
let changes: string[] = [];

function put(path: string, text: string) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

beforeAll(async () => {
  await initI18n();
  native = await startNativeRunner();
  src = mkdtempSync(join(tmpdir(), "vek-skill-src-"));
}, 60_000);
afterAll(() => {
  native?.stop();
  if (src) rmSync(src, { recursive: true, force: true });
});
beforeEach(() => {
  changes = [];
  if (native) {
    rmSync(join(native.home, ".vek-agent"), { recursive: true, force: true });
    manager = new SkillsManager(skillStoreCalls(native.invoke), memorySwitchStore(), (m) => changes.push(m));
  }
});

const imported = (ids: string[]) => ids.filter((id) => !BUNDLED_SKILL_IDS.includes(id));

async function codeOf(p: Promise<unknown>): Promise<string> {
  try {
    await p;
  } catch (e) {
    return e instanceof SkillError ? e.code : String(e);
  }
  return "no error";
}

describe.skipIf(!existsSync(VEKCTL))("skills manager on the native store", () => {
  it("creates, lists, switches and trashes a skill", async () => {
    const record = await manager.installFromSkillMd("---\nname: My_Skill Tool\ndescription: Demo\n---\nDo things.\n", "create");
    expect(record.id).toBe("my-skill-tool");
    await native!.invoke("skills_write_file", { skillId: "my-skill-tool", filename: "references/guide.md", content: "\n\nFirst line of the guide\nmore" });
    const listed = (await manager.reloadInstalledSkills()).skills.filter((s) => s.origin === "import");
    expect(listed.map((s) => s.id)).toEqual(["my-skill-tool"]);
    expect(listed[0]!.references).toEqual([{ name: "guide", summary: "First line of the guide", body: "\n\nFirst line of the guide\nmore" }]);
    expect(listed[0]!.enabled).toBe(true);

    await manager.setSkillEnabled("my-skill-tool", false);
    await manager.setSkillInvocation("my-skill-tool", "manual");
    const again = (await manager.reloadInstalledSkills()).skills.find((s) => s.id === "my-skill-tool")!;
    expect([again.enabled, again.manualOnly]).toEqual([false, true]);

    await manager.uninstallSkill("my-skill-tool");
    expect(imported((await manager.reloadInstalledSkills()).skills.map((s) => s.id))).toEqual([]);
    expect(changes).toContain('Skill "my-skill-tool" deleted');
    expect(await manager.purgeTrash()).toBe(0);
  });

  it("refuses built-in and retired names", async () => {
    expect(await codeOf(manager.installFromSkillMd("---\nname: run-shell\n---\n", "import"))).toBe("bundledName");
    expect(await codeOf(manager.installFromSkillMd("---\nname: clipboard\n---\n", "import"))).toBe("removedName");
    expect(await codeOf(manager.uninstallSkill("run-shell"))).toBe("bundledUndeletable");
    expect(await native!.invoke("skills_list_ids")).toEqual([]);
  });

  it("imports a skill found in a local folder", async () => {
    put(join(src, "pack/alpha/SKILL.md"), "---\nname: Alpha Skill\ndescription: First\n---\nAlpha body\n");
    put(join(src, "pack/alpha/references/r.md"), "Reference");
    put(join(src, "pack/broken/SKILL.md"), "no front matter");
    const found = await manager.discoverLocal(join(src, "pack"));
    expect(found.candidates.map((c) => [c.id, c.rel, c.files])).toEqual([["alpha-skill", "alpha", ["SKILL.md", "references/r.md"]]]);
    expect(found.note).toBe("1 skill(s) could not be read: broken — the SKILL.md frontmatter could not be parsed: SKILL.md has no frontmatter (it must start with ---)");

    const { record, result } = await manager.installLocalCandidate(found.candidates[0]!);
    expect(record.id).toBe("alpha-skill");
    expect(result.files).toEqual(["SKILL.md", "references/r.md"]);
    expect(record.references.map((r) => r.name)).toEqual(["r"]);
    expect(changes).toEqual(['Skill "alpha-skill" imported / overwritten']);
    expect(await codeOf(manager.installLocalCandidate(found.candidates[0]!, "workspace-fs"))).toBe("bundledId");

    const empty = await manager.discoverLocal(join(src, "pack/alpha/references"));
    expect(empty).toEqual({ candidates: [], note: "No directory containing a SKILL.md was found under this path" });
  });
});

// The store's calls, with every write noted.
function countingCalls(writes: string[]): SkillStoreCalls {
  const calls = skillStoreCalls(native!.invoke);
  return {
    ...calls,
    writeFile: (id, name, content) => {
      writes.push(`${id}/${name}`);
      return calls.writeFile(id, name, content);
    },
  };
}

describe.skipIf(!existsSync(VEKCTL))("built-in skills on the native store", () => {
  it("writes the catalogue out, removes retired folders and purges old trash", async () => {
    const switches: SkillSwitchStore = memorySwitchStore();
    await switches.saveDisabled(["clipboard", "run-shell"]);
    await native!.invoke("skills_write_file", { skillId: "clipboard", filename: "SKILL.md", content: "---\nname: clipboard\n---\n" });
    for (const id of ["old-one", "new-one"]) {
      await native!.invoke("skills_write_file", { skillId: id, filename: "SKILL.md", content: `---\nname: ${id}\n---\n` });
      await native!.invoke("skills_trash_dir", { skillId: id });
    }
    const trash = join(native!.home, ".vek-agent/skills/.trash");
    const old = readdirSync(trash).find((n) => n.startsWith("old-one"))!;
    const fortyDaysAgo = Date.now() / 1000 - 40 * 86400;
    utimesSync(join(trash, old), fortyDaysAgo, fortyDaysAgo);

    const writes: string[] = [];
    const m = new SkillsManager(countingCalls(writes), switches, (c) => changes.push(c));
    await m.ensureDefaultSkills();

    expect((await native!.invoke<string[]>("skills_list_ids")).sort()).toEqual([...BUNDLED_SKILL_IDS].sort());
    for (const id of BUNDLED_SKILL_IDS) expect(await native!.invoke("skills_read_file", { skillId: id, filename: "SKILL.md" })).toBe(renderBundledSkillMd(id));
    expect(await native!.invoke("skills_read_file", { skillId: "workspace-board", filename: "references/html-tiles.md" }))
      .toBe(renderBundledReference("workspace-board", "html-tiles"));
    expect(await switches.loadDisabled()).toEqual(["run-shell"]);
    expect(readdirSync(trash).map((n) => n.replace(/-\d+(-\d+)?$/, ""))).toEqual(["new-one"]);
    expect(changes).toEqual([]);

    // A second start rewrites only what changed on disk.
    await native!.invoke("skills_write_file", { skillId: "run-shell", filename: "SKILL.md", content: "edited by hand" });
    writes.length = 0;
    await m.ensureDefaultSkills();
    expect(writes).toEqual(["run-shell/SKILL.md"]);
    expect(await native!.invoke("skills_read_file", { skillId: "run-shell", filename: "SKILL.md" })).toBe(renderBundledSkillMd("run-shell"));
  });

  it("lists the catalogue first, in table order, with switches applied", async () => {
    await manager.ensureDefaultSkills();
    await manager.installFromSkillMd("---\nname: aaa-first\ndescription: sorts before all\n---\nBody\n", "create");
    await manager.setSkillEnabled("browser-use", false);
    await manager.setSkillInvocation("visualize", "manual");
    const skills = (await manager.reloadInstalledSkills()).skills;
    expect(skills.map((s) => s.id)).toEqual([...BUNDLED_SKILL_IDS, "aaa-first"]);
    const byId = new Map(skills.map((s) => [s.id, s]));
    expect(byId.get("browser-use")).toMatchObject({ origin: "bundled", enabled: false, manualOnly: false });
    expect(byId.get("visualize")).toMatchObject({ enabled: true, manualOnly: true });
    expect(byId.get("computer-use")!.references.map((r) => r.name)).toEqual(["screenshots", "per-app-limits", "stuck-and-alternatives"]);
    expect(byId.get("run-shell")!.manualPath).toBe(join(native!.home, ".vek-agent/skills/run-shell/SKILL.md"));
    expect(manager.listEnabledPackages().map((s) => s.id)).not.toContain("browser-use");
  });

  it("installs one built-in skill and enables it on request", async () => {
    expect(await codeOf(manager.installBundledSkill("no-such-skill", true))).toBe("unknownBundled");
    await manager.setSkillEnabled("scheduler", false);
    changes = [];
    await manager.installBundledSkill("scheduler", true);
    expect(await native!.invoke("skills_read_file", { skillId: "scheduler", filename: "SKILL.md" })).toBe(renderBundledSkillMd("scheduler"));
    expect((await manager.reloadInstalledSkills()).skills.find((s) => s.id === "scheduler")!.enabled).toBe(true);
    expect(changes).toEqual(['Skill "scheduler" enabled']);
  });
});

describe.skipIf(!existsSync(VEKCTL))("project skills read from workspace folders", () => {
  const manual = (name: string, extra = "") => `---\nname: ${name}\ndescription: ${name} from the project${extra}\n---\nSteps.\n`;

  it("keeps the first root's skill, never replaces an installed one, and ignores links", async () => {
    const a = join(src, "proj-a");
    const b = join(src, "proj-b");
    const outside = join(src, "outside-skill");
    put(join(a, ".vek-agent/skills/shared/SKILL.md"), manual("shared"));
    put(join(a, ".claude/skills/broken/SKILL.md"), "no front matter here");
    put(join(a, ".claude/skills/empty-folder/notes.txt"), "no manual");
    put(join(a, ".cursor/skills/run-shell/SKILL.md"), manual("run-shell"));
    put(join(a, ".cursor/skills/my-notes/SKILL.md"), manual("my-notes"));
    put(join(outside, "SKILL.md"), manual("linked"));
    symlinkSync(outside, join(a, ".cursor/skills/linked"));
    put(join(b, ".vek-agent/skills/shared/SKILL.md"), manual("shared", " (second root)"));
    put(join(b, ".claude/skills/only-b/SKILL.md"), manual("Only B"));

    await manager.ensureDefaultSkills();
    await manager.installFromSkillMd(manual("my-notes"), "create");
    const installed = (await manager.reloadInstalledSkills()).skills;

    const project = new ProjectSkills(projectReadCalls(native!.invoke), memoryProjectSwitchStore());
    const view = await project.scan("ws1", [a, b]);
    expect(view.skills.map((s) => [s.id, s.projectRoot, s.frontmatter.description])).toEqual([
      ["shared", a, "shared from the project"],
      ["my-notes", a, "my-notes from the project"],
      ["run-shell", a, "run-shell from the project"],
      ["only-b", b, "Only B from the project"],
    ]);
    expect(view.shadowed).toEqual([{ id: "shared", root: b, dirPath: join(b, ".vek-agent/skills/shared"), shadowedBy: join(a, ".vek-agent/skills/shared") }]);
    expect(view.errors).toEqual([{ path: join(a, ".claude/skills/broken/SKILL.md"), message: "SKILL.md has no frontmatter (it must start with ---)" }]);

    const merged = mergeWithInstalled(installed, view);
    expect(merged.skills.filter((s) => s.origin === "project").map((s) => s.id)).toEqual(["shared", "only-b"]);
    expect(merged.skills.find((s) => s.id === "my-notes")!.origin).toBe("import");
    expect(merged.skills.find((s) => s.id === "run-shell")!.origin).toBe("bundled");
    expect(merged.shadowed.map((s) => [s.id, s.shadowedBy])).toEqual([
      ["shared", join(a, ".vek-agent/skills/shared")],
      ["my-notes", "~/.vek-agent/skills/my-notes"],
      ["run-shell", "~/.vek-agent/skills/run-shell"],
    ]);
  });

  it("switches project skills per workspace and reads at most 24", async () => {
    const root = join(src, "proj-many");
    for (let i = 0; i < 30; i++) put(join(root, `.vek-agent/skills/s${String(i).padStart(2, "0")}/SKILL.md`), manual(`s${String(i).padStart(2, "0")}`));
    const store = memoryProjectSwitchStore();
    const project = new ProjectSkills(projectReadCalls(native!.invoke), store, (c) => changes.push(c));
    const first = await project.scan("ws1", [root]);
    expect(first.skills.length).toBe(24);
    expect(first.skills.every((s) => s.enabled && !s.manualOnly)).toBe(true);

    await project.setEnabled("ws1", first.skills[0]!.id, false);
    await project.setInvocation("ws1", first.skills[1]!.id, "manual");
    expect(await store.load()).toEqual({ disabled: [`ws1:${first.skills[0]!.id}`], invocation: { [`ws1:${first.skills[1]!.id}`]: "manual" } });
    const again = await project.scan("ws1", [root]);
    expect([again.skills[0]!.enabled, again.skills[1]!.manualOnly]).toEqual([false, true]);
    const other = await project.scan("ws2", [root]);
    expect([other.skills[0]!.enabled, other.skills[1]!.manualOnly]).toEqual([true, false]);
    expect(changes).toEqual([`Skill "${first.skills[0]!.id}" disabled`, `Skill "${first.skills[1]!.id}" invocation set to manual`]);
  });
});

describe.skipIf(!existsSync(VEKCTL))("files shipped with a skill", () => {
  it("writes checked files and refuses a bad set before writing any", async () => {
    await manager.installFromSkillMd("---\nname: shipper\n---\nSee run.sh.\n", "create");
    expect(await manager.writeSkillExtraFiles("shipper", [{ path: "run.sh", content: "echo hi\n" }, { path: "refs/a.md", content: "A" }])).toEqual([]);
    expect(await manager.listSkillDirFiles("shipper")).toEqual(["SKILL.md", "refs/a.md", "run.sh"]);
    const refused = await manager.writeSkillExtraFiles("shipper", [{ path: "ok.md", content: "fine" }, { path: "../out.md", content: "no" }]);
    expect(refused).toEqual([{ path: "", message: expect.stringContaining('Invalid file path "../out.md"') }]);
    expect(await manager.listSkillDirFiles("shipper")).toEqual(["SKILL.md", "refs/a.md", "run.sh"]);
  });
});
