// @vitest-environment jsdom
// The crash page, the feedback dialog and "My feedback" in the real DOM, sending to and
// reading from the fake backend started here.
import { act } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { backend } from "../api/backend";
import { initI18n } from "../i18n";
import { railBadges } from "../stores/rail_badges";
import { container, mountPerTest, root } from "../test_support/dom";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";
import { CrashPage, type CrashPageActions } from "./crash_page";
import { LAST_SCENE_KEY, lastCrashScene, type CrashScene, type KeyValueStorage } from "./crash_scene";
import { FeedbackDialog, FeedbackDialogHost, type FeedbackDeps, type FeedbackPrefill } from "./feedback_dialog";
import type { AgentRuntime } from "../agent/runtime";
import type { ChatMessage } from "../agent/chat/types";
import { AssistantFooter, type MessageActions } from "../message/message_actions";
import { openAnswerFeedback } from "../screens/conversation/slots";
import { MyFeedbackPanel, type FeedbackApi } from "./my_feedback";

let server: FakeBackend;
let base = "";

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend();
  base = server.base;
});
afterAll(() => server?.stop());
mountPerTest();

const api = () => backend(new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => base, language: () => "en-US" }));
const feedbackApi = (): FeedbackApi => {
  const b = api();
  return {
    list: (p, s) => b.feedbackList(p, s) as never,
    detail: (id) => b.feedbackDetail(id) as never,
    unread: () => b.feedbackUnread(),
    reply: (id, text) => b.feedbackReply(id, text),
    dropContext: (id) => b.feedbackDropContext(id),
  };
};

function memory(): KeyValueStorage & { data: Record<string, string> } {
  const data: Record<string, string> = {};
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v), removeItem: (k) => void delete data[k] };
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];

async function until(check: () => unknown, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out; page: " + document.body.innerHTML.slice(0, 1500));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
  }
}

