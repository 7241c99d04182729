// @vitest-environment jsdom
// The notification bell and list over a real inbox: the bell's texts and dot, the unread line
// with the cut list, the rows (category, device, time), opening a row, mark all read and clear.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { container, mountPerTest, root } from "../test_support/dom";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { DEFAULT_PREFS, Inbox, type DeliveryContext } from "../stores/inbox";
import { bellTexts, NotificationBell, NotificationList } from "./notification_bell";

const away: DeliveryContext = { visible: false, focused: false, path: "/chat", runningTurns: 0, now: new Date(2026, 5, 10, 12) };
const NOW = 10_000_000;

const newInbox = (now = () => NOW) => new Inbox({ now, prefs: () => DEFAULT_PREFS, setTimer: () => 0, clearTimer: () => undefined, file: { load: async () => [], write: async () => undefined } as never });

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

describe("the bell", () => {
  it.each([
    [0, "Notifications", "Notifications"],
    [1, "1 unread notification", "Notifications: 1 unread"],
    [4, "4 unread notifications", "Notifications: 4 unread"],
  ])("%i unread: %s", (unread, tooltip, label) => {
    expect(bellTexts(unread)).toEqual({ tooltip, label });
  });

  it("carries a dot while anything is unread, breathing while something needs the user", async () => {
    const box = newInbox();
    await act(() => root.render(<NotificationBell box={box} />));
    expect(container.querySelector("[data-bell-dot]")).toBeNull();
    await act(() => void box.post({ kind: "turn.done", title: "Done", runId: "1", target: { sessionId: "c" } }, away));
    expect(container.querySelector("[data-bell-dot]")?.getAttribute("data-bell-dot")).toBe("");
    await act(() => void box.post({ kind: "question", title: "Q", runId: "2", target: { sessionId: "c" } }, away));
    expect(container.querySelector("[data-bell-dot]")?.getAttribute("data-bell-dot")).toBe("urgent");
    expect(container.querySelector("[data-action=notification-bell]")?.getAttribute("title")).toBe("2 unread notifications");
  });
});

describe("the list", () => {
  it("is empty with its explanation, and its buttons are disabled", async () => {
    await act(() => root.render(<NotificationList box={newInbox()} />));
    expect(container.querySelector("[data-empty]")?.textContent).toContain("No notifications yet");
    expect(container.querySelector("[data-unread-line]")?.textContent).toBe("All caught up");
    expect(container.querySelector<HTMLButtonElement>("[data-action=mark-all-read]")!.disabled).toBe(true);
    expect(container.querySelector<HTMLButtonElement>("[data-action=clear]")!.disabled).toBe(true);
  });

  it("shows the latest 50, with their category, device and time; a row opens its target and is read", async () => {
    let clock = NOW - 60 * 60_000;
    const box = newInbox(() => (clock += 1000));
    for (let i = 0; i < 52; i++) box.post({ kind: "turn.done", title: `Run ${i}`, body: "Conversation title", runId: String(i), target: { sessionId: `c${i}` }, origin: i === 51 ? { deviceName: "Laptop" } : {} }, away);
    const opened: string[] = [];
    await act(() => root.render(<NotificationList box={box} now={() => NOW} onOpened={() => opened.push("closed")} />));
    expect(container.querySelectorAll("[data-item]")).toHaveLength(50);
    expect(container.querySelector("[data-unread-line]")?.textContent).toBe("52 unread · latest 50");
    const first = container.querySelector<HTMLElement>("[data-item]")!;
    expect(first.textContent).toContain("Run 51");
    expect(first.textContent).toContain("Session results · Laptop · 59 minutes ago");
    await act(() => first.click());
    expect(router().store.get().location.path).toBe("/chat/c51");
    expect(opened).toEqual(["closed"]);
    expect(box.store.get().items[0].read).toBe(true);
    await act(() => container.querySelector<HTMLElement>("[data-action=mark-all-read]")!.click());
    expect(container.querySelector("[data-unread-line]")?.textContent).toBe("All caught up · latest 50");
    await act(() => container.querySelector<HTMLElement>("[data-action=clear]")!.click());
    expect(container.querySelector("[data-empty]")).not.toBeNull();
  });
});
