// The empty conversation page and the quick prompts it draws.
export { EmptyPage, type EmptyPageProps, type AgentCard } from "./empty_page";
export { refreshQuickPrompts, setPromptsAppVersion, useQuickPrompts } from "./prompts_store";
export { displayText, type PromptEntry } from "./quick_prompts";