async function click(selector: string | HTMLElement): Promise<void> {
  const el = typeof selector === "string" ? $(selector) : selector;
  if (!el) throw new Error("no " + String(selector));
  await act(async () => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
}

async function type(selector: string, value: string): Promise<void> {
  const el = $<HTMLTextAreaElement | HTMLInputElement>(selector)!;
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function sentFeedback(): Promise<Array<Record<string, unknown>>> {
  const seen: Array<{ method: string; path: string; body: string }> = await (await fetch(base + contract.requestLog.path)).json();
  return seen.filter((r) => r.method === "POST" && r.path === "/app/feedback").map((r) => JSON.parse(r.body));
}

const crash: CrashScene = { atMs: Date.now() - 60000, kind: "render_exited", detail: "reason=Crashed", recentCount: 3, previous: { at: Date.now() - 61000, route: "/chat/c9", busy: [] } };

function deps(storage = memory()): FeedbackDeps & { storage: ReturnType<typeof memory> } {
  return {
    submit: (body) => api().submitFeedback(body),
    storage,
    sources: { appVersion: async () => "1.5.1", platform: async () => ({ target: "linux", os_version: "Debian 12" }), lastRecentError: () => null },
  };
}

function renderDialog(prefill: FeedbackPrefill, d = deps()): { closed: () => boolean } {
  let closed = false;
  act(() => root.render(<FeedbackDialog prefill={prefill} deps={d} onClose={() => (closed = true)} />));
  return { closed: () => closed };
}

beforeEach(async () => {
  await fetch(base + contract.requestLog.path, { method: "DELETE" });
  await fetch(base + contract.answerQueue.path, { method: "DELETE" });
});

describe("the crash page", () => {
  function renderPage(scene: CrashScene, signedIn: boolean) {
    const calls: string[] = [];
    const actions: CrashPageActions = {
      signedIn,
      sendFeedback: () => calls.push("feedback"),
      back: (route) => calls.push(`back ${route}`),
      home: () => calls.push("home"),
      copy: async (text) => (calls.push(`copy ${text.split("\n")[0]}`), true),
    };
    act(() => root.render(<CrashPage scene={scene} actions={actions} />));
    return calls;
  }

  it("shows the crash, the repeated-crash hint and the ways on", async () => {
    const calls = renderPage(crash, true);
    expect($("h1")!.textContent).toBe("The app's UI just crashed");
    expect($("[data-hint=repeated]")!.textContent).toBe("It has crashed 3 times in the last hour. If going back to that conversation crashes again, start a new one and send us feedback.");
    expect($("[data-crash-text]")!.textContent).toContain("Type: The UI process crashed (render_exited · reason=Crashed)");
    for (const action of ["feedback", "back", "home", "copy"]) await click(`[data-action=${action}]`);
    expect(calls).toEqual(["feedback", "back /chat/c9", "home", "copy [Crash scene]"]);
    await until(() => $("[data-action=copy]")!.textContent === "Copied");
    expect($("[data-note=signed-out]")).toBeNull();
  });

  it.each<[number, string | null]>([
    [1, null],
    [2, "It has crashed 2 times in the last hour. If going back to that conversation crashes again, start a new one and send us feedback."],
  ])("after %i crash(es) in the hour the repeated-crash hint reads %s", (recentCount, hint) => {
    renderPage({ ...crash, recentCount }, true);
    expect($("[data-hint=repeated]")?.textContent ?? null).toBe(hint);
  });

  it("asks to sign in before feedback, and names a failed start", () => {
    renderPage({ atMs: Date.now(), kind: "boot_failed", recentCount: 1, bootErrors: ["SyntaxError: x"] }, false);
    expect($("h1")!.textContent).toBe("The last startup failed");
    expect($<HTMLButtonElement>("[data-action=feedback]")!.disabled).toBe(true);
    expect($("[data-note=signed-out]")!.textContent).toContain("Sign in to send feedback.");
    expect($("[data-action=back]")).toBeNull();
    expect($("[data-hint=repeated]")).toBeNull();
    expect($("[data-crash-text]")!.textContent).toContain("Recent errors:\n  SyntaxError: x");
  });
});

describe("the feedback dialog", () => {
  const messages = [
    { key: "u1", role: "user" as const, text: "deploy with Authorization: Bearer sk-live-abcdefghijklmnop1234" },
    { key: "a1", role: "assistant" as const, text: "done", model: "gpt-x" },
  ];

  it("sends the kind, tags, text, diagnostics and the redacted conversation, then marks the crash reported", async () => {
    const d = deps();
    d.storage.setItem(LAST_SCENE_KEY, JSON.stringify(crash));
    let sentCalls = 0;
    const dialog = renderDialog({ messages, rating: "down", onSent: () => sentCalls++ }, d);
    await until(() => $("[data-diagnostic=crashScene]"));
    expect($("[data-note=redacted]")!.textContent).toContain("Secrets were removed");
    expect($("[data-preview=conversation]")!.textContent).not.toContain("sk-live");
    await click("[data-tag=wrong]");
    await click("[data-tag=tool]");
    await click("[data-tag=wrong]");
    await type("[data-field=content]", "It deployed the wrong thing");
    await type("[data-field=contact]", "me@example.test");
    // The OS version is taken off before sending.
    await click("[data-diagnostic=osVersion] [data-action=remove-diagnostic]");
    await click("[data-action=send]");
    await until(() => dialog.closed());
    const [sent] = await sentFeedback();
    expect(sent).toMatchObject({ product: "vek-agent", kind: "bug", content: "It deployed the wrong thing", contact: "me@example.test", app_version: "1.5.1", platform: "linux", rating: "down", tags: "tool", message_count: 2 });
    expect(sent.os_version).toBeUndefined();
    expect(String(sent.context)).toContain("Authorization: [redacted]");
    expect(JSON.stringify(sent)).not.toContain("sk-live");
    expect(String(sent.last_error)).toContain("[Crash scene]");
    expect(lastCrashScene(d.storage)).toBeNull();
    expect(sentCalls).toBe(1);
  });

  it("requires a description without a conversation, and keeps the text when sending fails", async () => {
    await fetch(base + contract.answerQueue.path, { method: "POST", body: JSON.stringify({ method: "POST", path: "/app/feedback", answers: [{ answer: { code: 500, msg: "Feedback is closed for maintenance", data: null } }] }) });
    let sentCalls = 0;
    const dialog = renderDialog({ messages, rating: "up", onSent: () => sentCalls++ });
    await until(() => $("[data-diagnostic=appVersion]"));
    expect($("[data-kind=other]")!.getAttribute("aria-checked")).toBe("true");
    await click("[data-action=remove-conversation]");
    expect($<HTMLTextAreaElement>("[data-field=content]")!.placeholder).toBe("Tell us what's on your mind (no conversation attached, so this is required)");
    expect($<HTMLButtonElement>("[data-action=send]")!.disabled).toBe(true);
    await type("[data-field=content]", "Nice work");
    await click("[data-action=send]");
    await until(() => $("[data-error]"));
    expect($("[data-error]")!.textContent).toContain("Feedback is closed for maintenance");
    expect(dialog.closed()).toBe(false);
    expect(sentCalls).toBe(0);
    expect($<HTMLTextAreaElement>("[data-field=content]")!.value).toBe("Nice work");
    await click("[data-action=send]");
    await until(() => dialog.closed());
    expect(sentCalls).toBe(1);
    const sent = await sentFeedback();
    expect(sent.at(-1)).toMatchObject({ kind: "other", content: "Nice work", rating: "up" });
    expect(sent.at(-1)!.context).toBeUndefined();
  });
});

describe("feedback from an answer's thumbs", () => {
  const chat = [
    { key: "q1", role: "user", content: "first question", status: "done", timestamp: 1 },
    { key: "r1", role: "assistant", content: "first answer", status: "done", timestamp: 2 },
    { key: "q2", role: "user", content: "use OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwx please", status: "done", timestamp: 3 },
    { key: "r2", role: "assistant", content: "Set it in ~/.netrc as password: hunter2hunter2", status: "done", timestamp: 4, model: "m-1" },
  ] as ChatMessage[];
  const runtime = { chat: { messages: (id: string) => (id === "c1" ? chat : []) } } as unknown as AgentRuntime;

  it("opens the dialog with the rating and this turn, sends it redacted, and then marks the answer", async () => {
    const d = deps();
    const actions: MessageActions = { feedback: (m, kind) => openAnswerFeedback(runtime, "c1", m.key, kind) };
    act(() =>
      root.render(
        <>
          <AssistantFooter message={chat[3]} isLast actions={actions} />
          <FeedbackDialogHost deps={d} />
        </>,
      ),
    );
    await click("[data-action=bad]");
    await until(() => $("[data-dialog=feedback]"));
    expect($("[data-kind=bug]")!.getAttribute("aria-checked")).toBe("true");
    // Not rated yet: only sent feedback marks the answer.
    expect($("[data-action=bad]")!.getAttribute("aria-pressed")).toBe("false");
    const preview = $("[data-preview=conversation]")!.textContent!;
    expect(preview).toContain("## AI（m-1）\nSet it in ~/.netrc as password: [redacted]");
    expect(preview).not.toContain("first question");
    expect(preview).not.toContain("sk-abcdefghijklmnopqrstuvwx");
    await click("[data-scope=session]");
    expect($("[data-preview=conversation]")!.textContent).toContain("first question");
    await click("[data-action=send]");
    await until(() => !$("[data-dialog=feedback]"));
    const [sent] = await sentFeedback();
    expect(sent).toMatchObject({ kind: "bug", rating: "down", message_count: 4 });
    expect(JSON.stringify(sent)).not.toContain("hunter2hunter2");
    expect(JSON.stringify(sent)).not.toContain("sk-abcdefghijklmnopqrstuvwx");
    expect($("[data-action=bad]")!.getAttribute("aria-label")).toBe("You've given feedback on this answer");
  });

  it("leaves the answer unrated when the dialog is closed without sending", async () => {
    const actions: MessageActions = { feedback: (m, kind) => openAnswerFeedback(runtime, "c1", m.key, kind) };
    act(() =>
      root.render(
        <>
          <AssistantFooter message={chat[1]} isLast={false} actions={actions} />
          <FeedbackDialogHost deps={deps()} />
        </>,
      ),
    );
    await click("[data-action=good]");
    await until(() => $("[data-dialog=feedback]"));
    expect($("[data-kind=other]")!.getAttribute("aria-checked")).toBe("true");
    await click([...document.querySelectorAll<HTMLElement>("[data-dialog=feedback] button")].find((b) => b.textContent === "Cancel")!);
    await until(() => !$("[data-dialog=feedback]"));
    expect($("[data-action=good]")!.getAttribute("aria-pressed")).toBe("false");
    expect(await sentFeedback()).toEqual([]);
  });
});

describe("My feedback", () => {
  it("lists what was sent with replies, opens an item, replies and withdraws its conversation", async () => {
    const b = api();
    await b.submitFeedback({ product: "vek-agent", kind: "feature", content: "Dark tray icon" });
    const { id } = (await b.submitFeedback({ product: "vek-agent", kind: "bug", content: "", tags: "slow,odd", context: "## 我\nhi", message_count: 4, app_version: "1.5.1" })) as { id: string };
    await fetch(base + "/app/feedback/reply", { method: "POST", body: JSON.stringify({ id, reply: "Fixed in the next build", author: "Ana" }) });

    act(() => root.render(<MyFeedbackPanel api={feedbackApi()} onClose={() => {}} />));
    await until(() => $(`[data-item="${id}"]`));
    const item = $(`[data-item="${id}"]`)!;
    expect(item.textContent).toContain("Too slow, odd");
    expect(item.textContent).toContain("4 messages");
    expect(item.querySelector("[data-unread]")!.textContent).toBe("1 new replies");
    expect(item.querySelector("[data-status]")!.textContent).toBe("Pending");
    await until(() => railBadges.get().feedbackUnread);

    await click(item);
    await until(() => $("[data-reply=support]"));
    expect($("[data-reply=support]")!.textContent).toBe("AnaFixed in the next build");
    await until(() => !railBadges.get().feedbackUnread);

    await type("[data-field=reply]", "Thanks!");
    await click("[data-action=reply]");
    await until(() => $("[data-reply=me]"));
    expect($("[data-notice]")!.textContent).toBe("Sent");

    await click("[data-action=withdraw]");
    await click("[data-action=confirm-withdraw]");
    await until(() => $("[data-notice]")!.textContent!.startsWith("Conversation withdrawn"));
    // The item comes back without its conversation.
    await until(() => !$("[data-action=withdraw]") && !$("details"));
    expect(((await b.feedbackDetail(id)) as { context: unknown }).context).toBeNull();
    expect(container).toBeTruthy();
  });

  it("says when there is nothing yet", async () => {
    const empty: FeedbackApi = { list: async () => ({ list: [], total: 0 }), detail: async () => ({ id: "x" }), unread: async () => ({ count: 0 }), reply: async () => null, dropContext: async () => null };
    act(() => root.render(<MyFeedbackPanel api={empty} onClose={() => {}} />));
    await until(() => $("[data-empty]"));
    expect($("[data-empty]")!.textContent).toBe("No feedback yet");
    expect($$("[data-item]")).toHaveLength(0);
  });
});
