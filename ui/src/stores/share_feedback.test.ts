// Share feedback: the first collection stays quiet, new sign-ups, views and installs each give
// their toast, one milestone toast per grown metric in its order, the stored marks and the
// unseen count; and the poller's times, skips and stop on failure.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import type { StringStorage } from "../platform/ui_storage";
import { FIRST_POLL_MS, FOCUS_MIN_AGE_MS, POLL_EVERY_MS, startSharePoller } from "../shell/hosts/share_feedback_host";
import { collectFeedback, feedbackState, markFeedbackSeen, milestones, type FeedbackToast } from "./share_feedback";

function memoryStorage(): StringStorage & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
    keys: () => [...map.keys()],
  };
}

const summary = (latest: number, unseen: Partial<Record<string, unknown>> = {}, totals: Partial<Record<string, number>> = {}) => ({
  latest_id: latest,
  unseen: { count: 0, registers: 0, views: 0, actions: 0, top_title: "", ...unseen },
  totals: { shares: 0, views: 0, visitors: 0, registers: 0, ...totals },
});

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => feedbackState.set({ unseen: 0, latestId: 0, totals: null }));

describe("collecting feedback", () => {
  it("the first collection shows nothing, however many events exist, and remembers where it stands", async () => {
    const storage = memoryStorage();
    const asked: number[] = [];
    const toasts = await collectFeedback("u1", { storage, summary: async (since) => (asked.push(since), summary(40, { count: 9, views: 9 }, { views: 80, shares: 3 })) });
    expect(toasts).toEqual([]);
    expect(asked).toEqual([0]);
    expect(Object.fromEntries(storage.map)).toEqual({
      "vek-agent.share.u1.seen": "40", "vek-agent.share.u1.notified": "40", "vek-agent.share.u1.milestone": JSON.stringify({ shares: 1, views: 3, visitors: 0, registers: 0 }),
    });
    expect(feedbackState.get()).toMatchObject({ unseen: 0, latestId: 40 });
  });

  const seeded = () => {
    const storage = memoryStorage();
    storage.setItem("vek-agent.share.u1.seen", "10");
    storage.setItem("vek-agent.share.u1.notified", "12");
    return storage;
  };

  it.each<[string, Record<string, unknown>, FeedbackToast[]]>([
    ["sign-ups", { count: 4, registers: 2, views: 2 }, [{ tone: "ok", title: "🎉 2 friends signed up for Vek Agent through your share", description: "Invite rewards go to your account automatically — see who in the share center" }]],
    ["views of a titled share with installs", { count: 3, views: 3, actions: 1, top_title: "Trip plan" }, [{ tone: "info", title: "\"Trip plan\" was just viewed 3 times", description: "and 1 person tapped install / download" }]],
    ["one view", { count: 1, views: 1 }, [{ tone: "info", title: "Your shares were just viewed 1 time", description: "7 views in total" }]],
    ["installs only", { count: 2, actions: 2 }, [{ tone: "info", title: "2 people tapped install / download on your share" }]],
  ])("%s", async (_name, unseen, expected) => {
    const storage = seeded();
    const toasts = await collectFeedback("u1", { storage, summary: async (since) => (expect(since).toBe(12), summary(20, unseen, { views: 7 })) });
    expect(toasts).toEqual(expected);
    expect(storage.getItem("vek-agent.share.u1.notified")).toBe("20");
    expect(feedbackState.get().unseen).toBe(unseen.count);
  });

  it("nothing newer than the last announcement: no toast, the unseen mark stays on (at least 1)", async () => {
    const storage = seeded();
    const toasts = await collectFeedback("u1", { storage, summary: async () => summary(12, { count: 5, views: 5 }) });
    expect(toasts).toEqual([]);
    expect(feedbackState.get().unseen).toBe(1);
  });

  it("3 sign-ups and 10 views at once give the Evangelist milestone only, and Popular is not shown later", async () => {
    const storage = seeded();
    storage.setItem("vek-agent.share.u1.milestone", JSON.stringify({ shares: 0, views: 0, visitors: 0, registers: 0 }));
    const first = await collectFeedback("u1", { storage, summary: async () => summary(12, {}, { registers: 3, views: 10 }) });
    expect(first).toEqual([{ tone: "ok", title: "🏆 Milestone unlocked: Evangelist · 3", description: "3 friends started using Vek Agent because of you" }]);
    const second = await collectFeedback("u1", { storage, summary: async () => summary(12, {}, { registers: 3, views: 10 }) });
    expect(second).toEqual([]);
  });

  it("a failed summary fails the collection; marking seen clears the unseen count", async () => {
    const storage = seeded();
    await expect(collectFeedback("u1", { storage, summary: async () => Promise.reject(new Error("offline")) })).rejects.toThrow("offline");
    feedbackState.set({ unseen: 3 });
    markFeedbackSeen("u1", 30, storage);
    expect([storage.getItem("vek-agent.share.u1.seen"), storage.getItem("vek-agent.share.u1.notified"), feedbackState.get().unseen]).toEqual(["30", "30", 0]);
  });

  it("milestone views: tiers reached, the next one and the progress towards it", () => {
    const byId = Object.fromEntries(milestones({ shares: 100, views: 30, visitors: 0, registers: 2 }).map((m) => [m.id, m]));
    expect(byId.shares).toMatchObject({ unlocked: 5, next: null, progress: 1 });
    expect(byId.views).toMatchObject({ unlocked: 2, next: 50, progress: 0.5 });
    expect(byId.visitors).toMatchObject({ unlocked: 0, next: 1, progress: 0 });
    expect(byId.registers).toMatchObject({ unlocked: 1, next: 3, progress: 0.5 });
  });
});

