// The agents document ("agents.json"): the user's agent presets, changes to the built-in ones
// kept as overrides (so the rest follows application updates) and the agent bound to each
// conversation or new-chat draft. The agents gallery edits it; the chat store reads bindings.
import { platform } from "../../platform/adapter";
import type { PlatformAdapter } from "../../platform/types";
import { DocumentFile } from "../../stores/document_file";

export const AGENTS_FILE = "agents.json";
export const AGENTS_KEY = "document";
export const AGENTS_LEGACY_KEY = "vek-agent.agents";
export const AGENTS_SCHEMA_VERSION = 1;
export const AGENT_NAME_MAX = 20;
export const AGENT_DESCRIPTION_MAX = 60;
export const DEFAULT_AGENT_NAME = "Untitled Agent";
export const DEFAULT_AGENT_ID = "builtin:general";

export const AGENT_COLORS = ["brand", "search", "read", "think", "info", "ok", "warn", "neutral"] as const;
export type AgentColor = (typeof AGENT_COLORS)[number];

export type ModelStrategy =
  | { kind: "current" }
  | { kind: "prefer"; prefer: "agent-flagship" | "code" | "fast-cheap" }
  | { kind: "fixed"; model: string; groupCode: string };

export type SkillsSelection = { all: true } | { all: false; tools: string[]; skills: string[] };

export interface AgentParams {
  temperature?: number;
}

export interface Agent {
  id: string;
  builtin: boolean;
  name: string;
  description: string;
  icon: string;
  color: AgentColor;
  systemPrompt: string;
  modelStrategy: ModelStrategy;
  skills: SkillsSelection;
  tools?: "none";
  hooks?: false;
  params?: AgentParams;
  createdAt: number;
  updatedAt: number;
  forkedFrom?: string;
}

// The fields a built-in agent may have changed; the rest always follows the application.
export const OVERRIDE_FIELDS = [
  "name",
  "description",
  "icon",
  "color",
  "systemPrompt",
  "modelStrategy",
  "skills",
  "tools",
  "hooks",
  "params",
] as const;
type OverrideField = (typeof OVERRIDE_FIELDS)[number];
export type BuiltinOverride = Partial<Pick<Agent, OverrideField>> & { updatedAt: number };

export interface AgentsDocument {
  schemaVersion: number;
  agents: Agent[];
  sessionBindings: Record<string, string>;
  builtinOverrides: Record<string, BuiltinOverride>;
}

// What the editor hands over; tools "all" and hooks true are the defaults and stored as absent.
export interface AgentInput {
  name?: string;
  description?: string;
  icon?: string;
  color?: string;
  systemPrompt?: string;
  modelStrategy?: ModelStrategy;
  model?: { model: string; groupCode: string };
  skills?: unknown;
  tools?: "all" | "none";
  hooks?: boolean;
  params?: AgentParams;
}

export type AgentChanges = Omit<AgentInput, "model">;

export type AgentsOutcome = "ok" | "not_found" | "locked" | "builtin" | "conflict";

const ALL_SKILLS: SkillsSelection = { all: true };
const BUILTIN_TIME = 0;

function builtin(id: string, name: string, description: string, icon: string, color: AgentColor, systemPrompt: string, extra: Partial<Agent> = {}): Agent {
  return {
    id: `builtin:${id}`,
    builtin: true,
    name,
    description,
    icon,
    color,
    systemPrompt,
    modelStrategy: { kind: "current" },
    skills: ALL_SKILLS,
    createdAt: BUILTIN_TIME,
    updatedAt: BUILTIN_TIME,
    ...extra,
  };
}

