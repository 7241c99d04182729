// Builds the system message of a model request: a static part (agent prompt and behaviour
// sections for the offered tools) and a dynamic part (date, machine, sandbox, rules, skills,
// MCP servers). The static text's length is the transports' cache boundary.
import { mcpServersSection } from "./mcp_servers";
import { shellSandboxSection } from "./shell_sandbox";
import { skillsSection } from "./skills";
import { staticSections, ToolSet } from "./static_sections";
import { todayLine } from "./environment";
import type { SystemPromptInput, SystemPromptParts } from "./types";

export const MACHINE_UNAVAILABLE = "Machine info is unavailable. Do not guess the shell type.";
export const SESSION_START_HEADING = "## Context from hooks (SessionStart)";
export const MCP_TOOL_NAMES = ["get_mcp_tools", "call_mcp_tool"] as const;

function environmentSection(input: SystemPromptInput, tools: ToolSet): string {
  const lines = ["## Environment", todayLine(input.options.now, input.options.timeZone)];
  if (tools.has("run_shell")) {
    lines.push(
      input.machineText?.trim() || MACHINE_UNAVAILABLE,
      "Only the date is given here, not the time; run `date` when you need the current time.",
      "Do time arithmetic (durations, time zones, deadlines) with a command, never by hand.",
    );
  }
  return lines.join("\n");
}

function dynamicSections(input: SystemPromptInput, tools: ToolSet): string[] {
  const servers = input.options.mcpServers ?? [];
  const mcpOffered = tools.any(...MCP_TOOL_NAMES);
  const sections = [
    environmentSection(input, tools),
    tools.has("run_shell") ? shellSandboxSection(input.options.sandbox) : null,
    input.rulesText.trim() || null,
    skillsSection(input.skills),
    mcpOffered ? mcpServersSection(servers) : null,
  ];
  const hooks = input.options.sessionStartContext?.trim();
  if (hooks) sections.push(`${SESSION_START_HEADING}\n${hooks}`);
  return sections.filter((s): s is string => s !== null && s !== "");
}

// `input.skills` are the skills to list, already chosen with skillsToList.
export function buildSystemPrompt(input: SystemPromptInput): SystemPromptParts {
  const tools = new ToolSet(input.tools);
  const { surface, uiLanguage } = input.options;
  return {
    staticText: staticSections(input.systemPrompt, tools, surface, uiLanguage).join("\n\n"),
    dynamicText: dynamicSections(input, tools).join("\n\n"),
  };
}

export function systemMessageText(parts: SystemPromptParts): string {
  return parts.dynamicText === "" ? parts.staticText : `${parts.staticText}\n\n${parts.dynamicText}`;
}
