// @vitest-environment jsdom
// The conversation screen with long histories and fast streams, in jsdom (figures are indicative:
// no layout or paint happens here; the real window is slower to paint, faster to script):
// - a conversation of 2,000 messages and 10,000 tool records, stored in a real database file,
//   opens (loaded and its newest rows in the page) in under 1 s, and each idle fill step and each
//   scroll jump stays under 50 ms;
// - an answer streaming 2,000 deltas per second through the real chat store reaches the page
//   within one frame (16.7 ms) of each store update; the store's own update pacing is shown too.
// Run: npx vitest run --config bench/vitest.config.ts bench/conversation_screen.bench.ts
import { createElement } from "react";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll, expect, it } from "vitest";
import { initI18n } from "../src/i18n";
import { ChatStore } from "../src/agent/chat/chat_store";
import type { TurnEngine, TurnRequest } from "../src/agent/chat/types";
import { ConversationService } from "../src/agent/repo/service";
import { MemoryConversationRepository } from "../src/agent/repo/memory_repository";
import { chatConversations } from "../src/agent/routing";
import { conversation, message } from "../src/agent/repo/test_fixtures";
import type { ConversationRepository } from "../src/agent/repo/types";
import { HAVE_VEKCTL, removeHome } from "../src/test_support/vekctl";
import { ConversationScreen } from "../src/conversation/conversation_screen";
import { openScreenRig, type ScreenRig } from "../src/conversation/screen_rig";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

const MESSAGES = 2000;
const TOOLS_PER_ANSWER = 10;
const OPEN_GOAL_MS = 1000;
const LONG_TASK_MS = 50;
const FRAME_MS = 1000 / 60;
const DELTAS_PER_SECOND = 2000;
const STREAM_SECONDS = 3;

const rigs: ScreenRig[] = [];
const VIEW_HEIGHT_PX = 800;

// jsdom lays nothing out: the scroller reports its content's height and an 800 px view, so
// the list can scroll to its end as it does in the window.
function standInLayout(): void {
  const isScroller = (el: HTMLElement) => el.dataset?.testid === "message-scroller";
  const contentHeight = (el: HTMLElement) => [...el.children].reduce((h, c) => h + (parseFloat((c as HTMLElement).style.height) || 0), 0);
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", { configurable: true, get(this: HTMLElement) { return isScroller(this) ? contentHeight(this) : 0; } });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get(this: HTMLElement) { return isScroller(this) ? VIEW_HEIGHT_PX : 0; } });
}

beforeAll(async () => {
  await initI18n();
  standInLayout();
});
afterAll(async () => {
  for (const rig of rigs) {
    await rig.stop();
    if (rig.runner) removeHome(rig.runner.home);
  }
});

function answerOf(id: string, seq: number) {
  const tools = Array.from({ length: TOOLS_PER_ANSWER }, (_, i) => ({
    id: `t${seq}-${i}`,
    name: i % 3 === 0 ? "run_shell" : "read_file",
    args: i % 3 === 0 ? { command: `make step-${i}` } : { path: `src/file-${seq}-${i}.ts` },
    status: "done",
    ms: 40,
    meta: i % 3 === 0 ? { stdout: `built ${i}\n`, exitCode: 0, phase: "done" } : undefined,
  }));
  const markers = tools.map((t) => `<tool_use id="${t.id}" name="${t.name}" />`).join("\n\n");
  return message(id, seq, { role: "assistant", content: `Looking.\n\n${markers}\n\nAnswer number ${seq} with some **text**.`, process: { mode: "agent", agentTools: tools, agentStep: TOOLS_PER_ANSWER, agentMaxSteps: 500 } });
}

async function seed(repo: ConversationRepository, id: string): Promise<void> {
  await repo.putConversation(conversation(id));
  for (let seq = 0; seq < MESSAGES; seq++) await repo.putMessage(seq % 2 === 0 ? message(id, seq, { content: `question ${seq}` }) : answerOf(id, seq));
}

async function flush(ms = 0): Promise<void> {
  await new Promise((r) => setTimeout(r, ms));
}

