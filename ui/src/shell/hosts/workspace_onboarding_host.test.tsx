// @vitest-environment jsdom
// The onboarding dialog: opens on a request, shows its two choices, and a choice answers the
// request and closes it.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { createWorkspaceOnboarding } from "./workspace_onboarding";
import { WorkspaceOnboardingView } from "./workspace_onboarding_host";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(async () => {
  await initI18n();
});

describe("workspace onboarding dialog", () => {
  it("asks, then answers the request with the default workspace", async () => {
    const flow = createWorkspaceOnboarding({
      createWorkspace: async (paths) => ({ id: "w1", name: "VekAgent", roots: paths.map((path) => ({ path })) }),
      defaultPath: async () => "/home/u/Documents/VekAgent",
      pickFolder: async () => null,
      canPickFolder: () => true,
      remote: () => false,
      ready: () => {},
    });
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    await act(async () => root.render(<WorkspaceOnboardingView flow={flow} />));
    expect(document.querySelector("[data-dialog=workspace-onboarding]")).toBeNull();
    let answer!: Promise<unknown>;
    await act(async () => void (answer = flow.request()));
    const dialog = document.querySelector("[data-dialog=workspace-onboarding]")!;
    expect(dialog.querySelector("h2")?.textContent).toBe("Choose a workspace");
    expect([...dialog.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Choose another directory…", "Use the default ~/Documents/VekAgent"]);
    await act(async () => (dialog.querySelector("[data-choice=default]") as HTMLElement).click());
    expect(await answer).toMatchObject({ id: "w1" });
    expect(document.querySelector("[data-dialog=workspace-onboarding]")).toBeNull();
    act(() => root.unmount());
  });
});
