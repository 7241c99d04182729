// The inbox in words and counts: a changed preference described for the user and the agent,
// unread items per category and whether one needs the user's action.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { DocumentFile } from "./document_file";
import { DEFAULT_PREFS, describePrefChange, Inbox, NotificationPrefsStore } from "./inbox";

describe("the inbox in words and counts", () => {
  beforeAll(() => initI18n());

  it.each([
    [{ sound: false }, "sound", "Sound turned off"],
    [{ categories: { task: false } }, "categories.task", "Scheduled & background tasks turned off"],
    [{ systemMode: "always" as const }, "systemMode", "System notifications: Always"],
    [{ quietHours: { start: "22:30" } }, "quietHours.start", "Quiet hours · From: 22:30"],
    [{ scheduler: { failure: false } }, "scheduler.failure", "Scheduled task failed turned off"],
  ])("%j reads %s", (patch, key, text) => {
    let stored: string | null = null;
    const prefs = new NotificationPrefsStore(() => ({ getItem: () => stored, setItem: (_k: string, v: string) => void (stored = v) }));
    const { changed, prefs: next } = prefs.change(patch);
    expect(changed).toEqual([key]);
    expect(describePrefChange(key, next)).toBe(text);
  });

  it("counts unread items per category and sees one that needs the user", () => {
    const file = new DocumentFile<unknown[]>("n.json", "vek-agent.test.words", () => [], "items", () => ({ kind: "web" }) as never);
    const box = new Inbox({ file, prefs: () => DEFAULT_PREFS, setTimer: () => 0, clearTimer: () => undefined });
    const ctx = { visible: false, focused: false, path: "/", runningTurns: 0, now: new Date() };
    box.post({ kind: "scheduler.done", title: "a", runId: "1" }, ctx);
    box.post({ kind: "background.exit", title: "b", runId: "2" }, ctx);
    expect(box.hasUnreadAttention()).toBe(false);
    const { item } = box.post({ kind: "approval.shell", title: "c", runId: "3" }, ctx);
    expect(box.unreadByCategory()).toEqual({ attention: 1, result: 0, task: 2, remote: 0, system: 0 });
    expect(box.hasUnreadAttention()).toBe(true);
    box.markRead([item.id]);
    expect(box.hasUnreadAttention()).toBe(false);
  });
});
