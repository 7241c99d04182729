// Which workspace a conversation works in: its stored row, else its metadata entry, else its
// parent's (a subagent conversation), else the current workspace. Also the choice of a root
// for an operation in a workspace of one or several folders.
import { NoWorkspaceError } from "./errors";
import { isMultiRoot, normalizePathKey, rootListing } from "./paths";
import type { WorkspaceStore } from "./store";
import type { Workspace } from "./types";

// The stored rows: their workspace, and the conversations still without one.
export interface ConversationWorkspaces {
  workspaceOf(conversationId: string): Promise<string | undefined>;
  setWorkspaceId(conversationId: string, workspaceId: string): Promise<unknown>;
  // Fills every conversation with neither workspace nor origin; answers the imported ids.
  backfillWorkspaceId(workspaceId: string): Promise<{ filled: number; importedIds: string[] }>;
}

// The per-conversation metadata of the interface.
export interface ConversationMeta {
  sessionWorkspaceId(id: string): string | undefined;
  setSessionWorkspaceId(id: string, workspaceId: string): void;
  // Gives every entry without a workspace this one, except the ids in `skip`.
  backfillSessionWorkspaces(workspaceId: string, skip: Iterable<string>): number;
}

export interface BindingDeps {
  workspaces: WorkspaceStore;
  rows: ConversationWorkspaces;
  meta: ConversationMeta;
  localRuntime?: () => boolean;
}

// "<parent>#<suffix>", with the "#" after the first character.
export function parentConversationId(id: string): string | null {
  const at = id.indexOf("#", 1);
  return at > 0 ? id.slice(0, at) : null;
}

export class SessionBinding {
  private cache = new Map<string, string>();
  private lookups = new Map<string, Promise<string | undefined>>();

  constructor(private deps: BindingDeps) {}

  private storedWorkspace(id: string): Promise<string | undefined> {
    const cached = this.cache.get(id);
    if (cached) return Promise.resolve(cached);
    let lookup = this.lookups.get(id);
    if (!lookup) {
      lookup = this.deps.rows
        .workspaceOf(id)
        .catch(() => undefined)
        .then((ws) => {
          if (ws) this.cache.set(id, ws);
          return ws;
        })
        .finally(() => this.lookups.delete(id));
      this.lookups.set(id, lookup);
    }
    return lookup;
  }

  private async ownWorkspace(id: string): Promise<Workspace | undefined> {
    const stored = await this.storedWorkspace(id);
    const fromMeta = this.deps.meta.sessionWorkspaceId(id);
    for (const candidate of [stored, fromMeta]) {
      if (!candidate) continue;
      const ws = await this.deps.workspaces.find(candidate);
      if (ws) return ws;
    }
    return undefined;
  }

  async resolveSessionWorkspace(id: string): Promise<Workspace | undefined> {
    const own = await this.ownWorkspace(id);
    if (own) return own;
    const parent = parentConversationId(id);
    if (parent) {
      const inherited = await this.ownWorkspace(parent);
      if (inherited) return inherited;
    }
    return this.deps.workspaces.current();
  }

  async requireSessionWorkspace(id: string): Promise<Workspace> {
    const ws = await this.resolveSessionWorkspace(id);
    if (!ws) throw new NoWorkspaceError();
    return ws;
  }

  async requireSessionWorkspacePath(id: string): Promise<string> {
    return (await this.requireSessionWorkspace(id)).roots[0]!.path;
  }

  // Records a workspace for a conversation that has none yet.
  async bindSessionWorkspace(id: string, workspaceId: string): Promise<void> {
    if (this.cache.has(id) || (await this.storedWorkspace(id))) return;
    if (!this.deps.meta.sessionWorkspaceId(id)) this.deps.meta.setSessionWorkspaceId(id, workspaceId);
    this.cache.set(id, workspaceId);
    await this.deps.rows.setWorkspaceId(id, workspaceId).catch(() => {});
  }

  // Moves a conversation to another workspace: its later commands, writes and output happen
  // there at once, in this window too, though files it already produced stay where they are.
  async moveSessionWorkspace(id: string, workspaceId: string): Promise<void> {
    await this.deps.rows.setWorkspaceId(id, workspaceId);
    this.deps.meta.setSessionWorkspaceId(id, workspaceId);
    this.cache.set(id, workspaceId);
  }

  async backfillWorkspaceOwnership(): Promise<void> {
    if (this.deps.localRuntime && !this.deps.localRuntime()) return;
    const current = await this.deps.workspaces.current();
    if (!current) return;
    const { importedIds } = await this.deps.rows.backfillWorkspaceId(current.id);
    this.deps.meta.backfillSessionWorkspaces(current.id, importedIds);
  }
}

function rootError(ws: Workspace, requested: string | undefined, lead: string): Error {
  const asked = requested === undefined ? "" : ` (root: "${requested}")`;
  return new Error(`${lead}${asked}. The workspace "${ws.name}" has these directories:\n${rootListing(ws)}`);
}

// The root an operation works in; `purpose` names the operation in the error texts.
export function pickProjectRoot(ws: Workspace, requested: string | undefined, purpose: string): string {
  const wanted = requested?.trim() ? requested.trim() : undefined;
  if (!isMultiRoot(ws)) {
    const only = ws.roots[0]!.path;
    if (wanted && normalizePathKey(wanted) !== normalizePathKey(only)) {
      throw rootError(ws, wanted, `The root argument must be the workspace's directory for ${purpose}`);
    }
    return only;
  }
  if (!wanted) {
    throw rootError(ws, undefined, `Say which directory ${purpose} belongs to: pass root as one of the absolute paths below`);
  }
  const match = ws.roots.find((r) => normalizePathKey(r.path) === normalizePathKey(wanted));
  if (!match) throw rootError(ws, wanted, `The root argument is not a directory of this workspace for ${purpose}`);
  return match.path;
}

export const requireProjectRoot = pickProjectRoot;
