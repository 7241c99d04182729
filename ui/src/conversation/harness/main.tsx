// A page that shows the conversation screen with a stored conversation, a running turn and
// the approval and question cards, for screenshots in the real engine
// (?dark=1 for the dark theme, ?scene=running|approval|question|done|long, ?pairs=N for the
// long one: N turns with tool calls and Markdown answers, bodies rendered as the application
// renders them, each render counted in window.__bodyRenders).
import { createRoot } from "react-dom/client";
import "./harness.css";
import { initI18n } from "../../i18n";
import { Approvals } from "../../agent/approvals";
import { ChatStore } from "../../agent/chat/chat_store";
import { ConversationService } from "../../agent/repo/service";
import { MemoryConversationRepository } from "../../agent/repo/memory_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue } from "../../agent/routing";
import { MarkdownBody } from "../../message";
import { ConversationScreen } from "../conversation_screen";
import type { MessageBodyProps } from "../slots";
import { longMessages, sceneMessages } from "./scenes";

const counted = window as { __bodyRenders?: number };
counted.__bodyRenders = 0;

function AnswerBody({ text, streaming }: MessageBodyProps) {
  counted.__bodyRenders! += 1;
  return <MarkdownBody text={text} caret={streaming} fade={streaming} complete={!streaming} />;
}
const longSlots = { MessageBody: AnswerBody };

async function start(): Promise<void> {
  const params = new URLSearchParams(location.search);
  if (params.get("dark") === "1") document.documentElement.classList.add("dark");
  await initI18n();
  const scene = params.get("scene") ?? "done";
  const repository = new MemoryConversationRepository();
  const service = new ConversationService({ repository });
  await service.init();
  const engine = new ConversationTurnEngine({ conversations: service, steering: new SteeringQueue() });
  const chat = new ChatStore(chatConversations(service), engine);
  const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
  const long = scene === "long";
  const messages = long ? longMessages(Number(params.get("pairs") ?? 1000)) : sceneMessages(scene);
  chat.state.set({ bySession: { demo: messages }, loaded: { demo: true }, busy: scene === "done" || long ? {} : { demo: true } });
  if (scene === "approval") {
    void approvals.shellQueue.decide({
      workspaceId: "w1", workspaceName: "Notes", workspace: "/home/me/notes", cwd: "/home/me/notes", command: "rm -rf build && make release",
      risk: "escalated", reason: "Deletes files", reasonCode: "delete", hits: [], hitCodes: [], hookForced: false, sandboxEnforced: false,
      origin: "policy", sessionId: "demo", approvalMode: "ask",
    } as never);
  }
  if (scene === "question") {
    void approvals.questions.ask([{ question: "Which file should I summarise?", options: [{ label: "notes.md" }, { label: "todo.md" }], multiSelect: false }], null, "demo", "q1");
  }
  createRoot(document.getElementById("root")!).render(
    <ConversationScreen conversationId="demo" services={{ chat, turnContext: () => ({ model: "gpt-vek-4" }) }} approvals={approvals} slots={long ? longSlots : undefined} />,
  );
  document.body.dataset.ready = "1";
}

void start();
