// @vitest-environment jsdom
// The import section and its wizard against the real native commands (vekctl) and a real
// conversation database: a Codex store in the runner's HOME is found, offered, imported once,
// and offered as already imported the second time; the dialog stays open while writing.
import { rmSync } from "node:fs";
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { importSelected, type ImportDeps } from "../../../agent/import/importer";
import { codexRolloutText, writeCodexRollout } from "../../../agent/import/fixture_store";
import { environmentOf, type ImportEnvironment } from "../../../agent/import/runtime";
import { randomId } from "../../../agent/repo/random_id";
import { ConversationService } from "../../../agent/repo/service";
import { openRepo, type OpenRepo } from "../../../agent/repo/test_fixtures";
import { nativeDirectoryCheck, WorkspaceStore } from "../../../agent/workspaces/store";
import { initI18n } from "../../../i18n";
import { createNativeAdapter } from "../../../platform/adapter";
import { mountPerTest, root } from "../../../test_support/dom";
import { HAVE_VEKCTL, makeOutsideDir } from "../../../test_support/vekctl";
import { ImportSection } from "./import_section";

mountPerTest();

const q = (sel: string) => document.body.querySelector<HTMLElement>(sel);
const qa = (sel: string) => [...document.body.querySelectorAll<HTMLElement>(sel)];
const wizardStep = () => q("[data-testid=import-wizard]")?.dataset.step;

async function until(check: () => boolean, what: string, tries = 200): Promise<void> {
  for (let i = 0; i < tries; i++) {
    if (check()) return;
    await act(async () => new Promise((r) => setTimeout(r, 25)));
  }
  throw new Error("timed out waiting for " + what);
}

describe.skipIf(!HAVE_VEKCTL)("import wizard", () => {
  let open: OpenRepo;
  let deps: ImportDeps;
  let service: ConversationService;
  let project: string;

  beforeAll(async () => {
    await initI18n();
  });
  beforeEach(async () => {
    open = await openRepo(makeOutsideDir("vek-wizard-home-"));
    const adapter = createNativeAdapter(open.runner.invoke);
    service = new ConversationService({ repository: open.repo });
    const call = (command: string, args: Record<string, unknown>) => open.runner.invoke(command, args);
    deps = {
      call,
      conversations: service,
      workspaces: new WorkspaceStore({ openDocument: (f) => adapter.kv.load(f, { autoSave: false }), checkDirectory: nativeDirectoryCheck(open.runner.invoke) }),
      defaultWorkspaceDir: async () => String(await call("workspace_default_path", {})),
      writeText: async (path, text) => void (await call("workspace_write_bytes", { path, contents: [...new TextEncoder().encode(text)] })),
      now: Date.now,
      newId: () => randomId(),
    };
    project = makeOutsideDir("vek-wizard-project-");
    for (const [n, prompt] of ["fix the parser", "write the docs"].entries()) {
      const id = `0199cccc-0000-7000-8000-00000000000${n}`;
      writeCodexRollout(open.runner.home, `rollout-2024-06-01T08-0${n}-00-${id}.jsonl`, codexRolloutText(id, project, prompt, [], n));
    }
  });
  afterEach(async () => {
    await open.runner.stop();
    for (const dir of [open.runner.home, project]) rmSync(dir, { recursive: true, force: true });
  });

  async function openWizard(env: ImportEnvironment): Promise<void> {
    await act(async () => root.render(<ImportSection env={env} />));
    await act(async () => q("[data-testid=import-open]")!.click());
    await until(() => qa("[data-testid=import-source]").length > 0, "the sources");
  }

  it("finds Codex, imports its sessions and offers them as already imported the second time", async () => {
    await openWizard(environmentOf(deps));
    const codex = q("[data-testid=import-source][data-kind=codex]")!;
    expect(codex.textContent).toContain("Codex");
    expect(q("[data-testid=import-wizard]")!.textContent).toContain("Not installed: Claude Code");
    await act(async () => codex.click());
    await until(() => wizardStep() === "select", "the selection");
    expect(qa("[data-testid=import-candidate]").map((c) => c.textContent)).toEqual([expect.stringContaining("write the docs"), expect.stringContaining("fix the parser")]);
    expect(q("[data-testid=import-run]")!.textContent).toBe("Import 2 sessions");
    await act(async () => q("[data-testid=import-run]")!.click());
    await until(() => wizardStep() === "done", "the result");
    expect(q("[data-testid=import-done-sessions]")!.textContent).toBe("2");
    expect(q("[data-testid=import-done-turns]")!.textContent).toBe("2");
    expect(q("[data-testid=import-done-workspaces]")!.textContent).toBe("1");
    expect((await open.repo.listConversations()).map((r) => r.origin)).toEqual(["codex", "codex"]);

    await act(async () => q("[data-testid=import-another]")!.click());
    await until(() => qa("[data-testid=import-source]").length > 0, "the sources again");
    await act(async () => q("[data-testid=import-source][data-kind=codex]")!.click());
    await until(() => wizardStep() === "select", "the second selection");
    expect(q("[data-testid=import-already]")!.textContent).toBe("2 already imported (skipped)");
    expect(q("[data-testid=import-run]")!.hasAttribute("disabled")).toBe(true);
  });

  it("cannot be closed while the import runs", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const real = environmentOf(deps);
    await openWizard({ ...real, run: async (scan, keys, options) => (await held, importSelected(scan, keys, options, deps)) });
    await act(async () => q("[data-testid=import-source][data-kind=codex]")!.click());
    await until(() => wizardStep() === "select", "the selection");
    await act(async () => q("[data-testid=import-run]")!.click());
    expect(wizardStep()).toBe("running");
    expect(q("[data-testid=import-x]")).toBeNull();
    await act(async () => q("[data-testid=import-wizard]")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(wizardStep()).toBe("running");
    release();
    await until(() => wizardStep() === "done", "the result");
    await act(async () => q("[data-testid=import-close]")!.click());
    expect(q("[data-testid=import-wizard]")).toBeNull();
  });

  it("names the cap, not the number of sessions found, when a source holds more than it lists", async () => {
    const { SCAN_LIMIT } = await import("../../../agent/import/scan");
    // Every other file holds no prompt of its own, so fewer sessions than files are offered.
    for (let n = 0; n <= SCAN_LIMIT; n++) {
      const id = `0199dddd-0000-7000-8000-${String(n).padStart(12, "0")}`;
      const prompt = n % 2 === 0 ? `task ${n}` : "<environment_context><cwd>/x</cwd></environment_context>";
      writeCodexRollout(open.runner.home, `rollout-2024-06-02T00-00-00-${id}.jsonl`, codexRolloutText(id, project, prompt));
    }
    await openWizard(environmentOf(deps));
    await act(async () => q("[data-testid=import-source][data-kind=codex]")!.click());
    await until(() => wizardStep() === "select", "the selection", 2400);
    const offered = qa("[data-testid=import-candidate]").length;
    expect(offered).toBeLessThan(SCAN_LIMIT);
    expect(q("[data-testid=import-total]")!.textContent).toBe(`${offered} sessions total`);
    expect(q("[data-testid=import-most-recent]")!.textContent).toBe(`showing only the most recent ${SCAN_LIMIT}`);
  }, 120_000);
});
