// Message bodies and their actions: the Markdown body, the footer and context menu of an
// answer, the actions of a question, the end-of-run cards, compaction rows, the per-message
// error boundary and the rules that decide which resume actions a message offers.
export { MarkdownBody, PlainBody, preloadMarkdownRenderer, type MarkdownBodyProps } from "./markdown";
export { CodeBlock, CopyButton } from "./code_block";
export { EndOfRunCard, type ResumeHandlers } from "./end_cards";
export { CompactionRow, isCompactionCommand } from "./compaction_row";
export { AssistantContextMenu, AssistantFooter, UserMessageActions, assistantMenuEntries, markAnswerRated, type MessageActions, type Feedback } from "./message_actions";
export { MessageBoundary } from "./message_boundary";
export { AssistantMessageFrame, UserMessageFrame, type AssistantFrameProps } from "./message_frame";
export { endCardOf, interruptedAtQuestion, resumeActionsOf, resumeFactsOf, type ResumeActions, type ResumeFacts } from "./resume";
export { ActionButton, IconButton } from "./buttons";
