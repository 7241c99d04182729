// What an agent preset changes about a turn: the model its strategy picks, and from the
// agent's snapshot stored with the run, its prompt, temperature, whether tools and hooks run
// and which optional tool groups it carries. Shared by every caller that starts turns (the
// composer, dispatched conversations, subagents) so that a preset means the same everywhere.
import { catalogueOf, modelKind, type CatalogueAccount } from "../catalogue";
import { isBaseGroup } from "../tools/groups";
import { resolveTaskModel, type CatalogueModel } from "../../stores/task_models";
import { AGENT_COLORS, normaliseSkills, type Agent, type ModelStrategy } from "./agents";
import type { TurnContext } from "./types";

export interface AgentTurn {
  id: string;
  name: string;
  systemPrompt: string;
  toolsOff: boolean;
  hooksOff: boolean;
  temperature?: number;
  // The optional tool groups it may use; absent when it carries all of them.
  toolGroups?: string[];
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

// The settings of a stored agent snapshot; null for anything that is not one.
export function agentTurnOf(snapshot: unknown): AgentTurn | null {
  if (!isObject(snapshot) || typeof snapshot.id !== "string" || !snapshot.id) return null;
  const turn: AgentTurn = {
    id: snapshot.id,
    name: typeof snapshot.name === "string" ? snapshot.name : "",
    systemPrompt: typeof snapshot.systemPrompt === "string" ? snapshot.systemPrompt : "",
    toolsOff: snapshot.tools === "none",
    hooksOff: snapshot.hooks === false,
  };
  const params = snapshot.params;
  if (isObject(params) && typeof params.temperature === "number" && Number.isFinite(params.temperature)) {
    turn.temperature = Math.min(2, Math.max(0, params.temperature));
  }
  const skills = normaliseSkills(snapshot.skills);
  if (!skills.all) turn.toolGroups = skills.tools.filter((g) => !isBaseGroup(g));
  return turn;
}

// The snapshot stored with a run: the agent as it was when the turn started.
export function agentSnapshot(agent: Agent): Agent {
  return JSON.parse(JSON.stringify({ ...agent, color: AGENT_COLORS.includes(agent.color) ? agent.color : "neutral" })) as Agent;
}

// Whether a tool of this group may run under the agent (base groups and tools of no group always).
export function agentAllowsGroup(turn: AgentTurn | null | undefined, group: string | undefined): boolean {
  if (!turn?.toolGroups || !group || isBaseGroup(group)) return true;
  return turn.toolGroups.includes(group);
}

// The models of the account's current group as the strategy's scoring reads them.
export function currentGroupModels(account: CatalogueAccount | null | undefined): CatalogueModel[] {
  if (!account) return [];
  const limit = Array.isArray(account.groupModels) ? new Set(account.groupModels) : null;
  const out: CatalogueModel[] = [];
  for (const [name, entry] of catalogueOf(account)) {
    if (limit && !limit.has(name)) continue;
    const cap = isObject(entry.cap) ? entry.cap : {};
    out.push({
      id: name,
      hidden: entry.hiddenInSelect === true,
      deprecated: entry.deprecated === true,
      usable: modelKind(entry) === "chat",
      tools: cap.tools === true || cap.tools === 1,
      context: typeof cap.context_window === "number" ? cap.context_window : undefined,
      inputPrice: typeof entry.input_price === "number" ? entry.input_price : undefined,
    });
  }
  return out;
}

// The model a new turn runs on under the strategy: the composer's choice, a preferred model
// of the current group, or the fixed model (the editor offers only models its group lists).
export function strategyModel(
  strategy: ModelStrategy,
  current: { model: string; groupCode: string },
  groupModels: readonly CatalogueModel[],
): { model: string; groupCode: string } {
  if (strategy.kind === "fixed") return { model: strategy.model, groupCode: strategy.groupCode || current.groupCode };
  const picked = resolveTaskModel(strategy, { model: current.model, group: current.groupCode }, () => [...groupModels]);
  return { model: picked.model, groupCode: picked.group };
}

// The turn context of a conversation bound to `agent`: its model by the strategy (with the
// effort the user set for that model) and its snapshot, which the engine applies.
export function withAgent(
  context: TurnContext,
  agent: Agent,
  groupModels: readonly CatalogueModel[],
  effortFor: (model: string) => string | undefined = () => context.effort,
): TurnContext {
  const chosen = strategyModel(agent.modelStrategy, { model: context.model, groupCode: context.groupCode ?? "" }, groupModels);
  const next: TurnContext = { ...context, model: chosen.model, groupCode: chosen.groupCode, agentSnapshot: agentSnapshot(agent) };
  if (chosen.model !== context.model) {
    const effort = effortFor(chosen.model);
    if (effort) next.effort = effort;
    else delete next.effort;
  }
  return next;
}
