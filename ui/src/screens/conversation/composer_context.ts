// Everything the composer needs to know about its conversation, built in this one place: the
// workspace (file references), its approval mode, the agents, the context gauge, the skills
// and servers to use, the model and its effort, vision and the too-long notice.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { agentsStore, BUILTIN_AGENTS, DEFAULT_AGENT_ID, type Agent, type AgentsStore } from "../../agent/chat/agents";
import type { ChatMessage } from "../../agent/chat/types";
import type { ModelCap } from "../../agent/catalogue";
import { skillsBackend } from "../../agent/skills/backend";
import type { SkillRecord } from "../../agent/skills/manager";
import { effectiveSecurity } from "../../agent/workspaces/store";
import { sessionBinding, workspaceStore } from "../../agent/workspaces/shared";
import type { Workspace, WorkspaceSecurity, WorkspacesDocument } from "../../agent/workspaces/types";
import { auth } from "../../auth";
import { effortOf, setModelEffort, type AgentChooserProps, type ApprovalSelectorProps, type AutoSkill, type ComposerSurroundings, type EffortChoice, type ManualEntry, type ModelPickerProps } from "../../composer";
import { contextUsage } from "../../conversation/context_usage";
import { capabilities } from "../../platform/capabilities";
import { navigate } from "../../router/router";
import { freshness } from "../../shell/hosts/model_sync_host";
import { t } from "../../i18n";
import { useStore } from "../../stores/store";

// The conversation's workspace as the binding resolves it, followed through workspace changes
// (a changed approval mode shows at once); null while unknown or without one.
export function useConversationWorkspace(conversationId: string): { workspace: Workspace; security: WorkspaceSecurity } | null {
  const [found, setFound] = useState<{ workspace: Workspace; security: WorkspaceSecurity } | null>(null);
  useEffect(() => {
    let live = true;
    const resolve = (doc?: WorkspacesDocument) => {
      void sessionBinding()
        .resolveSessionWorkspace(conversationId)
        .then(async (ws) => {
          const current = doc ?? (await workspaceStore().load());
          const fresh = ws ? current.workspaces.find((w) => w.id === ws.id) ?? ws : undefined;
          if (live) setFound(fresh ? { workspace: fresh, security: effectiveSecurity(current, fresh) } : null);
        })
        .catch(() => live && setFound(null));
    };
    resolve();
    const stop = workspaceStore().subscribe((doc) => resolve(doc));
    return () => {
      live = false;
      stop();
    };
  }, [conversationId]);
  return found;
}

export function approvalOf(found: { workspace: Workspace; security: WorkspaceSecurity } | null, canRunShell: boolean, sandboxEnforced: boolean): ApprovalSelectorProps | null {
  if (!canRunShell) return null;
  return {
    security: found?.security ?? null,
    sandboxEnforced,
    onChange: async (next) => {
      if (!found) return;
      await workspaceStore().updateWorkspace(found.workspace.id, { security: next });
    },
  };
}

function useAgents(store: AgentsStore): Agent[] {
  useEffect(() => {
    void store.load().catch((err) => console.warn("[composer] agents unavailable", err));
  }, [store]);
  const subscribe = useCallback((cb: () => void) => store.subscribe(cb), [store]);
  // The same array for as long as the agents stay the same: a fresh list per read never settles.
  const cache = useRef<Agent[]>([]);
  return useSyncExternalStore(subscribe, () => {
    const next = store.list();
    if (!sameAgents(next, cache.current)) cache.current = next;
    return cache.current;
  });
}

function sameAgents(a: readonly Agent[], b: readonly Agent[]): boolean {
  return a.length === b.length && a.every((x, i) => x.id === b[i]!.id && x.name === b[i]!.name && x.updatedAt === b[i]!.updatedAt && x.description === b[i]!.description);
}

const BUILTIN_PREFIX = "builtin:";

// A built-in agent as the chooser shows it: its name and description in the interface's
// language, unless the user gave it words of their own.
export function shownAgent(agent: Agent): Agent {
  const stock = agent.builtin ? BUILTIN_AGENTS.find((b) => b.id === agent.id) : undefined;
  if (!stock) return agent;
  const key = `chat:builtinAgents.${agent.id.slice(BUILTIN_PREFIX.length)}`;
  return {
    ...agent,
    name: agent.name === stock.name ? t(`${key}.name`) : agent.name,
    description: agent.description === stock.description ? t(`${key}.description`) : agent.description,
  };
}

// The agent chooser over the agents document: the conversation's bound agent (the default one
// when none is bound), a choice binds the conversation to it.
export function useAgentChooser(conversationId: string, store: AgentsStore = agentsStore): AgentChooserProps & { all: Agent[] } {
  const stored = useAgents(store);
  const all = useMemo(() => stored.map(shownAgent), [stored]);
  const [bound, setBound] = useState(() => store.boundAgentId(conversationId));
  useEffect(() => {
    setBound(store.boundAgentId(conversationId));
    return store.subscribe(() => setBound(store.boundAgentId(conversationId)));
  }, [store, conversationId]);
  return useMemo(
    () => ({
      all,
      agents: all.map((a) => ({ id: a.id, name: a.name, builtIn: a.builtin, updatedAt: a.updatedAt })),
      current: bound ?? DEFAULT_AGENT_ID,
      onChoose: (id: string) => void store.bind(conversationId, id).catch((err) => console.warn("[composer] agent choice failed", err)),
      onManage: () => navigate("/agents"),
    }),
    [all, bound, store, conversationId],
  );
}

