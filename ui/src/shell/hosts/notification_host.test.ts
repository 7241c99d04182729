// @vitest-environment jsdom
// The notice host over a real inbox: toasts with and without "View", desktop notifications and
// what clicking them opens, the badge, read marks for the open conversation (also for notices
// that arrive while it stays open), the items of waiting approvals and of finished turns.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApprovalQueue, QuestionQueue, type ActionRequest, type ShellApprovalRequest } from "../../agent/approvals";
import { initI18n } from "../../i18n";
import type { AppNotification } from "../../platform/notifications";
import { router } from "../../router/router";
import { DEFAULT_PREFS, Inbox, type DeliveryContext, type PostInput } from "../../stores/inbox";
import type { ToastOptions, ToastTone } from "../../util/toasts";
import { openActivatedNotification, openConversation, startNotices } from "./notification_host";
import { clip, deliver, noticeTone, targetPlace, turnEndItem, watchWaiting, type NoticeEffects, type Place } from "./notices";

beforeAll(async () => {
  await initI18n();
});

const away: DeliveryContext = { visible: false, focused: false, path: "/chat", runningTurns: 0, now: new Date(2026, 5, 10, 12) };
const looking: DeliveryContext = { ...away, visible: true, focused: true };

function effects() {
  const log = {
    toasts: [] as Array<{ tone: ToastTone; title: string; options: ToastOptions }>,
    shown: [] as AppNotification[],
    attention: 0,
    unseen: [] as string[],
    read: [] as string[],
    opened: [] as Place[],
  };
  const fx: NoticeEffects = {
    toast: (tone, title, options) => void log.toasts.push({ tone, title, options }),
    show: (n) => void log.shown.push(n),
    attention: () => void log.attention++,
    markUnseen: (id) => void log.unseen.push(id),
    markRead: (id) => void log.read.push(id),
    open: (p) => void log.opened.push(p),
  };
  return { fx, log };
}

const newInbox = () => new Inbox({ prefs: () => DEFAULT_PREFS, setTimer: () => 0, clearTimer: () => undefined, file: { load: async () => [], write: async () => undefined } as never });

describe("delivering", () => {
  it("a toast of an item with a target has View, which marks it read and opens the target", () => {
    const { fx, log } = effects();
    const box = newInbox();
    box.onDelivery((i, d) => deliver(i, d, fx));
    box.post({ kind: "turn.error", title: "Conversation failed", body: "Budget", target: { sessionId: "c 1" }, runId: "r" }, looking);
    expect(log.toasts).toHaveLength(1);
    const [toast] = log.toasts;
    expect([toast.tone, toast.title, toast.options.description, toast.options.key]).toEqual(["danger", "Conversation failed", "Budget", "notification:turn.error:c 1:r"]);
    toast.options.actions![0].onClick();
    expect(toast.options.actions![0].label).toBe("View");
    expect(log.read).toEqual(["turn.error:c 1:r"]);
    expect(log.opened).toEqual([{ path: "/chat/c%201", search: {} }]);
  });

  it("a notice without a target has no View action", () => {
    const { fx, log } = effects();
    const box = newInbox();
    box.onDelivery((i, d) => deliver(i, d, fx));
    box.post({ kind: "test", title: "Test" }, looking);
    expect(log.toasts[0].options.actions).toEqual([]);
  });

  it("away, a desktop notification carries the item and its conversation; approvals ask for attention", () => {
    const { fx, log } = effects();
    const box = newInbox();
    box.onDelivery((i, d) => deliver(i, d, fx));
    box.post({ kind: "approval.shell", id: "a1", title: "A command is waiting for your approval", body: "rm -rf build", target: { sessionId: "c1" } }, away);
    expect(log.shown).toEqual([{
      id: "a1", title: "A command is waiting for your approval", body: "rm -rf build", sound: true, category: "attention", threadId: "c1",
      extra: { inboxId: "a1", kind: "approval.shell", conversationId: "c1" },
    }]);
    expect(log.attention).toBe(1);
    expect(log.unseen).toEqual(["c1"]);
    expect(log.toasts).toEqual([]);
  });

  it.each([
    [{ kind: "turn.error", category: "result" }, "danger"], [{ kind: "credits.exhausted", category: "attention" }, "danger"],
    [{ kind: "question", category: "attention" }, "warn"], [{ kind: "peer.offline", category: "remote" }, "warn"],
    [{ kind: "turn.done", category: "result" }, "ok"], [{ kind: "background.exit", category: "task" }, "info"],
  ] as const)("%j has the tone %s", (item, tone) => {
    expect(noticeTone(item)).toBe(tone);
  });

  it.each([
    [{ sessionId: "c1" }, { path: "/chat/c1", search: {} }],
    [{ sessionId: "c1", route: "/chat/c1?panel=changes" }, { path: "/chat/c1", search: { panel: "changes" } }],
    [{ sessionId: "c1", route: "/tasks?task=t" }, { path: "/chat/c1", search: {} }],
    [{ route: "/settings?tab=about" }, { path: "/settings", search: { tab: "about" } }],
    [undefined, { path: "/notifications", search: {} }],
  ])("the target %j leads to %j", (target, place) => {
    expect(targetPlace(target)).toEqual(place);
  });

  it("texts are collapsed and cut", () => {
    expect(clip("a\n  b\tc")).toBe("a b c");
    expect(clip("x".repeat(130))).toHaveLength(120);
    expect(clip("x".repeat(130)).endsWith("…")).toBe(true);
  });
});

