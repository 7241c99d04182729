// @vitest-environment jsdom
// The network section against the real native proxy commands (vekctl): an address the checks
// refuse is never handed on, a saved proxy is what the native status reports, its password is
// never shown back, and clearing returns to a direct connection.
import { existsSync } from "node:fs";
import { act } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ProxyDeps } from "../../../auth/net_proxy";
import { initI18n } from "../../../i18n";
import { settings } from "../../../stores/settings";
import { container, mountPerTest, root } from "../../../test_support/dom";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../../test_support/native_runner";
import { NetworkSection } from "./network_section";

const PASSWORD = "pr0xy-s3cret-77";

mountPerTest();

describe.skipIf(!existsSync(VEKCTL))("the network section", () => {
  let runner: NativeRunner;
  let calls: string[];
  let native: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  let deps: ProxyDeps;
  beforeAll(async () => {
    await initI18n();
    runner = (await startNativeRunner())!;
    calls = [];
    native = (command, args) => {
      calls.push(command);
      return runner.invoke(command, args ?? {});
    };
    deps = { native: native as ProxyDeps["native"], store: (url) => settings().setProxyOverride(url), applyHttp: () => {} };
  });
  afterAll(() => runner?.stop());

  const q = (css: string) => container.querySelector<HTMLElement>(css);
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 50)));
  async function save(value: string) {
    const input = q("[data-testid=proxy-input]") as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => q("[data-testid=proxy-save]")!.click());
    await settle();
  }

  it("refuses a bad address before the native side, stores a good one and reports it without its password", async () => {
    await act(async () => root.render(<NetworkSection native={native} deps={deps} />));
    await settle();
    const before = (await runner.invoke("net_proxy_status", {})) as { effective: string | null };
    expect(q("[data-testid=proxy-effective]")!.textContent).toBe(before.effective ?? "Direct connection");

    await save("ftp://127.0.0.1:21");
    expect(q("[data-testid=proxy-error]")!.textContent).not.toBe("");
    expect(calls).not.toContain("net_proxy_set_override");

    await save(`http://alice:${PASSWORD}@127.0.0.1:8899`);
    expect(calls).toContain("net_proxy_set_override");
    const status = (await runner.invoke("net_proxy_status", {})) as { source: string; effective: string };
    expect(status.source).toBe("override");
    expect(q("[data-testid=proxy-effective]")!.textContent).toBe(status.effective);
    expect(q("[data-testid=proxy-effective]")!.textContent).toContain("127.0.0.1:8899");
    expect(q("[data-testid=proxy-source]")!.textContent).toBe("Manual");
    expect((q("[data-testid=proxy-input]") as HTMLInputElement).value).toBe("");
    expect(container.innerHTML).not.toContain(PASSWORD);

    await act(async () => q("[data-testid=proxy-clear]")!.click());
    await settle();
    expect(((await runner.invoke("net_proxy_status", {})) as { source: string }).source).not.toBe("override");
    expect(settings().store.get().proxyOverride).toBeUndefined();
    expect(q("[data-testid=proxy-clear]")).toBeNull();
  });
});
