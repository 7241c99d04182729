// The manager against the real native skills commands (vekctl with a home of its own).
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { SkillError } from "./errors";
import { memorySwitchStore, SkillsManager } from "./manager";
import { skillStoreCalls } from "./store_calls";

let native: NativeRunner | null = null;
let src = "";
let manager: SkillsManager;
let changes: string[] = [];

function put(path: string, text: string) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

beforeAll(async () => {
  native = await startNativeRunner();
  src = mkdtempSync(join(tmpdir(), "vek-skill-src-"));
}, 60_000);
afterAll(() => {
  native?.stop();
  if (src) rmSync(src, { recursive: true, force: true });
});
beforeEach(() => {
  changes = [];
  if (native) manager = new SkillsManager(skillStoreCalls(native.invoke), memorySwitchStore(), (m) => changes.push(m));
});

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
    const listed = (await manager.reloadInstalledSkills()).skills;
    expect(listed.map((s) => s.id)).toEqual(["my-skill-tool"]);
    expect(listed[0]!.references).toEqual([{ name: "guide", summary: "First line of the guide", body: "\n\nFirst line of the guide\nmore" }]);
    expect(listed[0]!.enabled).toBe(true);

    await manager.setSkillEnabled("my-skill-tool", false);
    await manager.setSkillInvocation("my-skill-tool", "manual");
    const again = (await manager.reloadInstalledSkills()).skills[0]!;
    expect([again.enabled, again.manualOnly]).toEqual([false, true]);

    await manager.uninstallSkill("my-skill-tool");
    expect((await manager.reloadInstalledSkills()).skills).toEqual([]);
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
