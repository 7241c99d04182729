// @vitest-environment jsdom
// The setup dialogs in a real DOM over their request stores: the extension dialog answers a
// request once the extension connects during it (not when it was connected already), shows
// install failures with the right advice, and the local-network dialog answers once the probe
// says allowed. The native side is a scripted status sequence: a connector extension cannot
// connect inside a test.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { ExtensionSetupStore } from "../../agent/browser/extension_setup";
import { LocalNetworkPrompt } from "../../agent/browser/local_network_prompt";
import { initI18n } from "../../i18n";
import { mountPerTest, root } from "../../test_support/dom";
import { ExtensionSetupDialog, LocalNetworkDialog, type DialogCall } from "./browser_dialogs";

beforeAll(async () => {
  await initI18n();
});
afterEach(() => {
  document.body.innerHTML = "";
});
mountPerTest();

const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel);
const settle = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

// browser_status answers from the list in turn, the last one from then on.
function scripted(statuses: Array<Record<string, unknown>>, install: Record<string, unknown> | Error = { connected: true }): { call: DialogCall; seen: string[] } {
  const seen: string[] = [];
  return {
    seen,
    call: async (name, args) => {
      seen.push(args.browser ? `${name}:${String(args.browser)}` : name);
      if (name === "browser_status") return statuses.length > 1 ? statuses.shift() : statuses[0];
      if (name === "browser_install_extension") {
        if (install instanceof Error) throw install;
        return install;
      }
      return null;
    },
  };
}

const FOLDER = "/home/u/.vek-agent/chrome-extension";
const OFF = { extension: false, extension_folder: FOLDER, browsers: ["edge", "brave"] };
const ON = { ...OFF, extension: true };

describe("extension setup dialog", () => {
  it("answers true 1.2 s after the extension connects during a request with a reason", async () => {
    const store = new ExtensionSetupStore();
    const { call } = scripted([OFF, ON]);
    act(() => root.render(<ExtensionSetupDialog store={store} call={call} />));
    let answer: boolean | null = null;
    await act(async () => void store.request({ reason: "read your mail" }).then((ok) => (answer = ok)));
    await settle(50);
    expect($("[data-reason]")!.textContent).toBe("The Agent needs your everyday browser: read your mail");
    expect($("[data-status]")!.textContent).toContain("Waiting for the extension to connect…");
    expect([...document.body.querySelectorAll("[data-install]")].map((b) => b.textContent)).toEqual(["Install in Microsoft Edge", "Install in Brave"]);
    expect($("[data-folder]")!.textContent).toBe(FOLDER);
    await settle(1600);
    expect($("[data-status]")!.textContent).toContain("Extension connected — the Agent will continue");
    expect(answer).toBeNull();
    await settle(1300);
    expect(answer).toBe(true);
    expect($("[data-card=extension-setup]")).toBeNull();
  });

  it("does not answer by itself when the extension was connected already; Done answers true", async () => {
    const store = new ExtensionSetupStore();
    const { call } = scripted([ON]);
    act(() => root.render(<ExtensionSetupDialog store={store} call={call} />));
    let answer: boolean | null = null;
    await act(async () => void store.request({ reason: "x" }).then((ok) => (answer = ok)));
    await settle(1700);
    expect(answer).toBeNull();
    expect($("[data-status]")!.textContent).toContain("Extension connected");
    expect($("[data-action=finish]")!.textContent).toBe("Done");
    await act(async () => $("[data-action=finish]")!.click());
    expect(answer).toBe(true);
  });

  it.each([
    [{ connected: false, error: "NOT_SUPPORTED: automatic extension install is only available on macOS for now" }, "[data-problem='']", "The automatic install didn't finish. You can do it in three steps: NOT_SUPPORTED"],
    [new Error("Accessibility permission is missing"), "[data-problem=accessibility]", "Give Vek Agent the Accessibility permission first, then click install again."],
  ])("an install that does not connect shows the advice (%#)", async (install, where, text) => {
    const store = new ExtensionSetupStore();
    const { call, seen } = scripted([OFF], install);
    act(() => root.render(<ExtensionSetupDialog store={store} call={call} />));
    let answer: boolean | null = null;
    await act(async () => void store.request({}).then((ok) => (answer = ok)));
    await settle(20);
    await act(async () => $("[data-install=brave]")!.click());
    await settle(20);
    expect(seen).toContain("browser_install_extension:brave");
    expect($(where)!.textContent).toContain(text);
    expect($("[data-action=finish]")!.textContent).toBe("Not now");
    await act(async () => $("[data-action=finish]")!.click());
    expect(answer).toBe(false);
  });
});

describe("local-network dialog", () => {
  it("answers true 1.2 s after the probe says allowed; Later answers false", async () => {
    const states = ["denied", "allowed"];
    const prompt = new LocalNetworkPrompt(async () => ({ state: states.length > 1 ? states.shift() : states[0] }));
    act(() => root.render(<LocalNetworkDialog prompt={prompt} call={async () => null} />));
    let answer: boolean | null = null;
    await act(async () => void prompt.request({ host: "192.168.1.20" }).then((ok) => (answer = ok)));
    await settle(50);
    expect($("[data-card=local-network-setup]")!.textContent).toContain("tried to reach 192.168.1.20 on your local network");
    expect($("[data-status]")!.textContent).toBe("Waiting for permission…");
    await settle(1600);
    expect($("[data-status]")!.textContent).toBe("Allowed — the agent will continue");
    await settle(1300);
    expect(answer).toBe(true);

    const never = new LocalNetworkPrompt(async () => ({ state: "denied" }));
    act(() => root.render(<LocalNetworkDialog prompt={never} call={async () => null} />));
    let second: boolean | null = null;
    await act(async () => void never.request({ host: "10.0.0.5" }).then((ok) => (second = ok)));
    await act(async () => $("[data-action=finish]")!.click());
    expect(second).toBe(false);
  });
});