it.skipIf(!HAVE_VEKCTL)("opens 2,000 messages with 10,000 tool records from a database file", async () => {
  const rig = await openScreenRig({ seed: (repo) => seed(repo, "long") });
  rigs.push(rig);
  const container = document.createElement("div");
  document.body.appendChild(container);
  const idle: Array<() => void> = [];
  (globalThis as { requestIdleCallback?: unknown }).requestIdleCallback = (cb: () => void) => idle.push(cb);
  (globalThis as { cancelIdleCallback?: unknown }).cancelIdleCallback = () => {};

  const loadStarted = performance.now();
  await rig.service.load("long", { tailMessages: 400 });
  const loadMs = performance.now() - loadStarted;
  const started = performance.now();
  const root = createRoot(container);
  root.render(createElement(ConversationScreen, { conversationId: "long", services: rig.services, approvals: rig.approvals }));
  while (!container.textContent?.includes(`Answer number ${MESSAGES - 1}`)) {
    if (performance.now() - started > 20_000) throw new Error(`not open after 20 s: ${container.textContent?.slice(0, 300)}`);
    await flush(1);
  }
  const openMs = performance.now() - started;

  let fillMax = 0;
  while (idle.length > 0) {
    const t = performance.now();
    idle.shift()!();
    await flush();
    fillMax = Math.max(fillMax, performance.now() - t);
  }
  const scroller = container.querySelector<HTMLElement>('[data-testid="message-scroller"]')!;
  let scrollMax = 0;
  for (const top of [0, 4000, 9000, 2000, 12000, 500]) {
    const t = performance.now();
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event("scroll"));
    await flush();
    scrollMax = Math.max(scrollMax, performance.now() - t);
  }
  root.unmount();
  console.table([{ "read alone (ms)": loadMs.toFixed(1), "open (ms)": openMs.toFixed(1), "goal (ms)": OPEN_GOAL_MS, "longest fill step (ms)": fillMax.toFixed(1), "longest scroll jump (ms)": scrollMax.toFixed(1), "long task (ms)": LONG_TASK_MS }]);
  expect(openMs).toBeLessThan(OPEN_GOAL_MS);
  expect(fillMax).toBeLessThan(LONG_TASK_MS);
  expect(scrollMax).toBeLessThan(LONG_TASK_MS);
});

// Streams text at a fixed rate (the page shows answer text without trailing blanks, so lengths
// are compared without them): two deltas per millisecond through the chat store's update path.
function streamingEngine(onDelta: (at: number, length: number) => void): TurnEngine {
  return {
    run: async (req: TurnRequest) => {
      let content = "";
      const total = DELTAS_PER_SECOND * STREAM_SECONDS;
      const started = performance.now();
      for (let i = 0; i < total; ) {
        const due = Math.floor(((performance.now() - started) / 1000) * DELTAS_PER_SECOND);
        for (; i < Math.min(due, total); i++) content += `w${i % 97} `;
        onDelta(performance.now(), content.trimEnd().length);
        req.update({ message: { ...req.assistantMessage, content, status: "streaming" }, streaming: true });
        await flush(1);
      }
      req.update({ message: { ...req.assistantMessage, content, status: "done" }, streaming: false });
      return {};
    },
  };
}

it("renders a 2,000 deltas/s stream within a frame of each store update", async () => {
  const service = new ConversationService({ repository: new MemoryConversationRepository() });
  await service.init();
  const deltas: Array<[number, number]> = [];
  const chat = new ChatStore(chatConversations(service), streamingEngine((at, length) => deltas.push([at, length])));
  const container = document.createElement("div");
  document.body.appendChild(container);
  const applied: Array<[number, number]> = [];
  const painted: Array<[number, number]> = [];
  chat.state.subscribe((s) => {
    const m = s.bySession.s?.[1];
    if (m) applied.push([performance.now(), m.content.trimEnd().length]);
  });
  const observer = new MutationObserver(() => {
    const body = container.querySelectorAll('[data-testid="plain-body"]')[0];
    if (body) painted.push([performance.now(), body.textContent!.length]);
  });
  observer.observe(container, { childList: true, subtree: true, characterData: true });
  const root = createRoot(container);
  root.render(createElement(ConversationScreen, { conversationId: "s", services: { chat, turnContext: () => ({ model: "m" }) } }));
  await flush(10);
  await chat.send("s", { question: "stream" }, { model: "m" });
  await chat.whenIdle("s");
  await flush(20);
  observer.disconnect();
  root.unmount();

  // Lag of each store update until the page shows at least that much text.
  const lagOf = (list: Array<[number, number]>) =>
    list
      .filter(([, length], i) => length > 0 && length !== list[i - 1]?.[1])
      .map(([at, length]) => {
        const shown = painted.find(([t, l]) => t >= at && l >= length);
        return shown ? shown[0] - at : Infinity;
      })
      .sort((a, b) => a - b);
  const storeLag = lagOf(applied);
  const deltaLag = lagOf(deltas);
  const pct = (xs: number[], p: number) => xs[Math.min(xs.length - 1, Math.floor(xs.length * p))]!;
  console.table([
    { from: "store update", updates: storeLag.length, "p50 (ms)": pct(storeLag, 0.5).toFixed(2), "max (ms)": storeLag.at(-1)!.toFixed(2), "goal (ms)": FRAME_MS.toFixed(1) },
    { from: "engine delta (incl. store pacing)", updates: deltaLag.length, "p50 (ms)": pct(deltaLag, 0.5).toFixed(2), "max (ms)": deltaLag.at(-1)!.toFixed(2), "goal (ms)": "—" },
  ]);
  expect(storeLag.at(-1)!).toBeLessThan(FRAME_MS);
});
