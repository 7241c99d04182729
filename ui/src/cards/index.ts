// The approval and question cards: the shell command card, the action confirmation card and
// the question card (inline and floating), each with a host that follows its queue.
export { ShellApprovalCard, ShellApprovalHost, shellReasonText, useQueueHead, type CardQueue } from "./shell_card";
export { ActionApprovalCard, ActionApprovalHost, detailLabel, scopeChoices, type ActionScope } from "./action_card";
export { FloatingQuestionHost, InlineQuestion, QuestionCard, answerSummary, optionLetter, type QuestionSource } from "./question_card";
