// The remote forwarder against a paired side that runs the real manager on the native store;
// every operation crosses a JSON boundary as it would over the pairing.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { _setSkillsBackend, serveSkillOperations, skillsBackend, SkillsForwarder, type SkillChannel } from "./backend";
import { SkillError } from "./errors";
import { memorySwitchStore, SkillsManager, skillsManager } from "./manager";
import { skillStoreCalls } from "./store_calls";

let native: NativeRunner | null = null;
let src = "";

beforeAll(async () => {
  await initI18n();
  native = await startNativeRunner();
  src = mkdtempSync(join(tmpdir(), "vek-skill-remote-"));
}, 60_000);
afterAll(() => {
  native?.stop();
  if (src) rmSync(src, { recursive: true, force: true });
});

const wire = (serve: SkillChannel): SkillChannel => async (op, args) =>
  JSON.parse(JSON.stringify(await serve(op, JSON.parse(JSON.stringify(args)))));

describe.skipIf(!existsSync(VEKCTL))("skills forwarded to the paired computer", () => {
  it("lists, writes, switches, imports and deletes on the other side", async () => {
    const changes: string[] = [];
    const paired = new SkillsManager(skillStoreCalls(native!.invoke), memorySwitchStore(), (c) => changes.push(c));
    const remote = new SkillsForwarder(wire(serveSkillOperations(paired)));

    const first = await remote.loadInstalledSkills();
    expect(first.skills.filter((s) => s.origin === "bundled").length).toBe(21);
    expect(remote.store.get().loaded).toBe(true);

    await remote.installFromSkillMd("---\nname: Field Notes\ndescription: From the phone\n---\nWrite it down.\n", "create");
    await remote.setSkillInvocation("field-notes", "manual");
    await remote.setSkillEnabled("field-notes", false);
    const notes = remote.store.get().skills.find((s) => s.id === "field-notes")!;
    expect([notes.enabled, notes.manualOnly, notes.frontmatter.description]).toEqual([false, true, "From the phone"]);

    // Errors arrive as skill errors, so the controller shows them in its own language.
    const refused = await remote.installFromSkillMd("---\nname: run-shell\n---\n", "import").catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(SkillError);
    expect((refused as SkillError).code).toBe("bundledName");

    mkdirSync(join(src, "pack/tidy"), { recursive: true });
    writeFileSync(join(src, "pack/tidy/SKILL.md"), "---\nname: tidy\ndescription: Tidy up\n---\nTidy.\n");
    const found = await remote.discoverSkills(join(src, "pack"));
    expect(found.candidates.map((c) => c.id)).toEqual(["tidy"]);
    const { record } = await remote.installSkillCandidate(found.candidates[0]!, "tidy-up");
    expect(record.id).toBe("tidy-up");
    // Only what the paired side discovered can be installed there.
    const forged = await remote.installSkillCandidate({ ...found.candidates[0]!, dir: "/etc" }).catch((e: SkillError) => e.code);
    expect(forged).toBe("notFound");

    await remote.uninstallSkill("field-notes");
    expect(remote.store.get().skills.map((s) => s.id)).not.toContain("field-notes");
    expect(remote.store.get().skills.map((s) => s.id)).toContain("tidy-up");
    expect(changes).toContain('Skill "field-notes" deleted');
  });

  it("swaps the backend and drops the list that was loaded", async () => {
    const forwarder = new SkillsForwarder(async () => ({ ok: { schemaVersion: 1, skills: [] } }));
    skillsManager().store.set({ loaded: true, skills: [] });
    _setSkillsBackend(forwarder);
    expect(skillsBackend()).toBe(forwarder);
    expect(skillsManager().store.get().loaded).toBe(false);
    _setSkillsBackend(null);
    expect(skillsBackend()).toBe(skillsManager());
  });
});
