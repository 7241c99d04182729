// The conversation route's page: the conversation screen over the running engine, its turns
// on the model the user chose (the conversation's own binding first).
import { Suspense, use, useMemo } from "react";
import { storedSelections, selectionProvider } from "../agent/catalogue/selection";
import type { TurnContext } from "../agent/chat/types";
import type { AgentRuntime } from "../agent/runtime";
import { agentRuntime } from "../boot/agent";
import { ConversationScreen, type ConversationServices, type ConversationSlots } from "../conversation";
import { t } from "../i18n";
import { applicationSlots } from "../screens/conversation/slots";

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

// The model of the user's current choice; null when none was made.
export function chosenTurnContext(): TurnContext | null {
  const uid = storedSelections.lastUser();
  const chosen = uid === null ? null : selectionProvider().read(uid);
  if (!chosen?.model) return null;
  const effort = chosen.modelParams?.["reasoning_effort"];
  return { model: chosen.model, groupCode: chosen.groupCode, ...(typeof effort === "string" ? { effort } : {}) };
}

function servicesOf(runtime: AgentRuntime, turnContext: () => TurnContext | null): ConversationServices {
  return { chat: runtime.chat, turnContext: () => turnContext() };
}

export interface ConversationRouteProps {
  conversationId: string;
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

function ConversationPage({ conversationId, slots, turnContext = chosenTurnContext }: ConversationRouteProps) {
  const runtime = use(runtimeOnce());
  const services = useMemo(() => (runtime ? servicesOf(runtime, turnContext) : null), [runtime, turnContext]);
  const filled = useMemo(() => (runtime ? applicationSlots(runtime, slots) : null), [runtime, slots]);
  if (!runtime || !services || !filled) {
    return (
      <main className="flex h-full items-center justify-center text-zinc-500" data-page="chatSession" data-conversation={conversationId}>
        {t("chat:screen.engineUnavailable")}
      </main>
    );
  }
  return (
    <main className="flex h-full min-h-0 flex-col" data-page="chatSession" data-conversation={conversationId}>
      <ConversationScreen conversationId={conversationId} services={services} approvals={runtime.approvals} slots={filled} />
    </main>
  );
}