describe("the poller", () => {
  function rig(o: { fail?: boolean; hidden?: boolean } = {}) {
    const clock = { now: 0 };
    const timers: Array<{ at: number; fn: () => void; live: boolean }> = [];
    let focus: (() => void) | null = null;
    const polls: number[] = [];
    const shown: FeedbackToast[] = [];
    const state = { hidden: o.hidden ?? false };
    const stop = startSharePoller({
      collect: async () => {
        polls.push(clock.now);
        if (o.fail) throw new Error("no");
        return [{ tone: "info", title: `at ${clock.now}` }];
      },
      show: (toast) => void shown.push(toast),
      hidden: () => state.hidden,
      onFocus: (l) => ((focus = l), () => (focus = null)),
      now: () => clock.now,
      setTimer: (fn, ms) => {
        const timer = { at: clock.now + ms, fn, live: true };
        timers.push(timer);
        return timer;
      },
      clearTimer: (h) => void ((h as { live: boolean }).live = false),
    });
    const advance = async (ms: number) => {
      const end = clock.now + ms;
      for (;;) {
        const next = timers.filter((t) => t.live && t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!next) break;
        next.live = false;
        clock.now = next.at;
        next.fn();
        await Promise.resolve();
        await Promise.resolve();
      }
      clock.now = end;
    };
    return { advance, polls, shown, state, stop, focus: async () => (focus?.(), await Promise.resolve(), await Promise.resolve()), hasFocusListener: () => focus !== null };
  }

  it("polls 8 s after sign-in, then every 4 minutes, and on focus only when the last poll is over a minute old", async () => {
    const r = rig();
    await r.advance(FIRST_POLL_MS - 1);
    expect(r.polls).toEqual([]);
    await r.advance(1);
    expect(r.polls).toEqual([FIRST_POLL_MS]);
    await r.focus();
    expect(r.polls).toHaveLength(1);
    await r.advance(FOCUS_MIN_AGE_MS + 1);
    await r.focus();
    expect(r.polls).toEqual([FIRST_POLL_MS, FIRST_POLL_MS + FOCUS_MIN_AGE_MS + 1]);
    await r.advance(POLL_EVERY_MS);
    expect(r.polls.at(-1)).toBe(FIRST_POLL_MS + POLL_EVERY_MS);
    expect(r.shown.map((s) => s.title)).toEqual(r.polls.map((p) => `at ${p}`));
    r.stop();
  });

  it("skips while hidden, and stops for good after a failure", async () => {
    const hidden = rig({ hidden: true });
    await hidden.advance(FIRST_POLL_MS + POLL_EVERY_MS);
    expect(hidden.polls).toEqual([]);
    hidden.state.hidden = false;
    await hidden.focus();
    expect(hidden.polls).toHaveLength(1);
    hidden.stop();

    const failing = rig({ fail: true });
    await failing.advance(FIRST_POLL_MS);
    expect(failing.polls).toHaveLength(1);
    expect(failing.hasFocusListener()).toBe(false);
    await failing.advance(POLL_EVERY_MS * 3);
    expect(failing.polls).toHaveLength(1);
  });
});
