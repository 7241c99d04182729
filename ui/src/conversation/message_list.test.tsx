// @vitest-environment jsdom
// The message list of a long conversation in the page: it opens at its last rows and renders
// the bodies of the rows near the view only; the history window's idle steps and "View" add
// rows above without rendering their bodies and keep the rows in view where they are; a row is
// placed at a height estimated from its message until it is measured.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { ChatMessage } from "../agent/chat/types";
import { conversation, message } from "../agent/repo/test_fixtures";
import { initI18n } from "../i18n";
import { ConversationScreen } from "./conversation_screen";
import { OVERSCAN_ROWS } from "./message_list";
import { COLUMN_PX, estimateMarkdownPx, estimateRowPx } from "./row_estimate";
import { openScreenRig, type ScreenRig } from "./screen_rig";
import { PlainMessageBody, PlainUserMessage, type MessageBodyProps } from "./slots";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ANSWER = ["Here is what it holds.", "", "| a | b |", "|---|---|", "| 1 | 2 |", "", "```sh", "cat a.txt", "```", "", "- one", "- two"].join("\n");
const TOTAL = 500;

let container: HTMLElement;
let root: Root | null = null;
let rig: ScreenRig | null = null;
// Renders of each message's body, by message key.
let renders: Map<string, number>;
const idle: Array<() => void> = [];
const g = globalThis as { requestIdleCallback?: unknown; cancelIdleCallback?: unknown };

function Counted(Inner: (p: MessageBodyProps) => ReactNode) {
  return function CountedBody(props: MessageBodyProps) {
    renders.set(props.message.key, (renders.get(props.message.key) ?? 0) + 1);
    return Inner(props);
  };
}
const slots = { MessageBody: Counted(PlainMessageBody), UserMessage: Counted(PlainUserMessage) };

// jsdom lays nothing out: the scroller gets the box the page gives it (800 px high, its content
// the edge row and the rows' sizer) and clamps its offset to that content, as a browser does.
const VIEW_PX = 800;
function scrollerBox(): void {
  const proto = HTMLElement.prototype;
  const isScroller = (el: HTMLElement) => el.dataset.testid === "message-scroller";
  const content = (el: HTMLElement) => [...el.children].reduce((sum, c) => sum + (parseFloat((c as HTMLElement).style.height) || 0), 0);
  const top = new WeakMap<HTMLElement, number>();
  const plain = { scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight")!, clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")! };
  const scrollTop = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop")!;
  Object.defineProperties(proto, {
    scrollHeight: { configurable: true, get(this: HTMLElement) { return isScroller(this) ? Math.max(VIEW_PX, content(this)) : plain.scrollHeight.get!.call(this); } },
    clientHeight: { configurable: true, get(this: HTMLElement) { return isScroller(this) ? VIEW_PX : plain.clientHeight.get!.call(this); } },
    scrollTop: {
      configurable: true,
      get(this: HTMLElement) { return isScroller(this) ? Math.min(top.get(this) ?? 0, this.scrollHeight - VIEW_PX) : scrollTop.get!.call(this); },
      set(this: HTMLElement, v: number) { if (isScroller(this)) top.set(this, Math.max(0, Math.min(v, this.scrollHeight - VIEW_PX))); else scrollTop.set!.call(this, v); },
    },
  });
}

beforeAll(async () => {
  await initI18n();
  scrollerBox();
});
beforeEach(() => {
  renders = new Map();
  container = document.createElement("div");
  document.body.appendChild(container);
  // Idle moments come when the test says so.
  g.requestIdleCallback = (cb: () => void) => idle.push(cb);
  g.cancelIdleCallback = () => {};
});
afterEach(async () => {
  if (root) {
    const r = root;
    act(() => r.unmount());
    root = null;
  }
  container.remove();
  idle.length = 0;
  delete g.requestIdleCallback;
  delete g.cancelIdleCallback;
  await rig?.stop();
  rig = null;
});

