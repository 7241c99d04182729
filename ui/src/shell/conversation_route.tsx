// The conversation route's page: the conversation screen over the running engine, its turns
// on the model the user chose (the conversation's own binding first).
import { Suspense, use, useEffect, useMemo, useRef, useState } from "react";
import { currentGroupOf, type CatalogueAccount } from "../agent/catalogue";
import { auth } from "../auth";
import { effortOf } from "../composer";
import type { TurnContext } from "../agent/chat/types";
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

// The model of the signed-in account's current choice (this device's stored selection is laid
// over the account at sign-in); null when none was made.
export function chosenTurnContext(): TurnContext | null {
  const user = auth().user;
  const settings = (user?.settings ?? {}) as Record<string, unknown>;
  const model = typeof settings.model === "string" ? settings.model : "";
  if (!user || !model) return null;
  const choice = effortOf(settings.modelParams as Record<string, unknown> | undefined, model);
  // The picker's "off" is the transport's "none".
  return { model, groupCode: currentGroupOf(user as CatalogueAccount), effort: choice === "off" ? "none" : choice };
}

function servicesOf(runtime: AgentRuntime, turnContext: () => TurnContext | null): ConversationServices {
  return { chat: runtime.chat, turnContext: () => turnContext() };
}

export interface ConversationRouteProps {
  conversationId: string;
  // The route's page name ("chat" while a new conversation has no message yet).
  page?: string;
  slots?: Partial<ConversationSlots>;
  turnContext?: () => TurnContext | null;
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

function ConversationPage({ conversationId, slots, turnContext = chosenTurnContext, page = "chatSession", followFirstMessage = false }: ConversationRouteProps) {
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
      <ConversationScreen conversationId={conversationId} services={services} approvals={runtime.approvals} slots={filled} openers={openers} />
    </main>
  );
}

function FollowFirstMessage({ runtime, conversationId }: { runtime: AgentRuntime; conversationId: string }) {
  const started = useChatSelect(runtime.chat, (s) => (s.bySession[conversationId]?.length ?? 0) > 0);
  useEffect(() => {
    if (started) navigate(`/chat/${encodeURIComponent(conversationId)}`, { replace: true });
  }, [started, conversationId]);
  return null;
}

// The id of the conversation a chat page shows: the address's, else one of its own for a new
// conversation. A new conversation keeps its id (and so its page, composer and focus) when its
// address becomes the conversation's; entering a new-conversation page again starts afresh.
export function useChatConversationId(sessionId: string | null, entry: string): string {
  const [fresh, setFresh] = useState(() => ({ id: globalThis.crypto.randomUUID(), entry, shown: false }));
  if (sessionId === null && (fresh.entry !== entry || fresh.shown)) {
    setFresh({ id: globalThis.crypto.randomUUID(), entry, shown: false });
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
