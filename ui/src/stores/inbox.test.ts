// The inbox: the delivery decision by preferences, watching and run facts; quiet hours; posting
// with duplicates, merges and the 200-item cap; burst collapsing; read marks and the badge; the
// stored items read back.
import { describe, expect, it } from "vitest";
import { DocumentFile } from "./document_file";
import {
  DEFAULT_PREFS, deliveryDecision, Inbox, INBOX_MAX, inQuietHours, NotificationPrefsStore, readItem, sanitizePrefs, type DeliveryContext, type InboxItem, type NotificationPrefs,
} from "./inbox";

const at = (h: number, m = 0) => new Date(2026, 5, 10, h, m);
const away: DeliveryContext = { visible: false, focused: false, path: "/chat", runningTurns: 0, now: at(12) };
const looking: DeliveryContext = { ...away, visible: true, focused: true };
const item = (o: Partial<InboxItem> = {}): InboxItem => ({
  id: "i", kind: "turn.done", category: "result", at: 0, title: "Conversation finished", body: "", target: { sessionId: "c1" }, origin: {}, read: false, ...o,
});
const prefs = (o: Partial<NotificationPrefs> = {}): NotificationPrefs => ({ ...DEFAULT_PREFS, ...o });

describe("delivery decision", () => {
  it.each<[string, InboxItem, DeliveryContext, NotificationPrefs, Partial<ReturnType<typeof deliveryDecision>>]>([
    ["away: a system notification with sound, unseen and pushed", item(), away, prefs(),
      { inApp: "none", system: true, sound: true, badge: true, push: true, sessionUnread: true, attention: false, reasons: [] }],
    ["looking at another conversation: a toast, no system notification", item(), looking, prefs(),
      { inApp: "toast", system: false, reasons: ["system_mode_when_away_in_app"] }],
    ["watching that conversation: nothing", item(), { ...looking, path: "/chat/c1" }, prefs(), { inApp: "none", system: false, badge: false, reasons: ["watching_session"] }],
    ["looking, no conversation: nothing", item({ kind: "update.ready", category: "system", target: { route: "/settings?tab=about" } }), looking, prefs(),
      { inApp: "none", reasons: ["visible_and_focused"] }],
    ["category off", item(), away, prefs({ categories: { ...DEFAULT_PREFS.categories, result: false } }), { system: false, reasons: ["category_off"] }],
    ["remote turns off here: only the unseen mark", item({ origin: { remoteInitiated: true } }), away, prefs({ remoteInitiatedOnExecutor: false }),
      { system: false, sessionUnread: true, reasons: ["remote_initiated_off"] }],
    ["a short server run: stored, no system notification, no push", item(), away, prefs(), { system: false, push: false, reasons: ["short_run"] }],
    ["system mode off", item(), away, prefs({ systemMode: "off" }), { system: false, reasons: ["system_mode_off"] }],
    ["no target", item({ target: undefined }), away, prefs(), { system: false, sessionUnread: false, reasons: ["no_target"] }],
    ["in-app-only kinds", item({ kind: "hooks.changed", category: "system" }), away, prefs(), { system: false, badge: false, push: false, reasons: ["kind_in_app_only"] }],
    ["an approval: attention with the notification", item({ kind: "approval.shell", category: "attention" }), away, prefs(), { system: true, attention: true, sound: true }],
    ["sound off", item(), away, prefs({ sound: false }), { system: true, sound: false, reasons: ["sound_off"] }],
    ["the test item toasts even while looking", item({ kind: "test", category: "system", target: undefined }), looking, prefs(), { inApp: "toast", system: true }],
    ["a peer going offline while nothing runs", item({ kind: "peer.offline", category: "remote" }), away, prefs(), { system: false, reasons: ["peer_offline_idle"] }],
    ["badges off", item(), away, prefs({ badge: false }), { badge: false }],
  ])("%s", (name, it_, ctx, p, expected) => {
    const run = name.startsWith("a short server run") ? { route: "server" as const, durationMs: 5000 } : undefined;
    expect(deliveryDecision(it_, ctx, p, run)).toMatchObject(expected);
  });

  it("quiet hours silence everything but attention items, which stay silent", () => {
    const quiet = prefs({ quietHours: { enabled: true, start: "23:00", end: "08:00" } });
    const night = { ...away, now: at(2) };
    expect(deliveryDecision(item(), night, quiet)).toMatchObject({ system: false, reasons: ["quiet_hours"] });
    expect(deliveryDecision(item({ kind: "question", category: "attention" }), night, quiet)).toMatchObject({ system: true, sound: false, reasons: ["quiet_hours_silent"] });
  });

  it.each([
    ["23:00", "08:00", at(2), true], ["23:00", "08:00", at(8), false], ["23:00", "08:00", at(23), true], ["23:00", "08:00", at(22, 59), false],
    ["09:00", "17:00", at(12), true], ["09:00", "17:00", at(17), false], ["10:00", "10:00", at(4), true],
  ])("quiet %s-%s at %s: %s", (start, end, when, quiet) => {
    expect(inQuietHours({ enabled: true, start, end }, when)).toBe(quiet);
  });

  it("preferences of the wrong type or form read as defaults", () => {
    expect(sanitizePrefs({ systemMode: "loud", sound: "yes", quietHours: { enabled: true, start: "25:00", end: "7:00" }, categories: { task: false } })).toEqual({
      ...DEFAULT_PREFS, quietHours: { enabled: true, start: "23:00", end: "08:00" }, categories: { ...DEFAULT_PREFS.categories, task: false },
    });
    expect(sanitizePrefs(null)).toEqual(DEFAULT_PREFS);
  });
});

