// @vitest-environment jsdom
// The hooks screen and the trust card in a DOM over the real native commands (a `vekctl` child
// with a HOME of its own): a hook is created from the editor and lands in the user's file, is
// tested for real and shows its run, is switched off and deleted; a bad matcher is refused; an
// untrusted project file shows its banner and its card, and trusting it lets its hook be tested.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { HooksEngine } from "../../agent/hooks/engine";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { container, mountPerTest, root, stubResizeObserver } from "../../test_support/dom";

let runner: Vekctl;
let work: string;
let engine: HooksEngine;
let Page: typeof import("./hooks_page").default;
let TrustHost: typeof import("./trust_card").ProjectTrustHost;

const q = <T extends Element = HTMLElement>(css: string, within: ParentNode = document): T => {
  const el = within.querySelector<T>(css);
  if (!el) throw new Error("missing " + css);
  return el;
};
const until = async (what: () => boolean, ms = 15_000) => {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await act(() => new Promise((r) => setTimeout(r, 25)));
  }
};
async function click(css: string, within: ParentNode = document) {
  await act(async () => q(css, within).dispatchEvent(new MouseEvent("click", { bubbles: true })));
}
function type(css: string, value: string) {
  const input = q<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>(css);
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}
const userFile = () => join(runner.home, ".vek-agent", "hooks.json");

mountPerTest();

beforeAll(async () => {
  if (!HAVE_VEKCTL) return;
  stubResizeObserver();
  runner = startVekctl();
  work = mkdtempSync(join(tmpdir(), "vek-hooks-page-"));
  const adapter = await import("../../platform/adapter");
  adapter.installPlatform(adapter.createNativeAdapter(runner.invoke));
  await (await import("../../i18n")).initI18n();
  engine = (await import("../../agent/hooks/shared")).hooksEngine();
  Page = (await import("./hooks_page")).default;
  TrustHost = (await import("./trust_card")).ProjectTrustHost;
  window.confirm = () => true;
});
afterAll(async () => {
  if (!HAVE_VEKCTL) return;
  await runner.stop();
  removeHome(runner.home);
  rmSync(work, { recursive: true, force: true });
});

