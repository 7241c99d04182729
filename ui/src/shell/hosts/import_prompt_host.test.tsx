// @vitest-environment jsdom
// The import prompt: when it is offered, which clients it lists, its wait of 1.2 s, and its
// three answers (later, never again, choose what to import).
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { container, mountPerTest, root } from "../../test_support/dom";
import { initI18n } from "../../i18n";
import { settings } from "../../stores/settings";
import { checkImport, IMPORT_PROMPT_DELAY_MS, importCandidates, ImportPromptHost, ImportPromptView, offersImport, type ImportCandidate, type PromptConditions } from "./import_prompt_host";

const ready: PromptConditions = { desktop: true, signedIn: true, onboardingDone: true, dismissed: false, conversations: 0 };

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

describe("when it is offered", () => {
  it.each<[string, Partial<PromptConditions>, boolean]>([
    ["everything in place", {}, true],
    ["on a phone", { desktop: false }, false],
    ["signed out", { signedIn: false }, false],
    ["before the onboarding ends", { onboardingDone: false }, false],
    ["turned off", { dismissed: true }, false],
    ["with a conversation", { conversations: 1 }, false],
  ])("%s: %s", (_n, change, offered) => {
    expect(offersImport({ ...ready, ...change })).toBe(offered);
  });

  it("lists installed clients that hold sessions, by their names", () => {
    expect(importCandidates([
      { kind: "codex", installed: true, sessions: 12, root: "/h/.codex" },
      { kind: "claude-code", installed: true, sessions: 3.7 },
      { kind: "cursor", installed: false, sessions: 40 },
      { kind: "zcode", installed: true, sessions: 0 },
      { kind: "workbuddy", installed: true, sessions: "9" },
      null,
      { kind: "newcomer", installed: true, sessions: 1 },
    ])).toEqual([
      { kind: "codex", name: "Codex", sessions: 12 }, { kind: "claude-code", name: "Claude Code", sessions: 3 }, { kind: "newcomer", name: "newcomer", sessions: 1 },
    ]);
    expect(importCandidates({ error: "x" })).toEqual([]);
  });

  const deps = (conditions: PromptConditions, probe: () => Promise<unknown>) => {
    const timers: Array<{ ms: number; fn: () => void; live: boolean }> = [];
    return {
      timers,
      deps: {
        conditions: async () => conditions,
        probe,
        setTimer: (fn: () => void, ms: number) => {
          const timer = { ms, fn, live: true };
          timers.push(timer);
          return timer;
        },
        clearTimer: (h: unknown) => void ((h as { live: boolean }).live = false),
      },
    };
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("asks after 1.2 s and offers what the probe found; a failing probe or no candidates offer nothing", async () => {
    const found: ImportCandidate[][] = [];
    const ok = deps(ready, async () => [{ kind: "codex", installed: true, sessions: 2 }]);
    checkImport(ok.deps, (c) => found.push(c));
    expect(ok.timers.map((t) => t.ms)).toEqual([IMPORT_PROMPT_DELAY_MS]);
    ok.timers[0].fn();
    await flush();
    expect(found).toEqual([[{ kind: "codex", name: "Codex", sessions: 2 }]]);

    for (const probe of [async () => Promise.reject(new Error("Command migrate_probe not found")), async () => []]) {
      const r = deps(ready, probe);
      checkImport(r.deps, (c) => found.push(c));
      r.timers[0].fn();
      await flush();
    }
    const asked: string[] = [];
    const closed = deps({ ...ready, conversations: 3 }, async () => (asked.push("probe"), []));
    checkImport(closed.deps, (c) => found.push(c));
    closed.timers[0].fn();
    await flush();
    expect(asked).toEqual([]);
    expect(found).toHaveLength(1);
  });

  it("a check cancelled before its time never runs", () => {
    const r = deps(ready, async () => []);
    checkImport(r.deps, () => undefined)();
    expect(r.timers[0].live).toBe(false);
  });
});

describe("the dialog", () => {
  const candidates = [{ kind: "codex", name: "Codex", sessions: 12 }, { kind: "claude-code", name: "Claude Code", sessions: 1 }];

  it("one row per client with its session count, and the three answers", async () => {
    const answers: string[] = [];
    await act(() => root.render(<ImportPromptView candidates={candidates} onClose={() => answers.push("later")} onNever={() => answers.push("never")} onChoose={() => answers.push("choose")} />));
    const dialog = document.querySelector("[data-dialog=import-prompt]")!;
    expect(dialog.textContent).toContain("Bring your conversations over");
    expect([...dialog.querySelectorAll("[data-client]")].map((r) => r.textContent)).toEqual(["CodexUp to 12 sessions", "Claude CodeUp to 1 session"]);
    for (const action of ["later", "never", "choose"]) await act(() => dialog.querySelector<HTMLElement>(`[data-action=${action}]`)!.click());
    expect(answers).toEqual(["later", "never", "choose"]);
  });

  it("in the host it shows after its wait, and don't-show-again is remembered", async () => {
    const { auth } = await import("../../auth");
    auth().store.set({ status: "authenticated" } as never);
    settings().store.set({ themeOnboarding: "done", migrationPromptDismissed: false });
    const timers: Array<() => void> = [];
    const deps = {
      conditions: async () => ready,
      probe: async () => [{ kind: "codex", installed: true, sessions: 4 }],
      setTimer: (fn: () => void) => timers.push(fn),
      clearTimer: () => undefined,
    };
    await act(() => root.render(<ImportPromptHost deps={deps} />));
    await act(async () => {
      timers.at(-1)!();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(document.querySelector("[data-dialog=import-prompt]")).not.toBeNull();
    await act(() => document.querySelector<HTMLElement>("[data-dialog=import-prompt] [data-action=never]")!.click());
    expect(settings().store.get().migrationPromptDismissed).toBe(true);
    expect(document.querySelector("[data-dialog=import-prompt]")).toBeNull();
  });
});
