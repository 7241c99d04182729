// The conversation screen's parts as the application fills them: answers in Markdown with
// their footer, questions with their actions, questions of the model inline. Shell and action
// approvals are modal cards of the root hosts, so the screen shows none of its own.
import type { ComponentType } from "react";
import type { AgentRuntime } from "../../agent/runtime";
import { InlineQuestion } from "../../cards";
import { defaultSlots, useCardOpeners, type CardProps, type ComposerProps, type ConversationSlots, type EmptyPageProps, type MessageActionsProps, type MessageBodyProps } from "../../conversation";
import { Composer } from "../../composer";
import type { ChatMessage } from "../../agent/chat/types";
import { useChatSelect } from "../../conversation/chat_hooks";
import { useAgentChooser, useComposerSurroundings } from "./composer_context";
import { agentIcon } from "./agent_icon";
import { PendingMessages } from "./pending_messages";
import { ConversationChangesBar } from "../../shell/panes/review_pane";
import { EmptyPage } from "../../empty_page";
import { openFeedback } from "../../crash/feedback_open";
import { snapshotOfChat } from "../../crash/feedback";
import { AssistantFooter, MarkdownBody, markAnswerRated, UserMessageActions, type Feedback, type MessageActions } from "../../message";
import { UserText } from "../../message/user_text";
import { useMcpManualEntries } from "./mcp_entries";
import { useModelPicker } from "./model_choice";

// File links in an answer open the file beside the conversation instead of navigating.
export function AnswerBody({ text, streaming }: MessageBodyProps) {
  const openers = useCardOpeners();
  return <MarkdownBody text={text} caret={streaming} fade={streaming} complete={!streaming} onOpenFile={openers?.viewFile} />;
}

function UserBody({ text }: MessageBodyProps) {
  return (
    <div className="ml-auto max-w-[80%] whitespace-pre-wrap break-words rounded-2xl bg-zinc-100 px-4 py-2 leading-relaxed dark:bg-zinc-800" data-testid="user-body">
      <UserText text={text} />
    </div>
  );
}

function NoCard(_: CardProps) {
  return null;
}

// A thumb opens the feedback dialog with its rating, this answer as the anchor and the
// conversation to attach (the dialog removes secrets before anything is sent).
export function openAnswerFeedback(runtime: AgentRuntime, conversationId: string, key: string, kind: Feedback): void {
  openFeedback({
    rating: kind === "good" ? "up" : "down",
    messages: snapshotOfChat(runtime.chat.messages(conversationId)),
    anchorKey: key,
    onSent: () => markAnswerRated(key, kind),
  });
}

function messageActions(runtime: AgentRuntime, { actions, conversationId }: MessageActionsProps): MessageActions {
  return {
    edit: (m) => actions.editAndAsk(m.key),
    rewind: (m) => actions.rewind(m.key),
    remove: (m) => actions.removePair(m.key),
    quote: (text) => actions.quote(text),
    retry: () => actions.retry(),
    continueRun: () => actions.continueTurn(),
    feedback: (m, kind) => openAnswerFeedback(runtime, conversationId, m.key, kind),
  };
}

const NO_MESSAGES: readonly ChatMessage[] = [];

// The screen's composer: the application's composer with everything it needs about the
// conversation built in one place; text the screen hands over (rewind, edit, quote) arrives
// as an insert.
function applicationComposer(runtime: AgentRuntime): ComponentType<ComposerProps> {
  return function ApplicationComposer({ conversationId, busy, stopping, prefill, notice, tooLong, onSend, onCompact, onStop }: ComposerProps) {
    const picker = useModelPicker();
    const manualServers = useMcpManualEntries(conversationId);
    const messages = useChatSelect(runtime.chat, (s) => s.bySession[conversationId] ?? NO_MESSAGES);
    const surroundings = useComposerSurroundings({ conversationId, messages, tooLong, model: picker ?? null, manualServers });
    return (
      <div className="space-y-1">
        {notice ? <div className="px-1 text-xs text-zinc-500" role="status">{notice}</div> : null}
        <ConversationChangesBar chat={runtime.chat} conversationId={conversationId} />
        <PendingMessages chat={runtime.chat} conversationId={conversationId} />
        <Composer
          {...surroundings}
          draftKey={conversationId}
          streaming={busy}
          stopping={stopping}
          onSend={(text, options) => onSend(text, options?.mode)}
          onCompact={onCompact}
          onStop={onStop}
          inject={prefill ? { text: prefill.text, nonce: prefill.seq } : undefined}
        />
      </div>
    );
  };
}

// The empty page with the agents to start with; a card binds the new conversation to its agent.
function ApplicationEmptyPage({ conversationId, onPrompt }: EmptyPageProps) {
  const chooser = useAgentChooser(conversationId);
  const cards = chooser.all.map((a) => ({ id: a.id, name: a.name, description: a.description, icon: agentIcon(a.icon) }));
  return <EmptyPage conversationId={conversationId} onPrompt={onPrompt} agents={cards} chosenAgent={chooser.current} onChooseAgent={chooser.onChoose} />;
}

export function applicationSlots(runtime: AgentRuntime, overrides: Partial<ConversationSlots> = {}): ConversationSlots {
  const isLast = (conversationId: string, key: string) => runtime.chat.messages(conversationId).at(-1)?.key === key;
  const Actions: ComponentType<MessageActionsProps> = (props) => {
    const { message, busy, conversationId } = props;
    const handlers = messageActions(runtime, props);
    if (message.role === "user") return <UserMessageActions message={message} ready={!busy} running={busy} actions={handlers} />;
    return <AssistantFooter message={message} isLast={isLast(conversationId, message.key)} actions={handlers} />;
  };
  const Question: ComponentType<CardProps> = ({ conversationId }) => <InlineQuestion queue={runtime.approvals.questions} sessionId={conversationId} />;
  return {
    ...defaultSlots(runtime.approvals),
    MessageBody: AnswerBody,
    UserMessage: UserBody,
    MessageActions: Actions,
    ApprovalCard: NoCard,
    QuestionCard: Question,
    Composer: applicationComposer(runtime),
    EmptyPage: ApplicationEmptyPage,
    ...overrides,
  };
}
