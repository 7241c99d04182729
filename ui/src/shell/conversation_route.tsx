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
import { workspaceStore } from "../agent/workspaces/shared";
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
}

export function ConversationRoute(props: ConversationRouteProps) {
  return (
    <Suspense fallback={<main className="h-full" data-page="chatSession" data-conversation={props.conversationId} />}>
      <ConversationPage {...props} />
    </Suspense>
  );
}

function ConversationPage({ conversationId, slots, turnContext = chosenTurnContext, page = "chatSession" }: ConversationRouteProps) {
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
      <ConversationHeader conversationId={conversationId} index={conversationService()} workspaces={headerWorkspaces} running={running}
        messages={() => runtime.chat.messages(conversationId)} onLeave={() => navigate("/chat", { replace: true })}
        compact={compact} onBack={compact ? () => navigate("/chat") : undefined} />
      <ConversationScreen conversationId={conversationId} services={services} approvals={runtime.approvals} slots={filled} openers={openers} />
    </main>
  );
}

// The page a new conversation starts from: a conversation of its own id, whose address becomes
// the conversation's once its first message is sent.
export function NewConversationRoute() {
  const [conversationId] = useState(() => globalThis.crypto.randomUUID());
  return (
    <Suspense fallback={<main className="h-full" data-page="chat" />}>
      <NewConversationPage conversationId={conversationId} />
    </Suspense>
  );
}

function NewConversationPage({ conversationId }: { conversationId: string }) {
  const runtime = use(runtimeOnce());
  return runtime ? <FollowFirstMessage runtime={runtime} conversationId={conversationId} /> : <ConversationPage conversationId={conversationId} page="chat" />;
}

function FollowFirstMessage({ runtime, conversationId }: { runtime: AgentRuntime; conversationId: string }) {
  const started = useChatSelect(runtime.chat, (s) => (s.bySession[conversationId]?.length ?? 0) > 0);
  useEffect(() => {
    if (started) navigate(`/chat/${encodeURIComponent(conversationId)}`, { replace: true });
  }, [started, conversationId]);
  return <ConversationPage conversationId={conversationId} page="chat" />;
}
