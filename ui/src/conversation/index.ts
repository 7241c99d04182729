// The conversation screen and the turn rendering it uses, for the router and the shell.
export { ConversationScreen, type ConversationScreenProps } from "./conversation_screen";
export { ConversationActions, quoteText, type ConversationServices, type MidTurnMode, type Notice, type SendOutcome } from "./actions";
export { defaultSlots, type ConversationSlots, type ComposerProps, type MessageBodyProps, type MessageActionsProps, type CardProps, type EmptyPageProps, type MessageActionHandlers } from "./slots";
export { RunManager, shutdownOnQuit, type CancelReason, type RunSettle } from "./run_manager";
export { AssistantTurn } from "./turn_view";
export { ToolCard, GroupCard } from "./tool_card";
export { CardOpenersProvider, useCardOpeners, type CardOpeners } from "./card_openers";
export { cardButtons, cardLinks, type CardButton, type CardLink } from "./card_links";
export { messageSegments } from "./segments";
