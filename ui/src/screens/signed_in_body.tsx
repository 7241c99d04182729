// The signed-in part of the root's content, loaded once an account is signed in (signed_in.tsx):
// the frame around every page under the signed-in layout, the chat routes, and the hosts that
// act only for an account, by the name of their place in the root's host list.
import { useMemo, type ComponentType } from "react";
import { feedbackApi, feedbackDeps } from "../crash/crash_recovery_host";
import { FeedbackDialogHost } from "../crash/feedback_dialog";
import { MyFeedbackHost } from "../crash/my_feedback";
import { conversationService } from "../agent/repo/shared";
import { sessionBinding, workspaceStore } from "../agent/workspaces/shared";
import { newChat } from "../frame/navigation";
import { navigate } from "../router/router";
import type { Match, RouteId } from "../router/routes";
import { ChatConversationRoute } from "../shell/conversation_route";
import { ActionApprovalRoot, QuestionRoot, ShellApprovalRoot } from "../shell/hosts/approval_hosts";
import { ImportPromptHost } from "../shell/hosts/import_prompt_host";
import { McpWarmupHost } from "../shell/hosts/mcp_warmup_host";
import { ModelSyncHost } from "../shell/hosts/model_sync_host";
import { OnboardingHost } from "../shell/hosts/onboarding_host";
import { SchedulerHost } from "../shell/hosts/scheduler_host";
import { ShareFeedbackHost } from "../shell/hosts/share_feedback_host";
import { WorkspaceOnboardingHost } from "../shell/hosts/workspace_onboarding_host";
import { SessionSidebar } from "../shell/session_sidebar";
import { useCompact } from "../shell/viewport";
import { useSidebarWorkspaces, type OrderLayoutStore } from "../shell/workspace_names";
import { settings } from "../stores/settings";
import { Frame } from "./frame";
import { PageBoundary, RoutePage } from "./root_body";

export const SIGNED_IN_HOSTS: Readonly<Record<string, ComponentType>> = {
  "shell-approval": ShellApprovalRoot,
  "action-approval": ActionApprovalRoot,
  "ask-question": QuestionRoot,
  scheduler: SchedulerHost,
  "model-sync": ModelSyncHost,
  "mcp-warmup": McpWarmupHost,
  "theme-onboarding": OnboardingHost,
  "workspace-onboarding": WorkspaceOnboardingHost,
  migration: () => <ImportPromptHost />,
  "share-feedback": ShareFeedbackHost,
};

// The feedback dialog and the "my feedback" panel, in the crash-recovery host's place.
export function FeedbackHosts() {
  const deps = useMemo(feedbackDeps, []);
  const api = useMemo(feedbackApi, []);
  return (
    <>
      <FeedbackDialogHost deps={deps} />
      <MyFeedbackHost api={api} />
    </>
  );
}

// The chat routes: a conversation by its id, else the page a new conversation starts from; in
// the compact layout the chat home is the conversation list.
function ChatScreen({ match }: { match: Match }) {
  const compact = useCompact();
  if (match.id === "chatSession") return <ChatConversationRoute sessionId={match.params.sessionId} entry={match.id} />;
  if (compact && match.id !== "chatNew") return <SessionPanel match={match} />;
  return <ChatConversationRoute sessionId={null} entry={match.id} />;
}

const moveConversation = (id: string, workspaceId: string) => sessionBinding().moveSessionWorkspace(id, workspaceId);

// The settings store's layout state, where the sidebar keeps the order of its workspaces.
function sidebarLayout(): OrderLayoutStore {
  const s = settings();
  return { get: () => s.store.get(), subscribe: (l) => s.store.subscribe(() => l()), setLayoutState: (key, partial) => s.setLayoutState(key, partial) };
}

function SessionPanel({ match }: { match: Match }) {
  const selectedId = match.id === "chatSession" ? match.params.sessionId : null;
  const layout = useMemo(sidebarLayout, []);
  const workspaces = useSidebarWorkspaces(workspaceStore(), layout, moveConversation);
  return (
    <div className="session-panel h-full" data-panel="session">
      <SessionSidebar index={conversationService()} selectedId={selectedId} workspaces={workspaces} onNewChat={() => newChat({ forceWelcome: true })}
        onOpen={(id) => navigate(`/chat/${encodeURIComponent(id)}`)} onLeave={() => navigate("/chat", { replace: true })} />
    </div>
  );
}

const CHAT_ROUTES: RouteId[] = ["index", "chat", "chatNew", "chatSession"];
// A new conversation has no id of its own yet; its pane shows the workspace it will go to.
const NEW_CONVERSATION_PANE = "new";

// A page under the signed-in layout, inside the frame.
export function ShellOutlet({ match, path, visit }: { match: Match; path: string; visit: string }) {
  const chat = CHAT_ROUTES.includes(match.id);
  const conversation = match.id === "chatSession" || match.id === "chatNew";
  return (
    <Frame path={path} contextPanel={chat ? <SessionPanel match={match} /> : undefined}
      paneConversation={match.id === "chatSession" ? match.params.sessionId : chat ? NEW_CONVERSATION_PANE : null}
      panel={match.search.panel} ownCompactHeader={conversation}>
      <PageBoundary visit={visit}>
        {chat ? <ChatScreen match={match} /> : <RoutePage match={match} visit={visit} />}
      </PageBoundary>
    </Frame>
  );
}
