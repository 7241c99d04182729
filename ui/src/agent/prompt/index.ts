// System prompt assembly for the agent turn loop.
export { buildSystemPrompt, systemMessageText, MACHINE_UNAVAILABLE, SESSION_START_HEADING } from "./system_prompt";
export { machineEnvironmentText, todayLine } from "./environment";
export { loadMachineText } from "./machine";
export type { MachineFacts, MachineToolFact, WorkspaceFacts, WorkspaceRoot } from "./environment";
export { skillsToList, pathsMatch, matchablePath } from "./skills";
export type { SkillListContext } from "./skills";
export { collectRules, projectRulesText, readProjectRules, RULE_FILE_MAX_BYTES } from "./project_rules";
export type { RuleFile, RuleEntry, RulesResult, RulesRoot, RulesFiles, ProjectRules, ProjectRuleFile } from "./project_rules";
export { shellSandboxSection } from "./shell_sandbox";
export { mcpServersSection } from "./mcp_servers";
export * from "./types";