async function openLong(): Promise<ScreenRig> {
  rig = await openScreenRig({ memory: true });
  await rig.repository.putConversation(conversation("long"));
  for (let i = 0; i < TOTAL; i++) await rig.repository.putMessage(message("long", i, i % 2 === 1 ? { content: ANSWER } : {}));
  root = createRoot(container);
  const r = root;
  act(() => r.render(<ConversationScreen conversationId="long" services={rig!.services} approvals={rig!.approvals} slots={slots} />));
  for (let i = 0; i < 500 && rowKeys().length === 0; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
  return rig;
}

const scroller = () => container.querySelector<HTMLElement>('[data-testid="message-scroller"]')!;
const rowKeys = () => [...container.querySelectorAll<HTMLElement>("[data-message-key]")].map((r) => r.dataset.messageKey!);
const key = (sequence: number) => `long-m${sequence}`;
const earlier = () => Number(/^(\d+)/.exec(container.querySelector('[data-testid="earlier-row"]')?.textContent ?? "")?.[1]);
const estimates = (messages: readonly ChatMessage[]) => messages.reduce((sum, m) => sum + estimateRowPx(m), 0);

describe("a long conversation in the list", () => {
  it("opens at its last message and renders only the rows near the view, each once", async () => {
    await openLong();
    const shown = rowKeys();
    expect(shown.at(-1)).toBe(key(TOTAL - 1));
    // The view (800 px at most without a layout) holds a few rows; the first render went
    // straight to the end, so no row further up was ever rendered.
    expect(shown.length).toBeLessThanOrEqual(8 + OVERSCAN_ROWS);
    expect([...renders.keys()].every((k) => shown.includes(k))).toBe(true);
    expect(Math.max(...renders.values())).toBe(1);
  });

  it("reveals earlier rows above without rendering them and keeps the rows in view in place", async () => {
    const r = await openLong();
    const shown = rowKeys();
    const before = { top: scroller().scrollTop, renders: new Map(renders) };
    expect(earlier()).toBe(470);
    // The idle steps up to the last 120: 90 rows more, all above the view.
    while (idle.length > 0) act(() => idle.shift()!());
    expect(earlier()).toBe(380);
    const messages = r.chat.messages("long");
    const added = messages.slice(messages.length - 120, messages.length - 30);
    expect(scroller().scrollTop - before.top).toBe(estimates(added));
    expect(rowKeys()).toEqual(shown);
    expect(renders).toEqual(before.renders);

    // "View" shows 60 more at once, again above.
    const top = scroller().scrollTop;
    act(() => [...container.querySelectorAll("button")].find((b) => b.textContent === "View")!.click());
    expect(earlier()).toBe(320);
    expect(scroller().scrollTop - top).toBe(estimates(messages.slice(messages.length - 180, messages.length - 120)));
    expect(rowKeys()).toEqual(shown);
    expect(renders).toEqual(before.renders);
  });

  it("shows the rows at the top once the reader scrolls there, the edge row above them", async () => {
    await openLong();
    while (idle.length > 0) act(() => idle.shift()!());
    act(() => {
      scroller().scrollTop = 0;
      scroller().dispatchEvent(new Event("scroll"));
    });
    expect(rowKeys()[0]).toBe(key(TOTAL - 120));
    expect(rowKeys()).not.toContain(key(TOTAL - 1));
    expect(container.querySelector('[data-testid="earlier-row"]')).not.toBeNull();
  });
});

describe("row height estimates", () => {
  const user = (content: string): ChatMessage => ({ key: "u", role: "user", content, status: "done", timestamp: 0 });
  const answer = (content: string): ChatMessage => ({ key: "a", role: "assistant", content, status: "done", timestamp: 0 });
  const paragraph = "word ".repeat(60).trim();

  it.each<[string, () => boolean]>([
    ["a paragraph wraps at the column's width", () => estimateMarkdownPx(paragraph, 300) > estimateMarkdownPx(paragraph, COLUMN_PX)],
    ["a code line never wraps, whatever its length", () => estimateMarkdownPx("```\n" + "x".repeat(400) + "\n```") === estimateMarkdownPx("```\nx\n```")],
    ["each code line adds height", () => estimateMarkdownPx("```\na\nb\nc\n```") > estimateMarkdownPx("```\na\n```")],
    ["each table row adds height, the delimiter row none", () =>
      estimateMarkdownPx("| a |\n|---|\n| 1 |\n| 2 |") > estimateMarkdownPx("| a |\n|---|\n| 1 |") &&
      estimateMarkdownPx("| a |\n|---|\n| 1 |") === estimateMarkdownPx("| a |\n| 1 |")],
    ["a blank line between blocks adds their gap", () => estimateMarkdownPx("one\n\ntwo") > estimateMarkdownPx("one\ntwo")],
    ["a user message's lines each count", () => estimateRowPx(user("a\nb\nc")) > estimateRowPx(user("a b c"))],
    ["tool cards add to an answer", () => estimateRowPx(answer('<tool_use id="1" name="run_shell" />\n\nDone.')) > estimateRowPx(answer("Done."))],
    ["a narrower column makes a long answer taller", () => estimateRowPx(answer(paragraph), 300) > estimateRowPx(answer(paragraph))],
  ])("%s", (_name, holds) => {
    expect(holds()).toBe(true);
  });

  it("estimates a changed message afresh and a message at another width afresh", () => {
    const short = answer("Done.");
    const longer = { ...short, content: `Done.\n\n${paragraph}` };
    expect(estimateRowPx(longer)).toBeGreaterThan(estimateRowPx(short));
    const wide = estimateRowPx(longer);
    expect(estimateRowPx(longer, 300)).toBeGreaterThan(wide);
    expect(estimateRowPx(longer)).toBe(wide);
  });
});

describe("earlier messages from the database", () => {
  it("reads one page at a time, however often the edge row asks", async () => {
    const r = await openLong();
    while (idle.length > 0) act(() => idle.shift()!());
    const view = () => [...container.querySelectorAll("button")].find((b) => b.textContent === "View")!;
    // 400 of 500 were read; the window shows them all after five reveals of 60.
    for (let i = 0; i < 5; i++) act(() => view().click());
    expect(earlier()).toBe(100);
    await act(async () => {
      view().click();
      view().click();
      for (let i = 0; i < 100 && r.chat.messages("long").length === 400; i++) await new Promise((resolve) => setTimeout(resolve, 10));
    });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
    expect(r.chat.messages("long")).toHaveLength(460);
    expect(earlier()).toBe(40);
    expect(rowKeys().at(-1)).toBe(key(TOTAL - 1));
  });
});
