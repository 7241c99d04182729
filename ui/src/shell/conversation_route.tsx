// The conversation route's page: the conversation screen over the running engine, its turns
// on the model the user chose (the conversation's own binding first).
import { Suspense, use, useEffect, useMemo, useRef, useState } from "react";
import { currentGroupOf, type CatalogueAccount } from "../agent/catalogue";
import { auth } from "../auth";
import { effortOf } from "../composer";
import type { TurnContext } from "../agent/chat/types";
import { agentsStore, type AgentsStore } from "../agent/chat/agents";
import { composerDrafts } from "../agent/chat/drafts";
import { currentGroupModels, withAgent } from "../agent/chat/agent_turn";
import type { AgentRuntime } from "../agent/runtime";
import { agentRuntime } from "../boot/agent";
import { useChatSelect } from "../conversation/chat_hooks";
import { navigate } from "../router/router";
import { ConversationScreen, type ConversationServices, type ConversationSlots } from "../conversation";
import { t } from "../i18n";
import { applicationSlots } from "../screens/conversation/slots";
import { conversationService } from "../agent/repo/shared";
import { sessionBinding, workspaceStore } from "../agent/workspaces/shared";
import { useStore } from "../stores/store";
import { runningTurns } from "../stores/turns";
import { FileLinkHostProvider } from "../message/file_link_host";
import { fileLinkHost } from "./file_link_menu";
import { applicationOpeners } from "./card_openers";
import { ConversationHeader, type HeaderWorkspaces } from "./conversation_header";
import { workspaceOnboarding } from "./hosts/workspace_onboarding_host";
import { useConversationRoots } from "./side_pane_view";
import { compactNow, useCompact } from "./viewport";

const headerWorkspaces: HeaderWorkspaces = {
  load: () => workspaceStore().load(),
  subscribe: (listener) => workspaceStore().subscribe(listener),
  setCurrentWorkspace: (id) => workspaceStore().setCurrentWorkspace(id),
  requestWorkspace: () => void workspaceOnboarding().request(),
  moveConversation: (id, workspaceId) => sessionBinding().moveSessionWorkspace(id, workspaceId),
};

let runtimeLookup: Promise<AgentRuntime | null> | null = null;

function runtimeOnce(): Promise<AgentRuntime | null> {
  if (!runtimeLookup) {
    runtimeLookup = agentRuntime();
    // A lookup before the engine started is asked again on the next visit.
    void runtimeLookup.then((r) => {
      if (!r) runtimeLookup = null;
    });
  }
  return runtimeLookup;
}

// The effort the user set for a model; the picker's "off" is the transport's "none".
function effortFor(settings: Record<string, unknown>, model: string): string {
  const choice = effortOf(settings.modelParams as Record<string, unknown> | undefined, model);
  return choice === "off" ? "none" : choice;
}

// The model of the signed-in account's current choice (this device's stored selection is laid
// over the account at sign-in); null when none was made.
export function chosenTurnContext(): TurnContext | null {
  const user = auth().user;
  const settings = (user?.settings ?? {}) as Record<string, unknown>;
  const model = typeof settings.model === "string" ? settings.model : "";
  if (!user || !model) return null;
  return { model, groupCode: currentGroupOf(user as CatalogueAccount), effort: effortFor(settings, model) };
}

// The next turn of a conversation as its agent runs it: the model its strategy picks over the
// composer's choice, and the agent's snapshot that the engine applies.
export function conversationTurnContext(conversationId: string, agents: AgentsStore = agentsStore): TurnContext | null {
  const chosen = chosenTurnContext();
  if (!chosen) return null;
  const user = auth().user as CatalogueAccount | null;
  const settings = (user?.settings ?? {}) as Record<string, unknown>;
  return withAgent(chosen, agents.agentOf(conversationId), currentGroupModels(user), (model) => effortFor(settings, model));
}

function servicesOf(runtime: AgentRuntime, turnContext: (conversationId: string) => TurnContext | null): ConversationServices {
  return { chat: runtime.chat, turnContext: (id) => turnContext(id) };
}

export interface ConversationRouteProps {
  conversationId: string;
  // The route's page name ("chat" while a new conversation has no message yet).
  page?: string;
  slots?: Partial<ConversationSlots>;
  turnContext?: (conversationId: string) => TurnContext | null;
  // A new conversation: its address becomes the conversation's once its first message is sent.
  followFirstMessage?: boolean;
}