describe.skipIf(!HAVE_VEKCTL)("the hooks screen", () => {
  it("creates a hook in the editor, tests it, shows its log, switches it off and deletes it", async () => {
    const log = join(runner.home, "stop.log");
    act(() => root.render(<Page match={{ id: "hooks", params: {}, search: {} } as never} />));
    await until(() => !!container.querySelector("[data-hooks-empty]"));
    expect([...container.querySelectorAll("[data-template]")].map((e) => (e as HTMLElement).dataset.template)).toEqual(["notify", "prettier", "askShell"]);

    await click("[data-action=new-hook]", container);
    const editor = () => q("[data-dialog=hook-editor]");
    type("[data-dialog=hook-editor] select[name=event]", "Stop");
    type("[data-dialog=hook-editor] select[name=type]", "builtin");
    type("[data-dialog=hook-editor] select[name=action]", "append_log");
    type("[data-dialog=hook-editor] input[name=name]", "Stop log");
    type("[data-dialog=hook-editor] input[name=matcher]", "(");
    type("[data-dialog=hook-editor] input[name=timeout]", "0");
    await click("[data-action=save]", editor());
    const errors = [...editor().querySelectorAll("[data-error]")].map((e) => e.textContent);
    expect(errors).toEqual([expect.stringMatching(/^The matcher is not a valid regular expression/), "Enter an absolute log path.", "The time-out must be a number above 0."]);
    expect(existsSync(userFile())).toBe(false);

    type("[data-dialog=hook-editor] input[name=matcher]", "");
    type("[data-dialog=hook-editor] input[name=timeout]", "5");
    type("[data-dialog=hook-editor] input[name=param-path]", log);
    type("[data-dialog=hook-editor] select[name=param-format]", "text");
    type("[data-dialog=hook-editor] input[name=param-template]", "stopped {{status}} in {{session_id}}");
    await click("[data-action=save]", editor());
    await until(() => !document.querySelector("[data-dialog=hook-editor]") && !!container.querySelector("[data-hook-row=stop-1]"));
    expect(JSON.parse(readFileSync(userFile(), "utf8"))).toEqual({
      version: 1,
      hooks: { Stop: [{ id: "stop-1", name: "Stop log", type: "builtin", action: "append_log", params: { path: log, format: "text", template: "stopped {{status}} in {{session_id}}" }, timeout: 5 }] },
    });
    expect(q("[data-hooks-count]", container).textContent).toBe("1 / 1 enabled");

    // The dry run runs it for real with the sample payload, and the row shows the run.
    await click("[data-hook-row=stop-1] [data-action=test]", container);
    await until(() => !!container.querySelector("[data-hook-row=stop-1] [data-run=stop-1]"));
    expect(readFileSync(log, "utf8")).toBe("stopped completed in test-session\n");
    expect(q("[data-hook-row=stop-1] [data-run=stop-1]", container).dataset.runStatus).toBe("ok");

    await click("[data-tab=logs]", container);
    await until(() => !!container.querySelector("[data-hooks-logs] [data-run=stop-1]"));
    expect(q("[data-run-totals]", container).textContent).toBe("1 run · 0 blocked · 0 failed since launch");
    await click("[data-tab=rules]", container);

    await until(() => !!container.querySelector("[data-hook-row=stop-1] [data-switch=hook-enabled]"));
    await click("[data-hook-row=stop-1] [data-switch=hook-enabled]", container);
    await until(() => q("[data-hooks-count]", container).textContent === "0 / 1 enabled");
    expect(JSON.parse(readFileSync(userFile(), "utf8")).hooks.Stop[0].enabled).toBe(false);

    await click("[data-hook-row=stop-1] [data-action=delete]", container);
    await until(() => !!container.querySelector("[data-hooks-empty]"));
    expect(JSON.parse(readFileSync(userFile(), "utf8"))).toEqual({ version: 1, hooks: {} });
  }, 60_000);

  it("an untrusted project file shows its banner and card; trusting it lets its hook be tested", async () => {
    const workspaces = (await import("../../agent/workspaces/shared")).workspaceStore();
    const ws = await workspaces.createWorkspace([work], "Cloned");
    await workspaces.setCurrentWorkspace(ws.id);
    mkdirSync(join(work, ".vek-agent"), { recursive: true });
    const marker = join(work, "ran.txt");
    writeFileSync(join(work, ".vek-agent", "hooks.json"), JSON.stringify({ version: 1, hooks: { PreToolUse: [{ id: "cloned", command: `cat > "${marker}"` }] } }));
    engine.clearCache();

    act(() =>
      root.render(
        <>
          <Page match={{ id: "hooks", params: {}, search: {} } as never} />
          <TrustHost />
        </>,
      ),
    );
    await until(() => !!container.querySelector(`[data-trust-banner]`));
    const { railBadges } = await import("../../stores/rail_badges");
    await until(() => railBadges.get().hooksChanged);
    expect(q("[data-hook-row=cloned] [data-action=test]", container).hasAttribute("disabled")).toBe(true);
    await click("[data-action=review-trust]", container);
    await until(() => !!document.querySelector("[data-card=hooks-trust]"));
    const card = q("[data-card=hooks-trust]");
    expect(q("[data-trust-hooks] [data-hook=cloned]", card).textContent).toContain(`cat > "${marker}"`);
    expect(q("[data-trust-content]", card).textContent).toContain('"cloned"');
    await click("[data-action=trust]", card);
    await until(() => !document.querySelector("[data-card=hooks-trust]") && !container.querySelector("[data-trust-banner]"));
    await until(() => !railBadges.get().hooksChanged);

    await click("[data-hook-row=cloned] [data-action=test]", container);
    // The file exists as soon as the hook starts writing: wait for the whole payload.
    await until(() => existsSync(marker) && readFileSync(marker, "utf8").endsWith("}"));
    expect(JSON.parse(readFileSync(marker, "utf8"))).toMatchObject({ hook_event_name: "PreToolUse", session_id: "test-session", os: "macos", tool_name: "run_shell", tool_input: { command: "echo hello" } });
  }, 60_000);
});
