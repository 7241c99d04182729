// The agents gallery's rules apart from its drawing: which screen the address asks for, the
// list's tabs and search, the summaries rows and details show, and the editor's form with its
// checks and what a save hands the store.
import {
  AGENT_DESCRIPTION_MAX,
  AGENT_NAME_MAX,
  DEFAULT_AGENT_ID,
  type Agent,
  type AgentChanges,
  type AgentColor,
  type AgentInput,
  type AgentParams,
  type ModelStrategy,
  type SkillsSelection,
} from "../../agent/chat/agents";

export const LOCKED_AGENT_ID = DEFAULT_AGENT_ID;
export const WIDE_LAYOUT_PX = 1040;
export const FILTER_BOX_MIN = 12;
export const PROMPT_COLLAPSE_CHARS = 400;
export const PROMPT_COLLAPSE_LINES = 8;
export const DEFAULT_TEMPERATURE = 1;

export type Search = Record<string, string>;
export type PageState = { kind: "list" } | { kind: "detail"; id: string } | { kind: "edit"; id: string };

// The screen the search parameters ask for, and the parameters to put in their place when
// they name an agent that is not there (null when they stand).
export function pageState(search: Search, exists: (id: string) => boolean): { state: PageState; fixed: Search | null } {
  const { agent, edit } = search;
  if (agent && !exists(agent)) return { state: { kind: "list" }, fixed: {} };
  if (edit) {
    if (edit === "new") return { state: { kind: "edit", id: "new" }, fixed: null };
    if (edit !== LOCKED_AGENT_ID && exists(edit)) return { state: { kind: "edit", id: edit }, fixed: null };
    const rest: Search = agent ? { agent } : {};
    return { state: agent ? { kind: "detail", id: agent } : { kind: "list" }, fixed: rest };
  }
  if (agent) return { state: { kind: "detail", id: agent }, fixed: null };
  return { state: { kind: "list" }, fixed: null };
}

export type Tab = "all" | "builtin" | "mine";
export const TABS: readonly Tab[] = ["all", "builtin", "mine"];

export function inTab(agent: Agent, tab: Tab): boolean {
  return tab === "all" || (tab === "builtin") === agent.builtin;
}

export function matchesQuery(agent: Agent, query: string): boolean {
  const q = query.trim().toLowerCase();
  return !q || agent.name.toLowerCase().includes(q) || agent.description.toLowerCase().includes(q);
}

export type Badge = "default" | "builtin" | "modified" | null;

export function badgeOf(agent: Agent, modified: boolean): Badge {
  if (agent.id === LOCKED_AGENT_ID) return "default";
  if (!agent.builtin) return null;
  return modified ? "modified" : "builtin";
}

export type SkillsSummary = { kind: "noTools" } | { kind: "all" } | { kind: "custom"; tools: number; skills: number };

export function skillsSummary(agent: Pick<Agent, "tools" | "skills">): SkillsSummary {
  if (agent.tools === "none") return { kind: "noTools" };
  if (agent.skills.all) return { kind: "all" };
  return { kind: "custom", tools: agent.skills.tools.length, skills: agent.skills.skills.length };
}

// Whether the detail folds the prompt away at first.
export function promptCollapsed(prompt: string): boolean {
  return prompt.length > PROMPT_COLLAPSE_CHARS || prompt.split("\n").length > PROMPT_COLLAPSE_LINES;
}

// An icon name of the icon set; anything else is drawn as text (an emoji).
export function isIconName(icon: string): boolean {
  return /^[A-Za-z][A-Za-z0-9]*$/.test(icon);
}

// The emoji field keeps the first two code points of what was typed.
export function emojiOf(input: string): string {
  return [...input.trim()].slice(0, 2).join("");
}

export interface AgentForm {
  name: string;
  description: string;
  icon: string;
  color: AgentColor;
  systemPrompt: string;
  modelStrategy: ModelStrategy;
  skills: SkillsSelection;
  toolsOn: boolean;
  hooksOn: boolean;
  params: AgentParams;
}

export function newAgentForm(): AgentForm {
  return {
    name: "",
    description: "",
    icon: "Bot",
    color: "neutral",
    systemPrompt: "",
    modelStrategy: { kind: "current" },
    skills: { all: true },
    toolsOn: true,
    hooksOn: true,
    params: {},
  };
}

export function formOf(agent: Agent): AgentForm {
  return {
    name: agent.name,
    description: agent.description,
    icon: agent.icon,
    color: agent.color,
    systemPrompt: agent.systemPrompt,
    modelStrategy: { ...agent.modelStrategy },
    skills: agent.skills.all ? { all: true } : { all: false, tools: [...agent.skills.tools], skills: [...agent.skills.skills] },
    toolsOn: agent.tools !== "none",
    hooksOn: agent.hooks !== false,
    params: { ...(agent.params ?? {}) },
  };
}

export type FormError = "nameRequired" | "modelRequired";

export function formErrors(form: AgentForm): FormError[] {
  const out: FormError[] = [];
  if (!form.name.trim()) out.push("nameRequired");
  if (form.modelStrategy.kind === "fixed" && !form.modelStrategy.model) out.push("modelRequired");
  return out;
}

function paramsOf(form: AgentForm): AgentParams | undefined {
  return form.params.temperature === undefined ? undefined : { temperature: form.params.temperature };
}

export function createInput(form: AgentForm): AgentInput {
  const input: AgentInput = {
    name: form.name.slice(0, AGENT_NAME_MAX),
    description: form.description.slice(0, AGENT_DESCRIPTION_MAX),
    icon: form.icon,
    color: form.color,
    systemPrompt: form.systemPrompt,
    modelStrategy: form.modelStrategy,
    skills: form.skills,
    tools: form.toolsOn ? "all" : "none",
    hooks: form.hooksOn,
  };
  if (form.modelStrategy.kind === "fixed") input.model = { model: form.modelStrategy.model, groupCode: form.modelStrategy.groupCode };
  const params = paramsOf(form);
  if (params) input.params = params;
  return input;
}

// Every field, so that a built-in keeps as overrides exactly those that differ from it.
export function updateChanges(form: AgentForm): AgentChanges {
  return {
    name: form.name,
    description: form.description,
    icon: form.icon,
    color: form.color,
    systemPrompt: form.systemPrompt,
    modelStrategy: form.modelStrategy,
    skills: form.skills,
    tools: form.toolsOn ? "all" : "none",
    hooks: form.hooksOn,
    params: paramsOf(form),
  };
}

// The custom selection "Carry all skills" turns into when switched off: the last custom one,
// else everything it carried spelled out.
export function expandSelection(last: SkillsSelection | null, tools: readonly string[], skills: readonly string[]): SkillsSelection {
  if (last && !last.all) return { all: false, tools: [...last.tools], skills: [...last.skills] };
  return { all: false, tools: [...tools], skills: [...skills] };
}

export function toggled(list: readonly string[], id: string, on: boolean): string[] {
  const rest = list.filter((x) => x !== id);
  return on ? [...rest, id] : rest;
}

// A fixed model in another group: the same model when the group has it, else its first.
export function modelForGroup(models: readonly string[], current: string): string {
  return models.includes(current) ? current : models[0] ?? "";
}
