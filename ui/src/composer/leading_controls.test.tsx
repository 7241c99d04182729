// @vitest-environment jsdom
// The approval selector's writes (none when nothing changes, full access lifting an enforced
// sandbox, a failed write shown as a toast) and the agent chooser's order.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { defaultSecurity, type WorkspaceSecurity } from "../agent/workspaces/types";
import { initI18n } from "../i18n";
import { toaster } from "../util/toasts";
import { agentOrder, ApprovalSelector, securityAfter } from "./leading_controls";
import { container, mountPerTest, remount, root, stubResizeObserver } from "../test_support/dom";

mountPerTest();
beforeAll(async () => {
  await initI18n();
  stubResizeObserver();
});

describe("security choices", () => {
  const base = defaultSecurity();
  it.each([
    [{ kind: "approval", mode: "ask" }, true, null],
    [{ kind: "approval", mode: "auto" }, false, ["auto", "workspace"]],
    [{ kind: "approval", mode: "full" }, true, ["full", "full"]],
    [{ kind: "approval", mode: "full" }, false, ["full", "workspace"]],
    [{ kind: "sandbox", mode: "readOnly" }, true, ["ask", "readOnly"]],
  ] as const)("%j enforced=%s", (choice, enforced, expected) => {
    const next = securityAfter(base, choice, enforced);
    expect(next && [next.approvalMode, next.sandbox.mode]).toEqual(expected);
  });

  it("orders built-in agents first, then the user's by last change", () => {
    const order = agentOrder([
      { id: "mine-old", name: "Old", builtIn: false, updatedAt: 1 },
      { id: "general", name: "General Assistant", builtIn: true },
      { id: "mine-new", name: "New", builtIn: false, updatedAt: 5 },
      { id: "coder", name: "Coder", builtIn: true },
    ]);
    expect(order.map((a) => a.id)).toEqual(["general", "coder", "mine-new", "mine-old"]);
  });
});

describe("approval selector", () => {
  function openWith(security: WorkspaceSecurity | null, enforced: boolean, onChange: (s: WorkspaceSecurity) => Promise<void>) {
    act(() => root.render(<ApprovalSelector security={security} sandboxEnforced={enforced} onChange={onChange} />));
    const trigger = container.querySelector<HTMLButtonElement>("[data-testid=approval-trigger]")!;
    act(() => {
      trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    });
    return [...document.querySelectorAll<HTMLElement>("[role=menuitem]")];
  }

  it("lists the sandbox levels only where a sandbox is enforced and writes the choice", async () => {
    const writes: WorkspaceSecurity[] = [];
    let items = openWith(defaultSecurity(), false, async (s) => void writes.push(s));
    expect(items.map((i) => i.textContent?.split("Commands")[0].split("An AI")[0].split("Everything")[0])).toEqual([
      "Ask for approval",
      "Approve for me",
      "Full access",
    ]);
    expect(document.body.textContent).toContain("Linux kernel doesn't offer the Landlock sandbox");
    expect(document.body.textContent).not.toContain("macOS");
    await act(async () => items[2].click());
    expect(writes.map((w) => [w.approvalMode, w.sandbox.mode])).toEqual([["full", "workspace"]]);
    remount();
    items = openWith(defaultSecurity(), true, async (s) => void writes.push(s));
    expect(items).toHaveLength(6);
  });

  it("needs a workspace and shows a failed write", async () => {
    const failing = openWith(defaultSecurity(), false, async () => {
      throw new Error("");
    });
    const before = toaster.store.get().toasts.length;
    await act(async () => failing[1].click());
    expect(toaster.store.get().toasts.slice(before).map((t) => t.title)).toEqual(["Failed to update security settings"]);
    act(() => root.render(<ApprovalSelector security={null} sandboxEnforced={false} onChange={async () => {}} />));
    const trigger = container.querySelector<HTMLButtonElement>("[data-testid=approval-trigger]")!;
    expect(trigger.disabled).toBe(true);
    expect(trigger.getAttribute("title")).toBe("Choose a workspace first");
  });
});
