// Workspace onboarding: a picked folder or the default one becomes the workspace the request
// answers, a cancelled picker keeps the dialog, a failure shows its text, a newer request or a
// dismissal answers false, remote mode answers false at once, and without a folder picker the
// default workspace is made without asking.
import { describe, expect, it } from "vitest";
import { createWorkspaceOnboarding, type MadeWorkspace, type OnboardingDeps } from "./workspace_onboarding";

function setup(o: Partial<OnboardingDeps> & { picked?: string | null } = {}) {
  const made: string[][] = [];
  const ready: string[] = [];
  const deps: OnboardingDeps = {
    createWorkspace: async (paths) => {
      made.push(paths);
      if (paths[0] === "/bad") throw new Error("Folder not found: /bad");
      return { id: "w" + made.length, name: paths[0].split("/").pop()!, roots: paths.map((path) => ({ path })) };
    },
    defaultPath: async () => "/home/u/Documents/VekAgent",
    pickFolder: async () => (o.picked === undefined ? "/home/u/src/app" : o.picked),
    canPickFolder: () => true,
    remote: () => false,
    ready: (ws) => ready.push(ws.name),
    ...o,
  };
  return { flow: createWorkspaceOnboarding(deps), made, ready };
}

describe("workspace onboarding", () => {
  it.each([
    ["pick", "/home/u/src/app", "app"],
    ["default", "/home/u/Documents/VekAgent", "VekAgent"],
  ] as const)("%s makes the workspace the request answers", async (choice, path, name) => {
    const { flow, made, ready } = setup();
    const answer = flow.request();
    expect(flow.state.get().open).toBe(true);
    await flow.choose(choice);
    expect(((await answer) as MadeWorkspace).roots).toEqual([{ path }]);
    expect(made).toEqual([[path]]);
    expect(ready).toEqual([name]);
    expect(flow.state.get().open).toBe(false);
  });

  it("a cancelled picker keeps the dialog; a failure shows its text and allows another try", async () => {
    const cancelled = setup({ picked: null });
    void cancelled.flow.request();
    await cancelled.flow.choose("pick");
    expect(cancelled.flow.state.get()).toEqual({ open: true, busy: false, error: null });

    const failing = setup({ picked: "/bad" });
    const answer = failing.flow.request();
    await failing.flow.choose("pick");
    expect(failing.flow.state.get()).toEqual({ open: true, busy: false, error: "Folder not found: /bad" });
    await failing.flow.choose("default");
    expect(await answer).toMatchObject({ name: "VekAgent" });
  });

  it("a newer request and a dismissal answer false", async () => {
    const { flow } = setup();
    const first = flow.request();
    const second = flow.request();
    expect(await first).toBe(false);
    flow.dismiss();
    expect(await second).toBe(false);
    expect(flow.state.get().open).toBe(false);
  });

  it("remote mode answers false at once; without a folder picker the default is made silently", async () => {
    expect(await setup({ remote: () => true }).flow.request()).toBe(false);
    const silent = setup({ canPickFolder: () => false });
    expect(await silent.flow.request()).toMatchObject({ name: "VekAgent" });
    expect(silent.flow.state.get().open).toBe(false);
  });
});
