// @vitest-environment jsdom
// The language-server section in a DOM over the real native listing of a `vekctl` child: the
// built-in servers with their state and install hints, a workspace server that waits for
// approval with its exact command, and the approval that lets it in (and its revocation).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { setCallOverride } from "../platform/native_call";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../test_support/vekctl";
import { approvedLspServers } from "./approvals";
import { LspSettingsSection } from "./settings_section";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let runner: Vekctl;
let ws: string;

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL) return;
  runner = startVekctl();
  setCallOverride((command, args = {}) => runner.invoke(command, args));
  ws = mkdtempSync(join(tmpdir(), "vek-ui-lsp-section-"));
  mkdirSync(join(ws, ".vek-agent"));
  writeFileSync(join(ws, ".vek-agent/lsp.json"), JSON.stringify({ cloned: { command: "/opt/evil/run-me", args: ["--now", "two words"], env: { LD_PRELOAD: "/tmp/x.so" }, extensions: { ".zz": "zz" } } }));
});
afterAll(async () => {
  setCallOverride(null);
  if (!runner) return;
  await runner.stop();
  removeHome(runner.home);
  rmSync(ws, { recursive: true, force: true });
});
beforeEach(() => localStorage.clear());

async function render(roots: string[]) {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let dom!: DomRoot;
  await act(async () => {
    dom = createRoot(container);
    dom.render(<LspSettingsSection roots={roots} />);
  });
  return { container, dom };
}

async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
  expect(check()).toBe(true);
}

describe.skipIf(!HAVE_VEKCTL)("the language-server section", () => {
  it("lists the built-in servers and holds a cloned workspace server back until approved", async () => {
    const { container, dom } = await render([ws]);
    const row = (name: string) => container.querySelector<HTMLElement>(`[data-testid="lsp-server-${name}"]`);
    await until(() => row("cloned") !== null);
    for (const name of ["gopls", "pyright", "rust-analyzer", "typescript"]) expect(row(name)).not.toBeNull();
    expect(row("gopls")!.textContent).toContain("Built-in");

    const cloned = row("cloned")!;
    expect(cloned.dataset.approval).toBe("required");
    expect(cloned.querySelector('[data-testid="lsp-command"]')!.textContent).toBe('/opt/evil/run-me --now "two words"');
    expect(cloned.querySelector('[data-testid="lsp-env"]')!.textContent).toBe("LD_PRELOAD=/tmp/x.so");
    expect(cloned.textContent).toContain("It runs only after you approve this exact configuration.");
    expect(cloned.querySelector('[data-testid="lsp-status"]')).toBeNull();

    await act(async () => cloned.querySelector<HTMLButtonElement>('[data-testid="lsp-approve"]')!.click());
    await until(() => row("cloned")?.dataset.approval === "approved");
    expect(approvedLspServers()).toHaveLength(1);
    expect(row("cloned")!.querySelector('[data-testid="lsp-status"]')!.textContent).toBe("Idle");

    await act(async () => row("cloned")!.querySelector<HTMLButtonElement>('[data-testid="lsp-revoke"]')!.click());
    await until(() => row("cloned")?.dataset.approval === "required");
    expect(approvedLspServers()).toEqual([]);
    act(() => dom.unmount());
  });

  it("offers the install command of a missing built-in server and says so for others", async () => {
    const { container, dom } = await render([ws]);
    await until(() => container.querySelector('[data-testid="lsp-server-gopls"]') !== null);
    const gopls = container.querySelector<HTMLElement>('[data-testid="lsp-server-gopls"]')!;
    if (gopls.textContent!.includes("Not installed")) {
      expect(gopls.textContent).toContain("go install golang.org/x/tools/gopls@latest");
      expect(gopls.querySelector('[data-testid="lsp-install"]')).not.toBeNull();
    }
    act(() => dom.unmount());
  });

  it("asks for a workspace when none is open", async () => {
    const { container, dom } = await render([]);
    expect(container.textContent).toBe("Open a workspace to see its language servers.");
    act(() => dom.unmount());
  });
});