function rig(now = { t: 1_000_000 }) {
  const written: unknown[][] = [];
  const file = new DocumentFile<unknown[]>("notifications.json", "vek-agent.test.notifications", () => [], "items", () => ({ kind: "web" }) as never);
  file.write = async (v: unknown[]) => void written.push(v);
  const timers: Array<() => void> = [];
  const box = new Inbox({ file, now: () => now.t, prefs: () => DEFAULT_PREFS, setTimer: (fn) => timers.push(fn), clearTimer: () => undefined });
  const delivered: Array<[string, string]> = [];
  box.onDelivery((i, d) => delivered.push([i.kind, d.inApp === "toast" ? "toast" : d.system ? "system" : "none"]));
  return { box, now, written, timers, delivered };
}

describe("posting", () => {
  it("the same approval posted twice delivers once and keeps its read mark", () => {
    const { box, delivered } = rig();
    const input = { kind: "approval.shell", id: "approval.shell:c1:r1", title: "A command is waiting for your approval", target: { sessionId: "c1" } };
    box.post(input, away);
    box.markRead(["approval.shell:c1:r1"]);
    expect(box.post(input, away).delivery).toBeNull();
    expect(delivered).toEqual([["approval.shell", "system"]]);
    expect(box.store.get().items).toHaveLength(1);
    expect(box.store.get().items[0].read).toBe(true);
  });

  it("an id is made of the kind, the conversation and the run", () => {
    const { box } = rig();
    expect(box.post({ kind: "turn.done", title: "x", target: { sessionId: "c1" }, runId: "r9" }, away).item.id).toBe("turn.done:c1:r9");
    expect(box.post({ kind: "update.ready", title: "x", target: { route: "/settings" }, runId: "v2" }, away).item.id).toBe("update.ready:/settings:v2");
  });

  it("an item with a recent dedupe key replaces that one without a new delivery", () => {
    const { box, now, delivered } = rig();
    box.post({ kind: "monitor.event", title: "one", dedupeKey: "m", runId: "1", target: { sessionId: "c" } }, away);
    now.t += 5_000;
    const { item, delivery } = box.post({ kind: "monitor.event", title: "two", dedupeKey: "m", runId: "2", target: { sessionId: "c" } }, away);
    expect(delivery).toBeNull();
    expect(item.id).toBe("monitor.event:c:1");
    expect(box.store.get().items.map((i) => i.title)).toEqual(["two"]);
    now.t += 11_000;
    box.post({ kind: "monitor.event", title: "three", dedupeKey: "m", runId: "3", target: { sessionId: "c" } }, away);
    expect(box.store.get().items).toHaveLength(2);
    expect(delivered).toHaveLength(2);
  });

  it("a 201st item drops the oldest; writes wait 300 ms and carry the list", () => {
    const { box, now, written, timers } = rig();
    for (let i = 0; i <= INBOX_MAX; i++) {
      now.t++;
      box.post({ kind: "turn.done", title: `t${i}`, runId: String(i), target: { sessionId: "c" } }, looking);
    }
    expect(box.store.get().items).toHaveLength(INBOX_MAX);
    expect(box.store.get().items.at(-1)?.title).toBe("t1");
    expect(written).toEqual([]);
    timers.at(-1)!();
    expect(written.at(-1)).toHaveLength(INBOX_MAX);
  });

  it("three results within 10 s show; the fourth is collapsed into one summary toast", () => {
    const { box, delivered } = rig();
    for (let i = 0; i < 5; i++) box.post({ kind: "scheduler.done", title: `s${i}`, runId: String(i), target: { sessionId: `c${i}` } }, away);
    expect(delivered).toEqual([
      ["scheduler.done", "system"], ["scheduler.done", "system"], ["scheduler.done", "system"], ["collapsed", "toast"], ["scheduler.done", "none"], ["scheduler.done", "none"],
    ]);
    expect(box.store.get().items.filter((i) => !i.read)).toHaveLength(5);
  });

  it("read marks by id, by conversation, all; the badge counts unread non-system items", () => {
    const { box } = rig();
    box.post({ kind: "turn.done", title: "a", runId: "1", target: { sessionId: "c1" } }, away);
    box.post({ kind: "turn.error", title: "b", runId: "2", target: { sessionId: "c1" } }, away);
    box.post({ kind: "turn.done", title: "c", runId: "3", target: { sessionId: "c2", deviceId: "d" } }, away);
    box.post({ kind: "update.ready", title: "u", runId: "4", target: { route: "/settings" } }, away);
    expect(box.badgeCount()).toBe(3);
    expect(box.badgeCount({ ...DEFAULT_PREFS, badge: false })).toBe(0);
    expect(box.markConversationRead("c1")).toBe(2);
    expect(box.markConversationRead("c2")).toBe(0);
    expect(box.markConversationRead("c2", "d")).toBe(1);
    expect(box.markRead("all")).toBe(1);
    expect(box.unread()).toEqual([]);
  });
});

