// A page that shows the conversation screen with a stored conversation, a running turn and
// the approval and question cards, for screenshots in the real engine
// (?dark=1 for the dark theme, ?scene=running|approval|question|done).
import { createRoot } from "react-dom/client";
import "./harness.css";
import { initI18n } from "../../i18n";
import { Approvals } from "../../agent/approvals";
import { ChatStore } from "../../agent/chat/chat_store";
import { ConversationService } from "../../agent/repo/service";
import { MemoryConversationRepository } from "../../agent/repo/memory_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue } from "../../agent/routing";
import { ConversationScreen } from "../conversation_screen";
import { sceneMessages } from "./scenes";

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
  chat.state.set({ bySession: { demo: sceneMessages(scene) }, loaded: { demo: true }, busy: scene === "done" ? {} : { demo: true } });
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
    <ConversationScreen conversationId="demo" services={{ chat, turnContext: () => ({ model: "gpt-vek-4" }) }} approvals={approvals} />,
  );
  document.body.dataset.ready = "1";
}

void start();