describe("the host's duties", () => {
  beforeEach(() => router().navigate("/chat"));

  it("the open conversation's notices are read, also those that arrive while it is open; the badge and the tray follow", () => {
    const { fx } = effects();
    const box = newInbox();
    const badges: number[] = [];
    const tray: Array<[number, boolean]> = [];
    box.post({ kind: "turn.done", title: "a", runId: "1", target: { sessionId: "c1" } }, away);
    box.post({ kind: "turn.done", title: "b", runId: "2", target: { sessionId: "c2" } }, away);
    const stop = startNotices(box, fx, (n) => badges.push(n), (n, confirm) => tray.push([n, confirm]));
    expect(badges).toEqual([2]);
    router().navigate("/chat/c1");
    expect(box.unread().map((i) => i.target?.sessionId)).toEqual(["c2"]);
    box.post({ kind: "turn.error", title: "c", runId: "3", target: { sessionId: "c1" } }, away);
    expect(box.unread().map((i) => i.target?.sessionId)).toEqual(["c2"]);
    expect(badges).toEqual([2, 1]);
    box.post({ kind: "question", title: "q", runId: "4", target: { sessionId: "c3" } }, away);
    expect(tray).toEqual([[2, false], [1, false], [2, true]]);
    stop();
  });

  it.each([
    ["/chat/c%201", "c 1"], ["/chat/new", null], ["/chat", null], ["/chat/a/b", null], ["/chat/%E0%A4%A", null],
  ])("%s shows the conversation %s", (path, id) => {
    expect(openConversation(path)).toBe(id);
  });

  it("activated notifications open the conversation or route they name and nothing else", () => {
    const went: Array<[string, Record<string, string> | undefined]> = [];
    const go = (p: string, s?: Record<string, string>) => void went.push([p, s]);
    openActivatedNotification({ conversationId: "c 42/x" }, go);
    openActivatedNotification({ route: "/settings?tab=about" }, go);
    openActivatedNotification({}, go);
    openActivatedNotification({ conversationId: "" }, go);
    expect(went).toEqual([["/chat/c%2042%2Fx", undefined], ["/settings", { tab: "about" }]]);
  });

  it("a waiting command, action or question posts its item once per request", () => {
    const shell = new ApprovalQueue<ShellApprovalRequest>("shell");
    const action = new ApprovalQueue<ActionRequest>("action");
    const questions = new QuestionQueue();
    const posted: PostInput[] = [];
    const stop = watchWaiting({ shell, action, questions }, (p) => posted.push(p));
    void shell.request({ sessionId: "c1", command: "rm -rf   build" } as ShellApprovalRequest);
    void action.request({ sessionId: "c2", kind: "k", title: "Send mail", consequence: "It goes out" });
    void questions.ask([{ question: "Which one?", options: [{ label: "a" }, { label: "b" }], multiSelect: false }], null, "c3", "tool-1");
    stop();
    expect(posted.map((p) => [p.kind, p.title, p.body, p.target?.sessionId])).toEqual([
      ["approval.shell", "A command is waiting for your approval", "rm -rf build", "c1"],
      ["approval.action", "An action is waiting for your confirmation", "Send mail: It goes out", "c2"],
      ["question", "A question is waiting for your answer", "Which one?", "c3"],
    ]);
  });

  it("a finished turn's item names the conversation and its run", () => {
    const report = { outcome: "done", durationMs: 4000, route: "server", model: "m", unattended: true, hasImage: false } as const;
    expect(turnEndItem("turn.done", "c1", report, "Budget  review")).toMatchObject({
      kind: "turn.done", title: "Conversation finished", body: "Budget review", target: { sessionId: "c1" }, origin: { remoteInitiated: true },
      run: { route: "server", durationMs: 4000 },
    });
    expect(turnEndItem("credits.exhausted", "c1", { ...report, unattended: false }, "").title).toBe("Out of credits; the task has stopped");
  });
});