export const BUILTIN_AGENTS: readonly Agent[] = [
  builtin("general", "General Assistant", "Everyday help with every tool", "Bot", "brand", ""),
  builtin("researcher", "Researcher", "Searches, reads sources and cites them", "Search", "search",
    "Research the question thoroughly. Prefer primary sources, compare them, and cite every claim."),
  builtin("coder", "Coder", "Reads, changes and tests code in the workspace", "Code", "think",
    "Work as a careful software engineer: read the code first, make small changes, and run the tests.",
    { modelStrategy: { kind: "prefer", prefer: "code" } }),
  builtin("analyst", "Analyst", "Works through data with scripts and charts", "ChartBar", "info",
    "Analyse the data step by step with scripts; state the method and show the numbers behind each conclusion."),
  builtin("ops", "Ops", "Runs and checks commands on this computer", "Terminal", "warn",
    "Operate the machine carefully: inspect before changing, explain risky commands, and verify each result."),
  builtin("translator", "Translator", "Translates text faithfully", "Languages", "read",
    "Translate faithfully, keeping meaning, tone and formatting. Ask when the target language is unclear.",
    { modelStrategy: { kind: "prefer", prefer: "fast-cheap" } }),
  builtin("plain", "Plain Chat", "The model alone: no prompt, tools or hooks", "MessageCircle", "neutral", "",
    { tools: "none", hooks: false }),
];

// Agents that cannot be edited or copied.
const LOCKED_BUILTINS = new Set([DEFAULT_AGENT_ID]);

export function emptyAgentsDocument(): AgentsDocument {
  return { schemaVersion: AGENTS_SCHEMA_VERSION, agents: [], sessionBindings: {}, builtinOverrides: {} };
}

function findBuiltin(id: string): Agent | undefined {
  return BUILTIN_AGENTS.find((a) => a.id === id);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => sameValue(x, b[i]));
  if (isObject(a) && isObject(b)) {
    const ka = Object.keys(a).filter((k) => a[k] !== undefined);
    const kb = Object.keys(b).filter((k) => b[k] !== undefined);
    return ka.length === kb.length && ka.every((k) => sameValue(a[k], b[k]));
  }
  return false;
}

function uniqueStrings(v: unknown): string[] {
  return Array.isArray(v) ? [...new Set(v.filter((x): x is string => typeof x === "string" && x !== ""))] : [];
}

export function normaliseSkills(v: unknown): SkillsSelection {
  if (!isObject(v) || v.all !== false) return ALL_SKILLS;
  return { all: false, tools: uniqueStrings(v.tools), skills: uniqueStrings(v.skills) };
}

function readColor(v: unknown, fallback: AgentColor): AgentColor {
  if (v === "gold") return "brand";
  return AGENT_COLORS.includes(v as AgentColor) ? (v as AgentColor) : fallback;
}

function readStrategy(v: unknown): ModelStrategy | undefined {
  if (!isObject(v)) return undefined;
  if (v.kind === "current") return { kind: "current" };
  if (v.kind === "prefer" && (v.prefer === "agent-flagship" || v.prefer === "code" || v.prefer === "fast-cheap")) {
    return { kind: "prefer", prefer: v.prefer };
  }
  if (v.kind === "fixed" && typeof v.model === "string" && v.model && typeof v.groupCode === "string") {
    return { kind: "fixed", model: v.model, groupCode: v.groupCode };
  }
  return undefined;
}

function readParams(v: unknown): AgentParams | undefined {
  if (!isObject(v) || typeof v.temperature !== "number" || !Number.isFinite(v.temperature)) return undefined;
  return { temperature: Math.min(2, Math.max(0, v.temperature)) };
}

export function cutName(name: string | undefined): string {
  return (name ?? "").slice(0, AGENT_NAME_MAX).trim();
}

export function cutDescription(description: string | undefined): string {
  return (description ?? "").slice(0, AGENT_DESCRIPTION_MAX).trim();
}

