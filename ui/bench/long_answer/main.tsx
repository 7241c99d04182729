// The long-answer bench page: the conversation screen with one question and one long answer,
// its body the application's Markdown body, in the real engine. ?kind=code|mixed picks the
// answer, ?mode=open shows it finished at once, ?mode=stream grows it through the chat store
// as a streaming turn does (an update every 60 ms); ?dark=1 for the dark theme. A probe counts
// the gaps between animation frames; window.__bench reports them.
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import "../../src/conversation/harness/harness.css";
import { initI18n } from "../../src/i18n";
import { Approvals } from "../../src/agent/approvals";
import { ChatStore } from "../../src/agent/chat/chat_store";
import type { ChatMessage } from "../../src/agent/chat/types";
import { ConversationService } from "../../src/agent/repo/service";
import { MemoryConversationRepository } from "../../src/agent/repo/memory_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue } from "../../src/agent/routing";
import { MarkdownBody } from "../../src/message";
import { ConversationScreen } from "../../src/conversation/conversation_screen";
import type { MessageBodyProps } from "../../src/conversation/slots";
import { ANSWER_END, CODE_LINES, codeAnswer, mixedAnswer } from "./answers";

const UPDATE_MS = 60;

// Time from the body's render to its commit (the Markdown body's own work in React).
function AnswerBody({ text, streaming }: MessageBodyProps) {
  const began = performance.now();
  useLayoutEffect(() => {
    probe.bodyMs.push(performance.now() - began);
  });
  return <MarkdownBody text={text} caret={streaming} fade={streaming} complete={!streaming} />;
}

interface Probe {
  started: number;
  gaps: number[];
  // Tasks over 50 ms as the engine reports them (PerformanceObserver "longtask"), or null where
  // the engine has no such entries (WebKitGTK 2.50): there the frame gaps tell.
  longTasks: number[] | null;
  frames: number;
  endShownAt: number | null;
  updates: number;
  // Time from each render of the answer's body to its commit.
  bodyMs: number[];
  streamDoneAt: number | null;
}

const probe: Probe = { started: performance.now(), gaps: [], longTasks: null, frames: 0, endShownAt: null, updates: 0, bodyMs: [], streamDoneAt: null };
(window as { __bench?: Probe }).__bench = probe;

// True when the answer's last sentence is in the page and inside the scroller's view.
function endInView(): boolean {
  const scroller = document.querySelector("[data-testid=message-scroller]");
  if (!scroller) return false;
  const bodies = scroller.querySelectorAll(".md-body");
  const last = bodies[bodies.length - 1];
  const para = last?.lastElementChild;
  if (!para || !para.textContent?.includes(ANSWER_END)) return false;
  const box = para.getBoundingClientRect();
  const view = scroller.getBoundingClientRect();
  return box.bottom > view.top && box.top < view.bottom;
}

function watchLongTasks(): void {
  if (!PerformanceObserver.supportedEntryTypes?.includes("longtask")) return;
  const tasks: number[] = [];
  probe.longTasks = tasks;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) tasks.push(entry.duration);
  }).observe({ type: "longtask", buffered: true });
}

function watchFrames(): void {
  let last = performance.now();
  const tick = (now: number) => {
    probe.gaps.push(now - last);
    probe.frames++;
    last = now;
    if (probe.endShownAt === null && endInView()) probe.endShownAt = now - probe.started;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

function messages(answer: string, streaming: boolean): ChatMessage[] {
  const at = Date.now();
  return [
    { key: "u1", role: "user", content: "write it all out", status: "done", timestamp: at, sequence: 0 },
    { key: "a1", role: "assistant", content: answer, status: streaming ? "streaming" : "done", timestamp: at, sequence: 1, model: "gpt-vek-4" },
  ];
}

// Grows the answer in `steps` updates, UPDATE_MS apart (later when the page is busy, as the chat
// store's own timer would be), then marks it finished.
function stream(chat: ChatStore, answer: string, steps: number): void {
  let step = 0;
  const next = () => {
    step++;
    const done = step >= steps;
    const text = done ? answer : answer.slice(0, Math.floor((answer.length * step) / steps));
    chat.state.set({ bySession: { demo: messages(text, !done) }, busy: done ? {} : { demo: true } });
    probe.updates++;
    if (done) probe.streamDoneAt = performance.now() - probe.started;
    else setTimeout(next, UPDATE_MS);
  };
  setTimeout(next, UPDATE_MS);
}

async function start(): Promise<void> {
  const params = new URLSearchParams(location.search);
  if (params.get("dark") === "1") document.documentElement.classList.add("dark");
  await initI18n();
  const answer = params.get("kind") === "mixed" ? mixedAnswer() : codeAnswer(Number(params.get("lines") ?? CODE_LINES), params.get("lang") ?? "ts");
  const streaming = params.get("mode") === "stream";
  const repository = new MemoryConversationRepository();
  const service = new ConversationService({ repository });
  await service.init();
  const engine = new ConversationTurnEngine({ conversations: service, steering: new SteeringQueue() });
  const chat = new ChatStore(chatConversations(service), engine);
  const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
  chat.state.set({ bySession: { demo: messages(streaming ? "" : answer, streaming) }, loaded: { demo: true }, busy: streaming ? { demo: true } : {} });
  probe.started = performance.now();
  watchLongTasks();
  watchFrames();
  createRoot(document.getElementById("root")!).render(
    <ConversationScreen conversationId="demo" services={{ chat, turnContext: () => ({ model: "gpt-vek-4" }) }} approvals={approvals} slots={{ MessageBody: AnswerBody }} />,
  );
  if (streaming) stream(chat, answer, Number(params.get("steps") ?? 300));
  document.body.dataset.ready = "1";
}

void start();
