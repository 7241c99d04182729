// The frame of one message for the conversation screen: its error boundary, the answer's
// context menu, the rendered turn (handed in), the end-of-run card and the footer; or a
// question's bubble with its actions. The screen renders segments and tool cards inside.
import type { ReactNode } from "react";
import type { ChatMessage } from "../agent/chat/types";
import { EndOfRunCard } from "./end_cards";
import { AssistantContextMenu, AssistantFooter, UserMessageActions, type MessageActions } from "./message_actions";
import { MessageBoundary } from "./message_boundary";
import { resumeFactsOf } from "./resume";

export interface AssistantFrameProps {
  message: ChatMessage;
  isLast: boolean;
  // The conversation is loaded and no turn runs in it.
  ready: boolean;
  actions: MessageActions;
  workspaceRoot?: string | null;
  sources?: ReactNode;
  usageChip?: ReactNode;
  creditsControls?: ReactNode;
  children: ReactNode;
}

export function AssistantMessageFrame(props: AssistantFrameProps) {
  const { message, isLast, ready, actions, creditsControls, children } = props;
  return (
    <MessageBoundary role="assistant" raw={message.content}>
      <article data-message={message.key} data-role="assistant">
        <AssistantContextMenu {...props}>{children}</AssistantContextMenu>
        <EndOfRunCard message={message} facts={resumeFactsOf(message, isLast, ready)} actions={actions} creditsControls={creditsControls} />
        <AssistantFooter {...props} />
      </article>
    </MessageBoundary>
  );
}

export function UserMessageFrame({ message, ready, running, actions, children }: { message: ChatMessage; ready: boolean; running: boolean; actions: MessageActions; children: ReactNode }) {
  return (
    <MessageBoundary role="user" raw={message.content}>
      <article data-message={message.key} data-role="user" className="flex flex-col items-end">
        {children}
        <UserMessageActions message={message} ready={ready} running={running} actions={actions} />
      </article>
    </MessageBoundary>
  );
}
