// @vitest-environment jsdom
// The settings sections in a DOM over the real settings store: every control writes through it
// and takes effect on the page at once; destructive actions happen only after their question;
// a build without the autostart commands says so; the signed-in devices dialog signs devices
// out after asking; the starter-task card claims a finished task.
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n, LANGUAGE_KEY } from "../../../i18n";
import { uiStorage } from "../../../platform/ui_storage";
import { trackAppearance } from "../../../stores/appearance";
import { fontStack } from "../../../stores/fonts";
import { settings } from "../../../stores/settings";
import { container, mountPerTest, root, stubResizeObserver } from "../../../test_support/dom";
import { AccountSection, type AccountActions } from "./account_section";
import { AppearanceSection } from "./appearance_section";
import { ChatSection } from "./chat_section";
import { DevicesDialog, type DevicesBackend } from "./devices_dialog";
import { RuntimeSection, type SnapshotStore } from "./runtime_section";
import { SystemSection } from "./system_section";
import { StarterTasksCard, type TaskBackend } from "./usage_section";

mountPerTest();
beforeAll(async () => {
  stubResizeObserver();
  await initI18n();
});

const q = <T extends HTMLElement = HTMLElement>(css: string, from: ParentNode = document): T => {
  const el = from.querySelector<T>(css);
  if (!el) throw new Error("missing " + css);
  return el;
};
const click = (css: string) => act(async () => q(css).click());
async function choose(css: string, value: string) {
  const select = q<HTMLSelectElement>(css);
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
async function typeAndEnter(css: string, value: string) {
  const input = q<HTMLInputElement>(css);
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
}
const render = (node: React.ReactNode) => act(async () => root.render(node));
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("appearance", () => {
  let stop: () => void;
  beforeEach(() => {
    stop = trackAppearance(settings(), () => "desktop", null);
  });
  afterEach(() => stop());

  it("switches the theme, accent, fonts and sizes on the page at once", async () => {
    await render(<AppearanceSection phone={false} canZoom={false} probe={() => true} />);
    const html = document.documentElement;
    await click("[data-testid=theme-mode] [data-value=dark]");
    expect(settings().store.get().theme).toBe("dark");
    expect(html.classList.contains("dark")).toBe(true);
    await click("[data-testid=theme-mode] [data-value=light]");
    expect(html.classList.contains("dark")).toBe(false);
    await click("[data-brand-option=teal]");
    expect(html.getAttribute("data-brand")).toBe("teal");
    await click("[data-visual-theme=codex]");
    expect(html.getAttribute("data-layout")).toBe("codex");
    await choose("[data-testid=ui-font-select]", "inter");
    expect(html.style.getPropertyValue("--ui-font")).toBe(fontStack("sans", "inter"));
    await choose("[data-testid=code-font-select]", "fira-code");
    expect(html.style.getPropertyValue("--code-font")).toBe(fontStack("mono", "fira-code"));
    await choose("[data-testid=body-size-select]", "17");
    expect(html.style.getPropertyValue("--body-font-size")).toBe("17px");
    expect(container.querySelector("[data-testid=zoom-select]")).toBeNull();
    expect(container.querySelector("[data-testid=pinch-zoom-switch]")).toBeNull();
  });

  it("stores the language and reloads; while a turn runs only after the confirmation", async () => {
    const reload = vi.fn();
    let running = true;
    uiStorage().setItem(LANGUAGE_KEY, "system");
    await render(<AppearanceSection phone={false} canZoom probe={() => true} reload={reload} running={() => running} />);
    expect(container.querySelector("[data-testid=zoom-select]")).not.toBeNull();
    await choose("[data-testid=language-select]", "zh-CN");
    expect(q("[data-testid=language-confirm]").textContent).toContain("A session is running. Reload anyway?");
    expect(uiStorage().getItem(LANGUAGE_KEY)).toBe("system");
    await click("[data-testid=language-confirm-cancel]");
    expect(reload).not.toHaveBeenCalled();
    expect(uiStorage().getItem(LANGUAGE_KEY)).toBe("system");
    running = false;
    await choose("[data-testid=language-select]", "zh-CN");
    expect(uiStorage().getItem(LANGUAGE_KEY)).toBe("zh-CN");
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("chat", () => {
  it("writes its switches and revokes a standing approval", async () => {
    settings().setApprovalAlways(["shell:write", "browser"]);
    await render(<ChatSection />);
    const before = settings().store.get().enterToSend;
    await click("[data-testid=enter-to-send-switch]");
    expect(settings().store.get().enterToSend).toBe(!before);
    await click("[data-testid=mid-turn-send] [data-value=queue]");
    expect(settings().store.get().midTurnSend).toBe("queue");
    await click("[data-row='always-shell:write'] [data-testid=always-revoke]");
    expect(settings().store.get().approvalAlways).toEqual(["browser"]);
    await click("[data-testid=always-revoke]");
    expect(settings().store.get().approvalAlways).toBeUndefined();
    expect(q("[data-testid=standing-none]").textContent).toContain("Always allow");
  });
});

describe("system", () => {
  it("shows launch at login disabled with a note when the commands are unknown", async () => {
    const native = vi.fn(async (command: string) => {
      throw new Error(`Command ${command} not found`);
    });
    await render(<SystemSection native={native} />);
    await settle();
    expect(q<HTMLButtonElement>("[data-testid=autostart-switch]").disabled).toBe(true);
    expect(q("[data-testid=autostart-unavailable]").textContent).toBe("Launch at login is not available in this build.");
  });

  it("reads and changes launch at login through its commands", async () => {
    let enabled = false;
    const calls: unknown[] = [];
    const native = async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === "autostart_set") enabled = args!.enabled as boolean;
      return enabled;
    };
    await render(<SystemSection native={native} />);
    await settle();
    const sw = q<HTMLButtonElement>("[data-testid=autostart-switch]");
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await click("[data-testid=autostart-switch]");
    expect(calls).toContainEqual(["autostart_set", { enabled: true }]);
    expect(q("[data-testid=autostart-switch]").getAttribute("aria-checked")).toBe("true");
  });
});

describe("account", () => {
  it("signs out and clears sessions only after the question", async () => {
    const act_: AccountActions = { signOut: vi.fn(async () => {}), clearSessions: vi.fn(async () => {}), topUp: vi.fn() };
    await render(<AccountSection phone={false} actions={act_} />);
    await click("[data-testid=sign-out]");
    expect(q("[data-testid=sign-out-confirm]").textContent).toContain("Sign out of Vek Agent?");
    await click("[data-testid=sign-out-confirm-cancel]");
    expect(act_.signOut).not.toHaveBeenCalled();
    expect(document.querySelector("[data-testid=sign-out-confirm]")).toBeNull();
    await click("[data-testid=sign-out]");
    await click("[data-testid=sign-out-confirm-ok]");
    expect(act_.signOut).toHaveBeenCalledTimes(1);

    await click("[data-testid=clear-sessions]");
    expect(act_.clearSessions).not.toHaveBeenCalled();
    expect(q("[data-testid=clear-confirm]").textContent).toContain("Files in your workspaces stay.");
    await click("[data-testid=clear-confirm-ok]");
    expect(act_.clearSessions).toHaveBeenCalledTimes(1);
  });

  it("keeps a failed sign-out's question open with the error", async () => {
    const act_: AccountActions = { signOut: async () => { throw new Error("backend unreachable"); }, clearSessions: async () => {}, topUp: () => {} };
    await render(<AccountSection phone={false} actions={act_} />);
    await click("[data-testid=sign-out]");
    await click("[data-testid=sign-out-confirm-ok]");
    expect(q("[data-testid=sign-out-confirm] [role=alert]").textContent).toBe("backend unreachable");
  });

  it("names the device for remote control, normalised, only while remote control is on", async () => {
    settings().setRemoteControlEnabled(false);
    await render(<AccountSection phone={false} actions={{ signOut: async () => {}, clearSessions: async () => {}, topUp: () => {} }} />);
    expect(container.querySelector("[data-testid=device-name-input]")).toBeNull();
    await click("[data-testid=allow-remote-switch]");
    await typeAndEnter("[data-testid=device-name-input]", "  my   very long workstation name that goes on and on ");
    expect(settings().store.get().remoteDeviceName).toBe("my very long workstation name th");
  });
});

describe("signed-in devices", () => {
  function backend(rows: unknown[]): DevicesBackend & { calls: string[] } {
    const calls: string[] = [];
    let list = rows;
    return {
      calls,
      list: async () => (calls.push("list"), { items: list }),
      revoke: async (sid) => {
        calls.push("revoke " + sid);
        list = (list as Array<{ sid: string }>).filter((r) => r.sid !== sid);
      },
      revokeOthers: async () => (calls.push("revokeOthers"), { revoked: 2 }),
      reissue: async () => {
        calls.push("reissue");
        throw new Error("ignored");
      },
      signOutHere: async () => void calls.push("signOutHere"),
    };
  }
  const now = Date.UTC(2026, 0, 10, 12);
  const rows = [
    { sid: "me", device_name: "Workstation", client: "Vek Agent", platform: "linux", app_version: "1.5.1", last_active_at: now - 30_000, method: "password", current: true },
    { sid: "phone", device_name: "Pixel", last_active_at: now - 7 * 60_000, method: "app_token", ip: "10.1.1.1", region: "Lyon" },
  ];

  it("lists the sign-ins and signs one other device out after asking", async () => {
    const b = backend(rows);
    await render(<DevicesDialog onClose={() => {}} deps={b} now={() => now} />);
    await settle();
    const me = q("[data-sid=me]");
    expect(me.textContent).toContain("Workstation (Vek Agent · linux)");
    expect(me.textContent).toContain("This device");
    expect(me.textContent).toContain("Last active just now");
    const phone = q("[data-sid=phone]");
    expect(phone.textContent).toContain("Last active 7 min ago");
    expect(phone.textContent).toContain("QR code / web authorization · 10.1.1.1 · Lyon");
    await act(async () => q<HTMLButtonElement>("[data-testid=device-sign-out]", phone).click());
    expect(q("[data-testid=device-confirm]").textContent).toContain("Sign this device out?");
    expect(b.calls).not.toContain("revoke phone");
    await click("[data-testid=device-confirm-ok]");
    await settle();
    expect(b.calls).toContain("revoke phone");
    expect(document.querySelector("[data-sid=phone]")).toBeNull();
  });

  it("signs all others out after asking (a failed token renewal is ignored), and this device through the sign-out", async () => {
    const b = backend(rows);
    const onClose = vi.fn();
    await render(<DevicesDialog onClose={onClose} deps={b} now={() => now} />);
    await settle();
    await click("[data-testid=devices-sign-out-others]");
    await click("[data-testid=device-confirm-ok]");
    await settle();
    expect(b.calls).toEqual(expect.arrayContaining(["revokeOthers", "reissue"]));
    await act(async () => q<HTMLButtonElement>("[data-testid=device-sign-out]", q("[data-sid=me]")).click());
    await click("[data-testid=device-confirm-ok]");
    expect(b.calls).toContain("signOutHere");
    expect(onClose).toHaveBeenCalled();
  });

  it("shows a load failure in place of the empty list", async () => {
    const b = backend([]);
    b.list = async () => {
      throw new Error("Not signed in");
    };
    await render(<DevicesDialog onClose={() => {}} deps={b} />);
    await settle();
    expect(q("[data-testid=devices-empty]").textContent).toBe("Not signed in");
  });
});

describe("agent runtime", () => {
  it("clamps limits, clears them when emptied, and clears snapshots only after the question", async () => {
    let usage = { rows: 12, bytes: 5 * 1048576 };
    const purge = vi.fn(async () => {
      usage = { rows: 0, bytes: 0 };
    });
    const snapshots: SnapshotStore = { baselineUsage: async () => usage, purgeBaselines: purge };
    await render(<RuntimeSection snapshots={snapshots} />);
    await settle();
    await typeAndEnter("[data-testid=toolConcurrency-input]", "40");
    expect(settings().store.get().toolConcurrency).toBe(16);
    expect(q<HTMLInputElement>("[data-testid=toolConcurrency-input]").value).toBe("16");
    await typeAndEnter("[data-testid=toolConcurrency-input]", "");
    expect(settings().store.get().toolConcurrency).toBeUndefined();
    await click("[data-testid=claude-cache-ttl] [data-value='1h']");
    expect(settings().store.get().claudeCacheTtl).toBe("1h");
    expect(q("[data-testid=snapshot-usage]").textContent).toBe("5.0 MB · 12 entries");
    await click("[data-testid=clear-snapshots]");
    expect(purge).not.toHaveBeenCalled();
    await click("[data-testid=snapshots-confirm-ok]");
    await settle();
    expect(purge).toHaveBeenCalledTimes(1);
    expect(q("[data-row=clear-snapshots]").textContent).toContain("Freed 5.0 MB");
  });
});

describe("starter tasks", () => {
  it("is hidden while the backend offers none, and claims a finished task", async () => {
    const empty: TaskBackend = { list: async () => ({ tasks: [] }), claim: async () => ({}), refreshAccount: async () => {} };
    await render(<StarterTasksCard deps={empty} />);
    await settle();
    expect(container.querySelector("[data-testid=starter-tasks]")).toBeNull();

    let status = "done";
    const refreshed = vi.fn(async () => {});
    const b: TaskBackend = {
      list: async () => ({ tasks: [{ key: "first_chat", stage: "start", status, reward: 200 }] }),
      claim: async (key) => {
        expect(key).toBe("first_chat");
        status = "claimed";
        return { settle: "settled", credits: 200 };
      },
      refreshAccount: refreshed,
    };
    await render(<StarterTasksCard key="offered" deps={b} />);
    await settle();
    await click("[data-testid=task-claim]");
    await settle();
    expect(refreshed).toHaveBeenCalled();
    expect(q("[data-task=first_chat]").getAttribute("data-status")).toBe("claimed");
    expect(q("[data-task=first_chat]").textContent).toContain("+200 credits");
  });
});

describe("About", () => {
  it("reaches My feedback and the feedback dialog, and keeps the usage-statistics consent", async () => {
    const { AboutSection } = await import("./about_section");
    const { feedbackDialog, myFeedbackPanel } = await import("../../../crash/feedback_open");
    const { TelemetryConsent, TELEMETRY_ENABLED_KEY, TELEMETRY_INSTALL_ID_KEY } = await import("../../../stores/telemetry_consent");
    const { Updates } = await import("../../../stores/updates");
    uiStorage().setItem(TELEMETRY_INSTALL_ID_KEY, "install-1");
    const consent = new TelemetryConsent();
    await render(<AboutSection version={async () => "1.2.3"} updater={new Updates(() => null)} consent={consent} />);
    await settle();
    expect(q("[data-row=statistics]").textContent).toContain("Send anonymous usage statistics");
    expect(q("[data-testid=statistics-switch]").getAttribute("aria-checked")).toBe("true");
    await click("[data-testid=statistics-switch]");
    expect(q("[data-testid=statistics-switch]").getAttribute("aria-checked")).toBe("false");
    expect(uiStorage().getItem(TELEMETRY_ENABLED_KEY)).toBe("0");
    expect(uiStorage().getItem(TELEMETRY_INSTALL_ID_KEY)).toBeNull();
    // A later start reads the stored choice.
    expect(new TelemetryConsent().store.get().enabled).toBe(false);
    await click("[data-testid=open-my-feedback]");
    expect(myFeedbackPanel.get().open).toBe(true);
    await click("[data-testid=open-feedback]");
    expect(feedbackDialog.get().open).toBe(true);
  });
});
