// The conversation screen's parts as the application fills them: answers in Markdown with
// their footer, questions with their actions, questions of the model inline. Shell and action
// approvals are modal cards of the root hosts, so the screen shows none of its own.
import type { ComponentType } from "react";
import type { AgentRuntime } from "../../agent/runtime";
import { InlineQuestion } from "../../cards";
import { defaultSlots, type CardProps, type ConversationSlots, type MessageActionsProps, type MessageBodyProps } from "../../conversation";
import { AssistantFooter, MarkdownBody, UserMessageActions, type MessageActions } from "../../message";

function AnswerBody({ text, streaming }: MessageBodyProps) {
  return <MarkdownBody text={text} caret={streaming} fade={streaming} complete={!streaming} />;
}

function NoCard(_: CardProps) {
  return null;
}

function messageActions({ actions }: MessageActionsProps): MessageActions {
  return {
    edit: (m) => actions.editAndAsk(m.key),
    rewind: (m) => actions.rewind(m.key),
    remove: (m) => actions.removePair(m.key),
    quote: (text) => actions.quote(text),
    retry: () => actions.retry(),
    continueRun: () => actions.continueTurn(),
  };
}

export function applicationSlots(runtime: AgentRuntime, overrides: Partial<ConversationSlots> = {}): ConversationSlots {
  const isLast = (conversationId: string, key: string) => runtime.chat.messages(conversationId).at(-1)?.key === key;
  const Actions: ComponentType<MessageActionsProps> = (props) => {
    const { message, busy, conversationId } = props;
    const handlers = messageActions(props);
    if (message.role === "user") return <UserMessageActions message={message} ready={!busy} running={busy} actions={handlers} />;
    return <AssistantFooter message={message} isLast={isLast(conversationId, message.key)} actions={handlers} />;
  };
  const Question: ComponentType<CardProps> = ({ conversationId }) => <InlineQuestion queue={runtime.approvals.questions} sessionId={conversationId} />;
  return {
    ...defaultSlots(runtime.approvals),
    MessageBody: AnswerBody,
    MessageActions: Actions,
    ApprovalCard: NoCard,
    QuestionCard: Question,
    ...overrides,
  };
}