describe("stored items", () => {
  it.each([
    [{ id: "a", kind: "turn.done", title: "t" }, { id: "a", kind: "turn.done", title: "t", category: "result", at: 0, body: "", origin: {}, read: false }],
    [{ id: "", kind: "x", title: "t" }, null],
    [{ id: "a", title: "t" }, null],
    [{ id: "a", kind: "k", title: 3 }, null],
    ["junk", null],
  ])("%j reads as %j", (raw, expected) => {
    expect(readItem(raw)).toEqual(expected);
  });

  it("hydration merges stored items behind those already in memory", async () => {
    const file = new DocumentFile<unknown[]>("n.json", "k", () => [], "items", () => ({ kind: "web" }) as never);
    file.load = async () => [{ id: "old", kind: "turn.done", title: "old", at: 5 }, { id: "same", kind: "turn.done", title: "stored", at: 6 }, { bad: true }];
    const box = new Inbox({ file, now: () => 10, prefs: () => DEFAULT_PREFS, setTimer: () => 0, clearTimer: () => undefined });
    box.post({ kind: "turn.done", id: "same", title: "memory", target: { sessionId: "c" } }, away);
    await box.hydrate();
    expect(box.store.get().items.map((i) => [i.id, i.title])).toEqual([["same", "memory"], ["old", "old"]]);
  });
});

describe("preferences store", () => {
  function memory(initial: string | null = null, failWrites = false) {
    const data = new Map<string, string>();
    if (initial !== null) data.set("vek-agent.notificationPrefs", initial);
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => {
        if (failWrites) throw new Error("disk full");
        data.set(k, v);
      },
    };
    return { store: new NotificationPrefsStore(() => storage), stored: () => JSON.parse(data.get("vek-agent.notificationPrefs") ?? "null") };
  }

  it("reads once, sanitised; a change names the dotted keys it changed, writes, and tells listeners", () => {
    const { store, stored } = memory(JSON.stringify({ sound: false, systemMode: "loud" }));
    expect(store.get()).toEqual({ ...DEFAULT_PREFS, sound: false });
    const seen: NotificationPrefs[] = [];
    store.subscribe((p) => seen.push(p));
    const { prefs, changed } = store.change({ quietHours: { enabled: true, start: "22:30" }, categories: { task: false }, sound: false });
    expect(changed.sort()).toEqual(["categories.task", "quietHours.enabled", "quietHours.start"]);
    expect(prefs.quietHours).toEqual({ enabled: true, start: "22:30", end: "08:00" });
    expect(stored()).toEqual(prefs);
    expect(seen).toEqual([prefs]);
    expect(store.change({ sound: false })).toEqual({ prefs, changed: [] });
    expect(seen).toHaveLength(1);
  });

  it.each<[string, Record<string, unknown>]>([
    ["a time out of range", { quietHours: { start: "24:10" } }],
    ["a mode that does not exist", { systemMode: "loud" }],
    ["a switch that is not a boolean", { sound: "yes" }],
    ["a group that is not an object", { categories: "none" }],
  ])("refuses %s and keeps what was there", (_name, patch) => {
    const { store } = memory(JSON.stringify({ sound: false, systemMode: "always", quietHours: { enabled: true, start: "21:00", end: "07:00" }, categories: { remote: false } }));
    const before = store.get();
    expect(store.change(patch as never)).toEqual({ prefs: before, changed: [] });
  });

  it("a failed write keeps the new values in effect", () => {
    const { store } = memory(null, true);
    expect(store.change({ badge: false }).changed).toEqual(["badge"]);
    expect(store.get().badge).toBe(false);
  });

  it("the inbox decides with the preferences as changed", () => {
    const { store } = memory();
    const box = new Inbox({ prefs: () => store.get(), setTimer: () => 0, clearTimer: () => undefined });
    store.change({ categories: { result: false } });
    expect(box.post({ kind: "turn.done", title: "t", target: { sessionId: "c" } }, away).delivery?.reasons).toEqual(["category_off"]);
  });
});