function readTime(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

function readAgent(v: unknown): Agent | null {
  if (!isObject(v) || typeof v.id !== "string" || !v.id || v.id.startsWith("builtin:")) return null;
  const agent: Agent = {
    id: v.id,
    builtin: false,
    name: cutName(typeof v.name === "string" ? v.name : "") || DEFAULT_AGENT_NAME,
    description: cutDescription(typeof v.description === "string" ? v.description : ""),
    icon: typeof v.icon === "string" && v.icon ? v.icon : "Bot",
    color: readColor(v.color, "neutral"),
    systemPrompt: typeof v.systemPrompt === "string" ? v.systemPrompt : "",
    modelStrategy: readStrategy(v.modelStrategy) ?? { kind: "current" },
    skills: normaliseSkills(v.skills),
    createdAt: readTime(v.createdAt),
    updatedAt: readTime(v.updatedAt),
  };
  if (v.tools === "none") agent.tools = "none";
  if (v.hooks === false) agent.hooks = false;
  const params = readParams(v.params);
  if (params) agent.params = params;
  if (typeof v.forkedFrom === "string") agent.forkedFrom = v.forkedFrom;
  return agent;
}

// One override field read from storage or from the editor; undefined means "no override".
function readOverrideField(field: OverrideField, v: unknown): unknown {
  switch (field) {
    case "name":
      return typeof v === "string" ? cutName(v) || undefined : undefined;
    case "description":
      return typeof v === "string" ? cutDescription(v) : undefined;
    case "icon":
    case "systemPrompt":
      return typeof v === "string" ? v : undefined;
    case "color":
      return v === undefined ? undefined : readColor(v, "neutral");
    case "modelStrategy":
      return readStrategy(v);
    case "skills":
      return v === undefined ? undefined : normaliseSkills(v);
    case "tools":
      return v === "none" || v === "all" ? v : undefined;
    case "hooks":
      return typeof v === "boolean" ? v : undefined;
    case "params":
      return readParams(v);
  }
}

// The built-in's own value of a field, as the editor would give it.
function builtinValue(agent: Agent, field: OverrideField): unknown {
  if (field === "tools") return agent.tools ?? "all";
  if (field === "hooks") return agent.hooks ?? true;
  return agent[field];
}

function readOverride(agent: Agent, v: unknown): BuiltinOverride | null {
  if (!isObject(v)) return null;
  const out: BuiltinOverride = { updatedAt: readTime(v.updatedAt) };
  for (const field of OVERRIDE_FIELDS) {
    const value = readOverrideField(field, v[field]);
    if (value === undefined || sameValue(value, builtinValue(agent, field))) continue;
    (out as Record<string, unknown>)[field] = value;
  }
  return Object.keys(out).length > 1 ? out : null;
}

// Reads a stored document; another schema version, or anything unreadable, is empty.
export function readAgentsDocument(v: unknown): AgentsDocument {
  const doc = emptyAgentsDocument();
  if (!isObject(v) || v.schemaVersion !== AGENTS_SCHEMA_VERSION) return doc;
  const seen = new Set<string>();
  for (const raw of Array.isArray(v.agents) ? v.agents : []) {
    const agent = readAgent(raw);
    if (!agent || seen.has(agent.id)) continue;
    seen.add(agent.id);
    doc.agents.push(agent);
  }
  if (isObject(v.sessionBindings)) {
    for (const [id, agentId] of Object.entries(v.sessionBindings)) {
      if (typeof agentId === "string" && agentId) doc.sessionBindings[id] = agentId;
    }
  }
  if (isObject(v.builtinOverrides)) {
    for (const [id, raw] of Object.entries(v.builtinOverrides)) {
      const base = findBuiltin(id);
      if (!base || LOCKED_BUILTINS.has(id)) continue;
      const override = readOverride(base, raw);
      if (override) doc.builtinOverrides[id] = override;
    }
  }
  return doc;
}

function applyOverride(base: Agent, override: BuiltinOverride | undefined): Agent {
  if (!override) return clone(base);
  const agent: Agent = { ...base, updatedAt: override.updatedAt };
  for (const field of OVERRIDE_FIELDS) {
    const value = override[field];
    if (value === undefined) continue;
    if (field === "tools") {
      if (value === "none") agent.tools = "none";
      else delete agent.tools;
    } else if (field === "hooks") {
      if (value === false) agent.hooks = false;
      else delete agent.hooks;
    } else {
      (agent as unknown as Record<string, unknown>)[field] = value;
    }
  }
  return agent;
}

function randomId(): string {
  return globalThis.crypto.randomUUID();
}

function strategyOf(input: AgentInput): ModelStrategy {
  const given = readStrategy(input.modelStrategy);
  if (given && given.kind !== "current") return given;
  if (input.model?.model) return { kind: "fixed", model: input.model.model, groupCode: input.model.groupCode ?? "" };
  return { kind: "current" };
}

// A change the store could not write: the document keeps its content from before the change.
export class AgentsSaveError extends Error {
  constructor(readonly reason: string) {
    super(`Couldn't save the Agents: ${reason}`);
    this.name = "AgentsSaveError";
  }
}

export interface UpdateOptions {
  // The `updatedAt` the editor started from; a different one means the agent changed since.
  basedOn?: number;
}

function clone<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

export class AgentsStore {
  private doc: AgentsDocument = emptyAgentsDocument();
  private loading: Promise<void> | null = null;
  private listeners = new Set<() => void>();
  // Changes run one at a time, each with its own write, so a quick second change never
  // overtakes the first and a failed write takes back only its own change.
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private file = new DocumentFile<unknown>(AGENTS_FILE, AGENTS_LEGACY_KEY, emptyAgentsDocument, AGENTS_KEY),
    private now: () => number = Date.now,
  ) {}

  static onHost(host: () => PlatformAdapter = platform, now: () => number = Date.now): AgentsStore {
    return new AgentsStore(new DocumentFile<unknown>(AGENTS_FILE, AGENTS_LEGACY_KEY, emptyAgentsDocument, AGENTS_KEY, host), now);
  }

  load(): Promise<void> {
    if (!this.loading) {
      this.loading = this.file.load().then((raw) => {
        this.doc = readAgentsDocument(raw);
        this.notify();
      });
    }
    return this.loading;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Built-in agents with their overrides first, then the user's agents, newest change first.
  list(): Agent[] {
    const builtins = BUILTIN_AGENTS.map((b) => applyOverride(b, this.doc.builtinOverrides[b.id]));
    const mine = [...this.doc.agents].sort((a, b) => b.updatedAt - a.updatedAt).map((a) => clone(a));
    return [...builtins, ...mine];
  }

  get(id: string): Agent | undefined {
    const base = findBuiltin(id);
    if (base) return applyOverride(base, this.doc.builtinOverrides[id]);
    const mine = this.doc.agents.find((a) => a.id === id);
    return mine ? clone(mine) : undefined;
  }

  hasOverrides(id: string): boolean {
    return !!this.doc.builtinOverrides[id];
  }

  // The agent bound to a conversation or draft; the default agent when none or a missing one is.
  agentOf(sessionId: string): Agent {
    const bound = this.doc.sessionBindings[sessionId];
    return (bound && this.get(bound)) || this.get(DEFAULT_AGENT_ID)!;
  }

  boundAgentId(sessionId: string): string | undefined {
    return this.doc.sessionBindings[sessionId];
  }

  // How many conversations are bound to an agent.
  bindingCount(agentId: string): number {
    return Object.values(this.doc.sessionBindings).filter((id) => id === agentId).length;
  }

  create(input: AgentInput, forkedFrom?: string): Promise<Agent> {
    return this.change(() => this.createNow(input, forkedFrom));
  }

  private createNow(input: AgentInput, forkedFrom?: string): Agent {
    const at = this.now();
    const agent: Agent = {
      id: randomId(),
      builtin: false,
      name: cutName(input.name) || DEFAULT_AGENT_NAME,
      description: cutDescription(input.description),
      icon: input.icon || "Bot",
      color: readColor(input.color, "neutral"),
      systemPrompt: input.systemPrompt ?? "",
      modelStrategy: strategyOf(input),
      skills: input.skills === undefined ? ALL_SKILLS : normaliseSkills(input.skills),
      createdAt: at,
      updatedAt: at,
    };
    if (input.tools === "none") agent.tools = "none";
    if (input.hooks === false) agent.hooks = false;
    const params = readParams(input.params);
    if (params) agent.params = params;
    if (forkedFrom) agent.forkedFrom = forkedFrom;
    this.doc.agents.push(agent);
    return clone(agent);
  }

  fork(id: string): Promise<Agent | AgentsOutcome> {
    return this.change(() => {
      if (LOCKED_BUILTINS.has(id)) return "locked";
      const source = this.get(id);
      if (!source) return "not_found";
      return this.createNow(
        { ...source, name: `${source.name} copy`, tools: source.tools ?? "all", hooks: source.hooks ?? true },
        source.id,
      );
    });
  }

  update(id: string, changes: AgentChanges, options: UpdateOptions = {}): Promise<AgentsOutcome> {
    return this.change(() => {
      if (LOCKED_BUILTINS.has(id)) return "locked";
      const current = this.get(id);
      if (!current) return "not_found";
      if (options.basedOn !== undefined && current.updatedAt !== options.basedOn) return "conflict";
      const base = findBuiltin(id);
      return base ? this.updateBuiltin(base, changes) : this.updateOwn(id, changes);
    });
  }

  private updateBuiltin(base: Agent, changes: AgentChanges): AgentsOutcome {
    const override: Record<string, unknown> = { ...this.doc.builtinOverrides[base.id] };
    for (const field of OVERRIDE_FIELDS) {
      if (!(field in changes)) continue;
      const value = readOverrideField(field, (changes as Record<string, unknown>)[field]);
      // An empty name keeps the previous one; empty parameters are no override.
      if (value === undefined && field === "name") continue;
      if (value === undefined || sameValue(value, builtinValue(base, field))) delete override[field];
      else override[field] = value;
    }
    delete override.updatedAt;
    if (Object.keys(override).length === 0) delete this.doc.builtinOverrides[base.id];
    else {
      const previous = this.doc.builtinOverrides[base.id]?.updatedAt ?? 0;
      this.doc.builtinOverrides[base.id] = { ...override, updatedAt: Math.max(this.now(), previous + 1) } as BuiltinOverride;
    }
    return "ok";
  }

  private updateOwn(id: string, changes: AgentChanges): AgentsOutcome {
    const index = this.doc.agents.findIndex((a) => a.id === id);
    if (index < 0) return "not_found";
    const next: Agent = { ...this.doc.agents[index] };
    if (changes.name !== undefined) next.name = cutName(changes.name) || DEFAULT_AGENT_NAME;
    if (changes.description !== undefined) next.description = cutDescription(changes.description);
    if (changes.icon !== undefined) next.icon = changes.icon || "Bot";
    if (changes.color !== undefined) next.color = readColor(changes.color, next.color);
    if (changes.systemPrompt !== undefined) next.systemPrompt = changes.systemPrompt;
    if (changes.modelStrategy !== undefined) next.modelStrategy = readStrategy(changes.modelStrategy) ?? { kind: "current" };
    if (changes.skills !== undefined) next.skills = normaliseSkills(changes.skills);
    if (changes.tools !== undefined) {
      if (changes.tools === "none") next.tools = "none";
      else delete next.tools;
    }
    if (changes.hooks !== undefined) {
      if (changes.hooks === false) next.hooks = false;
      else delete next.hooks;
    }
    if ("params" in changes) {
      const params = readParams(changes.params);
      if (params) next.params = params;
      else delete next.params;
    }
    // Two changes within one clock tick still read as two versions.
    next.updatedAt = Math.max(this.now(), this.doc.agents[index].updatedAt + 1);
    this.doc.agents[index] = next;
    return "ok";
  }

  remove(id: string): Promise<AgentsOutcome> {
    return this.change(() => {
      if (findBuiltin(id)) return "builtin";
      const before = this.doc.agents.length;
      this.doc.agents = this.doc.agents.filter((a) => a.id !== id);
      if (this.doc.agents.length === before) return "not_found";
      for (const [session, agentId] of Object.entries(this.doc.sessionBindings)) {
        if (agentId === id) delete this.doc.sessionBindings[session];
      }
      return "ok";
    });
  }

  resetBuiltin(id: string): Promise<AgentsOutcome> {
    return this.change(() => {
      if (!findBuiltin(id)) return "not_found";
      delete this.doc.builtinOverrides[id];
      return "ok";
    });
  }

  async bind(sessionId: string, agentId: string | null): Promise<void> {
    await this.change(() => {
      if (agentId) this.doc.sessionBindings[sessionId] = agentId;
      else delete this.doc.sessionBindings[sessionId];
      return "ok";
    });
  }

  // Runs one change after the ones before it and writes it; an outcome other than "ok" or an
  // agent changes nothing. A failed write puts the document back as it was and rejects.
  private change<T>(apply: () => T): Promise<T> {
    const run = this.queue.then(async () => {
      await this.load();
      const before = clone(this.doc);
      const result = apply();
      if (typeof result === "string" && result !== "ok") return result;
      this.notify();
      try {
        await this.file.writeOrThrow(clone(this.doc));
      } catch (err) {
        this.doc = before;
        this.notify();
        throw new AgentsSaveError(err instanceof Error ? err.message : String(err));
      }
      return result;
    });
    this.queue = run.catch(() => undefined);
    return run;
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

export const agentsStore = AgentsStore.onHost();