export function ConversationRoute(props: ConversationRouteProps) {
  return (
    <Suspense fallback={<main className="h-full" data-page={props.page ?? "chatSession"} data-conversation={props.conversationId} />}>
      <ConversationPage {...props} />
    </Suspense>
  );
}

function ConversationPage({ conversationId, slots, turnContext = conversationTurnContext, page = "chatSession", followFirstMessage = false }: ConversationRouteProps) {
  const runtime = use(runtimeOnce());
  const services = useMemo(() => (runtime ? servicesOf(runtime, turnContext) : null), [runtime, turnContext]);
  const filled = useMemo(() => (runtime ? applicationSlots(runtime, slots) : null), [runtime, slots]);
  const running = useStore(runningTurns, (s) => s.running.includes(conversationId));
  const compact = useCompact();
  // Tool cards and file links open beside this conversation, inside its workspace.
  const roots = useConversationRoots(conversationId);
  const rootsRef = useRef(roots);
  rootsRef.current = roots;
  const openers = useMemo(() => applicationOpeners(() => rootsRef.current, compactNow), []);
  const fileLinks = useMemo(() => fileLinkHost(() => rootsRef.current), []);
  if (!runtime || !services || !filled) {
    return (
      <main className="flex h-full items-center justify-center text-zinc-500" data-page={page} data-conversation={conversationId}>
        {t("chat:screen.engineUnavailable")}
      </main>
    );
  }
  return (
    <main className="flex h-full min-h-0 flex-col" data-page={page} data-conversation={conversationId}>
      {followFirstMessage ? <FollowFirstMessage runtime={runtime} conversationId={conversationId} /> : null}
      <ConversationHeader conversationId={conversationId} index={conversationService()} workspaces={headerWorkspaces} running={running}
        messages={() => runtime.chat.messages(conversationId)} onLeave={() => navigate("/chat", { replace: true })}
        compact={compact} onBack={compact ? () => navigate("/chat") : undefined} />
      <FileLinkHostProvider host={fileLinks}>
        <ConversationScreen conversationId={conversationId} services={services} approvals={runtime.approvals} slots={filled} openers={openers} />
      </FileLinkHostProvider>
    </main>
  );
}

function FollowFirstMessage({ runtime, conversationId }: { runtime: AgentRuntime; conversationId: string }) {
  const started = useChatSelect(runtime.chat, (s) => (s.bySession[conversationId]?.length ?? 0) > 0);
  useEffect(() => {
    if (!started) return;
    // The prepared new chat is used up; the next new chat starts afresh.
    const drafts = composerDrafts();
    if (drafts.newChatId() === conversationId) drafts.setNewChatId(undefined);
    navigate(`/chat/${encodeURIComponent(conversationId)}`, { replace: true });
  }, [started, conversationId]);
  return null;
}

// A new conversation's id: the prepared new chat's (its draft and agent set by another page),
// else a fresh one.
function newConversationId(): string {
  return composerDrafts().newChatId() ?? globalThis.crypto.randomUUID();
}

// The id of the conversation a chat page shows: the address's, else one of its own for a new
// conversation. A new conversation keeps its id (and so its page, composer and focus) when its
// address becomes the conversation's; entering a new-conversation page again starts afresh.
export function useChatConversationId(sessionId: string | null, entry: string): string {
  const [fresh, setFresh] = useState(() => ({ id: newConversationId(), entry, shown: false }));
  if (sessionId === null && (fresh.entry !== entry || fresh.shown)) {
    setFresh({ id: newConversationId(), entry, shown: false });
  } else if (sessionId !== null && !fresh.shown) {
    setFresh({ ...fresh, shown: true });
  }
  return sessionId ?? fresh.id;
}

// Every chat page, new or not, is this one component, so the step from a new conversation to
// its own address mounts nothing anew: a stop key pressed in the composer meanwhile still lands.
export function ChatConversationRoute({ sessionId, entry }: { sessionId: string | null; entry: string }) {
  const conversationId = useChatConversationId(sessionId, entry);
  return <ConversationRoute conversationId={conversationId} page={sessionId === null ? "chat" : "chatSession"} followFirstMessage={sessionId === null} />;
}
