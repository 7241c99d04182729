// @vitest-environment jsdom
// The notifications section over a real preferences store and a real inbox: every control
// changes the preferences at once, the quiet-hours times show while they are on, the desktop's
// own rows are left out on a phone, the permission can be asked for (a refusal says where to
// turn it on), and the test notification tells what became of it.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../../i18n";
import type { PermissionState } from "../../../platform/notifications";
import { Inbox, NotificationPrefsStore, type DeliveryContext } from "../../../stores/inbox";
import { container, mountPerTest, root } from "../../../test_support/dom";
import { NotificationsSection, testOutcome, type PermissionAccess } from "./notifications_section";

mountPerTest();
beforeAll(async () => {
  await initI18n();
});

function memoryStore() {
  const data = new Map<string, string>();
  return new NotificationPrefsStore(() => ({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) }));
}

function permissionOf(initial: PermissionState, answer: PermissionState): PermissionAccess & { asked: number } {
  const access = {
    asked: 0,
    read: async () => initial,
    request: async () => {
      access.asked++;
      return answer;
    },
  };
  return access;
}

const q = (css: string) => {
  const el = container.querySelector<HTMLElement>(css);
  if (!el) throw new Error("missing " + css);
  return el;
};
const click = (css: string) => act(async () => q(css).click());
const checked = (css: string) => q(css).getAttribute("aria-checked") === "true";

async function setTime(css: string, value: string) {
  const input = q(css) as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const away: DeliveryContext = { visible: false, focused: false, path: "/chat", runningTurns: 0, now: new Date(2026, 5, 10, 12) };

describe("notifications section", () => {
  it("every switch and choice changes the preferences at once", async () => {
    const store = memoryStore();
    await act(async () => root.render(<NotificationsSection phone={false} store={store} access={permissionOf("granted", "granted")} sendTest={() => null} />));
    const rows: Array<[string, () => boolean]> = [
      ["category-task-switch", () => store.get().categories.task],
      ["category-attention-switch", () => store.get().categories.attention],
      ["scheduler-success-switch", () => store.get().scheduler.success],
      ["scheduler-failure-switch", () => store.get().scheduler.failure],
      ["remote-initiated-switch", () => store.get().remoteInitiatedOnExecutor],
      ["sound-switch", () => store.get().sound],
      ["badge-switch", () => store.get().badge],
      ["task-events-switch", () => store.get().taskEventsToSystem],
      ["push-switch", () => store.get().push.enabled],
    ];
    for (const [id, value] of rows) {
      expect(value()).toBe(true);
      await click(`[data-testid=${id}]`);
      expect(value()).toBe(false);
      expect(checked(`[data-testid=${id}]`)).toBe(false);
    }
    // Content in pushes means nothing without pushes.
    expect(q("[data-testid=push-content-switch]").hasAttribute("disabled")).toBe(true);
    await click("[data-testid=system-mode-choice] [data-value=always]");
    expect(store.get().systemMode).toBe("always");
    expect(q("[data-testid=system-mode-choice] [data-value=always]").getAttribute("aria-checked")).toBe("true");
  });

  it("quiet hours show their times while on; a time typed in changes them", async () => {
    const store = memoryStore();
    await act(async () => root.render(<NotificationsSection phone={false} store={store} access={permissionOf("granted", "granted")} sendTest={() => null} />));
    expect(container.querySelector("[data-testid=quiet-start]")).toBeNull();
    await click("[data-testid=quiet-switch]");
    expect((q("[data-testid=quiet-start]") as HTMLInputElement).value).toBe("23:00");
    await setTime("[data-testid=quiet-start]", "21:30");
    await setTime("[data-testid=quiet-end]", "");
    expect(store.get().quietHours).toEqual({ enabled: true, start: "21:30", end: "08:00" });
  });

  it("a phone leaves out the desktop's rows and names pushes for itself", async () => {
    await act(async () => root.render(<NotificationsSection phone store={memoryStore()} access={permissionOf("granted", "granted")} sendTest={() => null} />));
    for (const row of ["remote-initiated", "badge", "task-events"]) expect(container.querySelector(`[data-row=${row}]`)).toBeNull();
    expect(q("[data-row=push]").textContent).toContain("Push notifications");
  });

  it.each<[PermissionState, PermissionState, string, boolean]>([
    ["prompt", "granted", "Allowed", false],
    ["prompt", "denied", "Blocked", true],
  ])("permission %s, asked, answers %s", async (initial, answer, label, warned) => {
    const access = permissionOf(initial, answer);
    await act(async () => root.render(<NotificationsSection phone={false} store={memoryStore()} access={access} sendTest={() => null} />));
    expect(q("[data-testid=permission-state]").textContent).toBe("Not asked yet");
    await click("[data-testid=permission-allow]");
    expect(access.asked).toBe(1);
    expect(q("[data-testid=permission-state]").textContent).toBe(label);
    expect(container.querySelector("[data-testid=permission-allow]")).toBeNull();
    expect(container.querySelector("[data-testid=permission-denied]") !== null).toBe(warned);
  });

  it("the test notification goes through the inbox and its fate is told under the button", async () => {
    const store = memoryStore();
    const box = new Inbox({ prefs: () => store.get(), setTimer: () => 0, clearTimer: () => undefined });
    const sendTest = () => box.post({ kind: "test", title: "This is a test notification", target: { route: "/notifications" } }, away).delivery;
    await act(async () => root.render(<NotificationsSection phone={false} store={store} access={permissionOf("granted", "granted")} sendTest={sendTest} />));
    await click("[data-testid=test-notification]");
    expect(q("[data-testid=test-outcome]").textContent).toBe("Shown as a system notification with sound");
    await click("[data-testid=sound-switch]");
    await click("[data-testid=test-notification]");
    expect(q("[data-testid=test-outcome]").textContent).toBe("Shown as a system notification without sound (sound is off)");
    await click("[data-testid=system-mode-choice] [data-value=off]");
    await click("[data-testid=test-notification]");
    expect(q("[data-testid=test-outcome]").textContent).toBe("Shown only in the app (system notifications are off)");
    // Stored like any item, opening the notification centre.
    expect(box.store.get().items[0]).toMatchObject({ kind: "test", category: "system", target: { route: "/notifications" }, read: false });
  });

  it("an unknown reason is shown as its code", () => {
    expect(testOutcome({ inApp: "toast", system: false, sound: false, badge: false, attention: false, push: false, sessionUnread: false, reasons: ["new_reason"] }))
      .toBe("Shown only in the app (new_reason)");
  });
});