function skillTitle(s: SkillRecord): string {
  return s.frontmatter.title?.trim() || s.frontmatter.name?.trim() || s.id;
}

function agentAllows(agent: Agent | undefined, skillId: string): boolean {
  if (!agent || agent.skills.all) return true;
  return agent.skills.skills.includes(skillId);
}

// The enabled skills the agent allows: those the model may call by itself, and every one as a
// playbook to name (the workspace's own first).
export function skillsFor(skills: readonly SkillRecord[], agent: Agent | undefined, roots: readonly string[]): { auto: AutoSkill[]; manual: ManualEntry[] } {
  const usable = skills.filter((s) => s.enabled && agentAllows(agent, s.id) && (!s.projectRoot || roots.includes(s.projectRoot)));
  const project = usable.filter((s) => s.projectRoot);
  const user = usable.filter((s) => !s.projectRoot);
  const entry = (s: SkillRecord): ManualEntry => ({
    id: s.id,
    title: skillTitle(s),
    description: s.frontmatter.description,
    kind: "skill",
    fromProject: !!s.projectRoot,
    manualOnly: s.manualOnly,
  });
  return {
    auto: user.filter((s) => !s.manualOnly).map((s) => ({ id: s.id, title: skillTitle(s) })),
    manual: [...project, ...user].map(entry),
  };
}

function useSkills(): SkillRecord[] {
  const backend = skillsBackend();
  useEffect(() => {
    void backend.loadInstalledSkills().catch((err) => console.warn("[composer] skills unavailable", err));
  }, [backend]);
  return useStore(backend.store, (s) => s.skills);
}

// The capability record of a model as the account's catalogue carries it.
export function capOf(account: unknown, model: string): ModelCap | null {
  const models = (account as { models?: unknown } | null)?.models;
  if (!model || !models || typeof models !== "object") return null;
  const entry = Array.isArray(models) ? models.find((m) => (m as { model?: unknown })?.model === model) : (models as Record<string, unknown>)[model];
  const cap = (entry as { cap?: unknown } | undefined)?.cap;
  return cap && typeof cap === "object" ? (cap as ModelCap) : null;
}

// Images go to the model unless its record says it cannot see them.
export function visionOf(cap: ModelCap | null): boolean {
  return cap?.vision !== -1;
}

export function contextLimitOf(cap: ModelCap | null): number {
  const window = cap?.context_window;
  return typeof window === "number" && window > 1 ? window : 0;
}

export interface ComposerContextInput {
  conversationId: string;
  messages: readonly ChatMessage[];
  tooLong: boolean;
  model: ModelPickerProps | null;
  manualServers: ManualEntry[];
}

export function useComposerSurroundings({ conversationId, messages, tooLong, model, manualServers }: ComposerContextInput): ComposerSurroundings {
  const found = useConversationWorkspace(conversationId);
  const agents = useAgentChooser(conversationId);
  const skills = useSkills();
  const store = auth();
  const user = useStore(store.store, (s) => s.user);
  const caps = capabilities();
  const currentModel = model?.currentModel ?? "";
  const cap = capOf(user, currentModel);
  const settings = (user?.settings ?? {}) as Record<string, unknown>;
  const effortChoice = currentModel ? effortOf(settings.modelParams as Record<string, unknown> | undefined, currentModel) : null;
  const roots = useMemo(() => found?.workspace.roots.map((r) => r.path) ?? [], [found]);
  const workspace = useMemo(() => (roots.length ? { path: roots[0]!, roots } : null), [roots]);
  const agent = agents.all.find((a) => a.id === agents.current);
  const { auto, manual } = useMemo(() => skillsFor(skills, agent, roots), [skills, agent, roots]);
  const limit = contextLimitOf(cap);
  return {
    workspace,
    approval: approvalOf(found, caps.canRunShell, caps.shellSandboxEnforced),
    agents: { agents: agents.agents, current: agents.current, onChoose: agents.onChoose, onManage: agents.onManage },
    contextUsage: limit > 0 ? contextUsage(messages, limit) : null,
    autoSkills: auto,
    manualEntries: [...manual, ...(agent?.tools === "none" ? [] : manualServers)],
    vision: visionOf(cap),
    tooLong,
    onNewSession: () => navigate("/chat/new"),
    model,
    effort: effortChoice === null ? null : { value: effortChoice, onChange: (v: EffortChoice) => void setModelEffort(store, currentModel, v) },
    onFocusTrigger: () => freshness().trigger("composerFocus"),
  };
}
