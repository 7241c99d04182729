// What the gallery's buttons do through the agents store, each with the toast that tells the
// user how it went; a failed write says so and keeps nothing.
import { AgentsSaveError, agentsStore, type Agent, type AgentsStore } from "../../agent/chat/agents";
import { composerDrafts } from "../../agent/chat/drafts";
import { t } from "../../i18n";
import { navigate } from "../../router/router";
import { toaster } from "../../util/toasts";

export function failureText(err: unknown): string {
  const reason = err instanceof AgentsSaveError ? err.reason : err instanceof Error ? err.message : String(err);
  return t("agents:saveFailed", { reason, interpolation: { escapeValue: false } });
}

function fail(err: unknown): void {
  toaster.push("danger", failureText(err));
}

// A new conversation bound to the agent: the new chat's draft starts empty under a fresh id.
export async function newChatWith(agent: Agent, store: AgentsStore = agentsStore): Promise<void> {
  const drafts = composerDrafts();
  const previous = drafts.newChatId();
  drafts.clearNewChat();
  const id = `draft-${globalThis.crypto.randomUUID()}`;
  try {
    // The unused new chat's agent goes with its draft.
    if (previous && store.boundAgentId(previous)) await store.bind(previous, null);
    await store.bind(id, agent.id);
  } catch (err) {
    fail(err);
    return;
  }
  drafts.setNewChatId(id);
  drafts.flush();
  navigate("/chat/new");
}

// A copy of the agent, opened in the editor; null when it could not be made.
export async function copyAgent(agent: Agent, store: AgentsStore = agentsStore): Promise<Agent | null> {
  try {
    const copy = await store.fork(agent.id);
    if (typeof copy === "string") return null;
    toaster.push("ok", t("agents:created", { name: copy.name, interpolation: { escapeValue: false } }));
    return copy;
  } catch (err) {
    fail(err);
    return null;
  }
}

// Thrown into the confirmation dialog, which shows it and stays open.
export async function restoreAgent(agent: Agent, store: AgentsStore = agentsStore, toast = "agents:restored"): Promise<void> {
  try {
    await store.resetBuiltin(agent.id);
  } catch (err) {
    throw new Error(failureText(err));
  }
  toaster.push("ok", t(toast, { name: agent.name, interpolation: { escapeValue: false } }));
}

export async function deleteAgent(agent: Agent, store: AgentsStore = agentsStore): Promise<void> {
  try {
    await store.remove(agent.id);
  } catch (err) {
    throw new Error(failureText(err));
  }
  toaster.push("ok", t("agents:deleted", { name: agent.name, interpolation: { escapeValue: false } }));
}
