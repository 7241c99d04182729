// The workspaces document ("workspaces-v2.json") and its operations: creating workspaces from
// validated folders, editing their roots, order, archive marks and security, and the current
// workspace. Writes are serialised; each saves the whole document and then tells listeners.
// In remote mode every operation goes to the paired computer and local writes are refused.
import type { KvDocumentHandle } from "../../platform/types";
import { randomId } from "../repo/random_id";
import { WorkspaceError } from "./errors";
import { collapseDotDot, defaultWorkspaceName, normalizePathKey, pathsNested, sameRootSet } from "./paths";
import {
  defaultSecurity,
  type ApprovalMode,
  type ReadScope,
  type SandboxMode,
  type Workspace,
  type WorkspaceRoot,
  type WorkspaceSecurity,
  type WorkspacesDocument,
} from "./types";

export const WORKSPACES_FILE = "workspaces-v2.json";
export const OLD_WORKSPACES_FILE = "workspaces.json";
export const WORKSPACES_KEY = "doc";

export interface WorkspaceSummary {
  id: string;
  name: string;
  path: string;
  roots: string[];
}

// Hook events the store raises; they do nothing until the hooks engine is connected.
export interface WorkspaceHooks {
  configChange(message: string, workspaceRoot: string): void;
  workspaceSwitched(from: WorkspaceSummary | null, to: WorkspaceSummary | null): void;
}

export const noWorkspaceHooks: WorkspaceHooks = { configChange: () => {}, workspaceSwitched: () => {} };

// The paired computer's store, when this interface controls another computer.
export interface RemoteWorkspaces {
  load(): Promise<unknown>;
  call(operation: string, args: unknown[]): Promise<unknown>;
}

export interface WorkspaceStoreDeps {
  openDocument(file: string): Promise<KvDocumentHandle>;
  // The reason a folder is missing or unreadable, or null when it is a folder.
  checkDirectory(path: string): Promise<string | null>;
  hooks?: WorkspaceHooks;
  now?: () => number;
  warn?: (text: string) => void;
}

const APPROVAL_ALIASES: Record<string, ApprovalMode> = {
  ask: "ask",
  auto: "auto",
  full: "full",
  strict: "ask",
  sandbox: "ask",
  trusted: "auto",
};
const SANDBOX_MODES: readonly SandboxMode[] = ["readOnly", "workspace", "full"];
const READ_SCOPES: readonly ReadScope[] = ["all", "workspaceAndSystem"];

const stringList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function normalizeSecurity(raw: unknown): WorkspaceSecurity {
  const base = defaultSecurity();
  if (!raw || typeof raw !== "object") return base;
  const r = raw as { approvalMode?: unknown; sandbox?: Record<string, unknown> };
  const sandbox = r.sandbox && typeof r.sandbox === "object" ? r.sandbox : {};
  return {
    approvalMode: APPROVAL_ALIASES[String(r.approvalMode)] ?? "ask",
    sandbox: {
      mode: SANDBOX_MODES.includes(sandbox.mode as SandboxMode) ? (sandbox.mode as SandboxMode) : "workspace",
      readScope: READ_SCOPES.includes(sandbox.readScope as ReadScope) ? (sandbox.readScope as ReadScope) : "all",
      extraWritable: stringList(sandbox.extraWritable),
      extraDeny: stringList(sandbox.extraDeny),
    },
  };
}

export function emptyDocument(): WorkspacesDocument {
  return { schemaVersion: 2, workspaces: [], currentId: "", defaults: defaultSecurity() };
}

type RawWorkspace = Record<string, unknown>;

// The old shape: every workspace has one text `path` and no `roots` list.
function isOldShape(list: RawWorkspace[]): boolean {
  return list.length > 0 && list.every((w) => typeof w.path === "string" && !Array.isArray(w.roots));
}

function convertOld(w: RawWorkspace): RawWorkspace {
  const { path, ...rest } = w;
  return { ...rest, roots: [{ path, addedAt: Number(w.createdAt ?? 0) }] };
}

function normalizeRoots(raw: unknown): WorkspaceRoot[] {
  const seen = new Set<string>();
  const roots: WorkspaceRoot[] = [];
  for (const r of Array.isArray(raw) ? raw : []) {
    const root = r as { path?: unknown; name?: unknown; addedAt?: unknown };
    if (typeof root?.path !== "string") continue;
    const key = normalizePathKey(root.path);
    if (seen.has(key)) continue;
    seen.add(key);
    const out: WorkspaceRoot = { path: root.path, addedAt: Number(root.addedAt ?? 0) };
    if (typeof root.name === "string" && root.name) out.name = root.name;
    roots.push(out);
  }
  return roots;
}

export function normalizeDocument(raw: unknown, warn: (text: string) => void = console.warn): WorkspacesDocument {
  if (!raw || typeof raw !== "object") return emptyDocument();
  const d = raw as { workspaces?: unknown; currentId?: unknown; defaults?: unknown };
  let list = (Array.isArray(d.workspaces) ? d.workspaces : []).filter(
    (w): w is RawWorkspace => Boolean(w) && typeof w === "object",
  );
  if (isOldShape(list)) list = list.map(convertOld);
  const workspaces: Workspace[] = [];
  list.forEach((w, position) => {
    const roots = normalizeRoots(w.roots);
    if (roots.length === 0) {
      warn(`[workspaces] workspace ${String(w.id)} has no directories; ignored`);
      return;
    }
    const ws: Workspace = {
      id: String(w.id),
      name: typeof w.name === "string" && w.name ? w.name : defaultWorkspaceName(roots),
      roots,
      createdAt: Number(w.createdAt ?? 0),
      sortIndex: typeof w.sortIndex === "number" ? w.sortIndex : position,
    };
    if (w.security) ws.security = normalizeSecurity(w.security);
    if (typeof w.pinnedAt === "number") ws.pinnedAt = w.pinnedAt;
    if (typeof w.archivedAt === "number") ws.archivedAt = w.archivedAt;
    workspaces.push(ws);
  });
  const doc: WorkspacesDocument = {
    schemaVersion: 2,
    workspaces,
    currentId: typeof d.currentId === "string" ? d.currentId : "",
    defaults: normalizeSecurity(d.defaults),
  };
  doc.currentId = validCurrentId(doc, doc.currentId);
  return doc;
}

function validCurrentId(doc: WorkspacesDocument, wanted: string): string {
  const current = doc.workspaces.find((w) => w.id === wanted && w.archivedAt === undefined);
  if (current) return current.id;
  return orderedWorkspaces(doc).find((w) => w.archivedAt === undefined)?.id ?? "";
}

// Pinned first (latest pin first), then by sortIndex, then by creation.
export function orderedWorkspaces(doc: WorkspacesDocument): Workspace[] {
  return [...doc.workspaces].sort((a, b) => {
    const pa = a.pinnedAt !== undefined;
    const pb = b.pinnedAt !== undefined;
    if (pa !== pb) return pa ? -1 : 1;
    if (pa && pb && a.pinnedAt !== b.pinnedAt) return b.pinnedAt! - a.pinnedAt!;
    if (a.sortIndex !== b.sortIndex) return a.sortIndex - b.sortIndex;
    return a.createdAt - b.createdAt;
  });
}

export function effectiveSecurity(doc: WorkspacesDocument, ws: Workspace): WorkspaceSecurity {
  return ws.security ?? doc.defaults;
}

export function workspaceSummary(ws: Workspace | undefined): WorkspaceSummary | null {
  if (!ws) return null;
  return { id: ws.id, name: ws.name, path: ws.roots[0]?.path ?? "", roots: ws.roots.map((r) => r.path) };
}

const copy = <T>(v: T): T => structuredClone(v);

export class WorkspaceStore {
  private cache: WorkspacesDocument | null = null;
  private loading: Promise<WorkspacesDocument> | null = null;
  private generation = 0;
  private remote: RemoteWorkspaces | null = null;
  private writes: Promise<unknown> = Promise.resolve();
  private listeners = new Set<(doc: WorkspacesDocument) => void>();
  private hooks: WorkspaceHooks;
  private readonly now: () => number;
  private readonly warn: (text: string) => void;

  // The hooks engine connects once it runs; until then the events do nothing.
  connectHooks(hooks: WorkspaceHooks): void {
    this.hooks = hooks;
  }

  constructor(private deps: WorkspaceStoreDeps) {
    this.hooks = deps.hooks ?? noWorkspaceHooks;
    this.now = deps.now ?? Date.now;
    this.warn = deps.warn ?? ((t) => console.warn(t));
  }

  subscribe(listener: (doc: WorkspacesDocument) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Installing or removing the paired computer's store starts every read afresh.
  setRemote(remote: RemoteWorkspaces | null): void {
    this.remote = remote;
    this.cache = null;
    this.loading = null;
    this.generation++;
  }

  async load(): Promise<WorkspacesDocument> {
    if (this.cache) return copy(this.cache);
    if (!this.loading) {
      const generation = this.generation;
      this.loading = this.read().then((doc) => {
        if (generation === this.generation) this.cache = doc;
        return doc;
      });
    }
    const doc = await this.loading;
    return copy(doc);
  }

  async reload(): Promise<WorkspacesDocument> {
    this.cache = null;
    this.loading = null;
    const doc = await this.load();
    this.tell(doc);
    return doc;
  }

  async find(id: string): Promise<Workspace | undefined> {
    return (await this.load()).workspaces.find((w) => w.id === id);
  }

  async current(): Promise<Workspace | undefined> {
    const doc = await this.load();
    return doc.workspaces.find((w) => w.id === doc.currentId);
  }

  async effectiveSecurityOf(id: string): Promise<WorkspaceSecurity> {
    const doc = await this.load();
    const ws = doc.workspaces.find((w) => w.id === id);
    return ws ? effectiveSecurity(doc, ws) : doc.defaults;
  }

  private async read(): Promise<WorkspacesDocument> {
    try {
      if (this.remote) return normalizeDocument(await this.remote.load(), this.warn);
      const file = await this.deps.openDocument(WORKSPACES_FILE);
      const current = await file.get(WORKSPACES_KEY);
      if (current !== undefined && current !== null) return normalizeDocument(current, this.warn);
      const old = await (await this.deps.openDocument(OLD_WORKSPACES_FILE)).get(WORKSPACES_KEY);
      const converted = normalizeDocument(old, this.warn);
      if (converted.workspaces.length > 0) await this.save(file, converted);
      return converted;
    } catch {
      return emptyDocument();
    }
  }

  private async save(file: KvDocumentHandle, doc: WorkspacesDocument): Promise<void> {
    await file.set(WORKSPACES_KEY, doc);
    await file.save();
  }

  private tell(doc: WorkspacesDocument): void {
    for (const l of [...this.listeners]) l(copy(doc));
  }

  // One local change: read, change a copy, save, then replace the cache. A failed save leaves
  // the cache and the file as they were.
  private mutate<T>(change: (doc: WorkspacesDocument) => Promise<T> | T): Promise<T> {
    const next = this.writes.then(async () => {
      if (this.remote) throw new WorkspaceError("remoteWriteForbidden");
      const doc = await this.load();
      const result = await change(doc);
      doc.currentId = validCurrentId(doc, doc.currentId);
      await this.save(await this.deps.openDocument(WORKSPACES_FILE), doc);
      this.cache = doc;
      this.tell(doc);
      return result;
    });
    this.writes = next.catch(() => {});
    return next;
  }

  // In remote mode the paired computer runs the operation and the document is read again.
  private async forward<T>(operation: string, args: unknown[]): Promise<T | undefined> {
    if (!this.remote) return undefined;
    const result = (await this.remote.call(operation, args)) as T;
    await this.reload();
    return result;
  }

  private static need(doc: WorkspacesDocument, id: string): Workspace {
    const ws = doc.workspaces.find((w) => w.id === id);
    if (!ws) throw new Error("Workspace not found: " + id);
    return ws;
  }

  // Trimmed, ".." collapsed, empty dropped; no duplicates, no nesting (also against `others`),
  // and each folder present on this computer.
  async validateRoots(paths: string[], others: string[] = []): Promise<string[]> {
    const cleaned = paths.map((p) => collapseDotDot(p.trim())).filter((p) => p.length > 0);
    if (cleaned.length === 0) throw new WorkspaceError("needOneRoot");
    const all = [...others, ...cleaned];
    for (let i = 0; i < all.length; i++) {
      for (let j = Math.max(i + 1, others.length); j < all.length; j++) {
        const a = all[i]!;
        const b = all[j]!;
        if (normalizePathKey(a) === normalizePathKey(b)) throw new WorkspaceError("duplicateRoot", { path: b });
        if (pathsNested(a, b)) throw new WorkspaceError("nestedRoots", { a, b });
      }
    }
    for (const path of cleaned) {
      if (path.startsWith("web")) continue;
      const reason = await this.deps.checkDirectory(path);
      if (reason !== null) throw new WorkspaceError("rootMissing", { path, reason });
    }
    return cleaned;
  }

  async createWorkspace(paths: string[], name?: string): Promise<Workspace> {
    const remote = await this.forward<Workspace>("createWorkspace", [paths, name]);
    if (remote) return remote;
    const roots = await this.validateRoots(paths);
    return this.mutate((doc) => {
      const same = doc.workspaces.find((w) => sameRootSet(w.roots.map((r) => r.path), roots));
      if (same) {
        if (same.archivedAt === undefined) doc.currentId = same.id;
        return copy(same);
      }
      const now = this.now();
      const stamped = roots.map((path) => ({ path, addedAt: now }));
      const ws: Workspace = {
        id: randomId(),
        name: name?.trim() ? name.trim() : defaultWorkspaceName(stamped),
        roots: stamped,
        createdAt: now,
        sortIndex: doc.workspaces.reduce((m, w) => Math.max(m, w.sortIndex), -1) + 1,
      };
      doc.workspaces.push(ws);
      doc.currentId = ws.id;
      return copy(ws);
    });
  }

  async addWorkspaceRoot(id: string, path: string, options: { name?: string } = {}): Promise<void> {
    if (this.remote) return void (await this.forward("addWorkspaceRoot", [id, path, options]));
    const ws = WorkspaceStore.need(await this.load(), id);
    const [root] = await this.validateRoots([path], ws.roots.map((r) => r.path));
    await this.mutate((doc) => {
      const target = WorkspaceStore.need(doc, id);
      const added: WorkspaceRoot = { path: root!, addedAt: this.now() };
      if (options.name?.trim()) added.name = options.name.trim();
      target.roots.push(added);
    });
  }

  async removeWorkspaceRoot(id: string, path: string): Promise<void> {
    if (this.remote) return void (await this.forward("removeWorkspaceRoot", [id, path]));
    await this.mutate((doc) => {
      const ws = WorkspaceStore.need(doc, id);
      const key = normalizePathKey(path);
      if (!ws.roots.some((r) => normalizePathKey(r.path) === key)) return;
      if (ws.roots.length <= 1) throw new WorkspaceError("keepOneRoot");
      ws.roots = ws.roots.filter((r) => normalizePathKey(r.path) !== key);
    });
  }

  async moveWorkspaceRoot(id: string, path: string, direction: -1 | 1): Promise<void> {
    if (this.remote) {
      const ws = WorkspaceStore.need(await this.load(), id);
      const index = ws.roots.findIndex((r) => normalizePathKey(r.path) === normalizePathKey(path));
      // Making a root primary changes where this computer's agent works: local only.
      if (index + direction === 0) throw new WorkspaceError("remoteWriteForbidden");
      return void (await this.forward("moveWorkspaceRoot", [id, path, direction]));
    }
    await this.mutate((doc) => {
      const ws = WorkspaceStore.need(doc, id);
      const index = ws.roots.findIndex((r) => normalizePathKey(r.path) === normalizePathKey(path));
      if (index < 0) throw new WorkspaceError("notARoot", { path });
      const to = index + direction;
      if (to < 0 || to >= ws.roots.length) return;
      const [moved] = ws.roots.splice(index, 1);
      ws.roots.splice(to, 0, moved!);
    });
  }

  async renameWorkspaceRoot(id: string, path: string, name: string): Promise<void> {
    if (this.remote) return void (await this.forward("renameWorkspaceRoot", [id, path, name]));
    await this.mutate((doc) => {
      const ws = WorkspaceStore.need(doc, id);
      const root = ws.roots.find((r) => normalizePathKey(r.path) === normalizePathKey(path));
      if (!root) throw new WorkspaceError("notARoot", { path });
      if (name.trim()) root.name = name.trim();
      else delete root.name;
    });
  }

  async replaceFirstRoot(id: string, path: string): Promise<void> {
    if (this.remote) return void (await this.forward("replaceFirstRoot", [id, path]));
    const ws = WorkspaceStore.need(await this.load(), id);
    const others = ws.roots.slice(1).map((r) => r.path);
    const [root] = await this.validateRoots([path], others);
    if (normalizePathKey(root!) === normalizePathKey(ws.roots[0]!.path)) return;
    await this.mutate((doc) => {
      const target = WorkspaceStore.need(doc, id);
      target.roots[0] = { path: root!, addedAt: this.now() };
      // A new primary folder starts from the defaults again.
      delete target.security;
    });
  }

  async setWorkspacePinned(id: string, on: boolean): Promise<void> {
    if (this.remote) return void (await this.forward("setWorkspacePinned", [id, on]));
    await this.mutate((doc) => {
      const ws = WorkspaceStore.need(doc, id);
      if (on) ws.pinnedAt = this.now();
      else delete ws.pinnedAt;
    });
  }

  async setWorkspaceArchived(id: string, on: boolean, options: { nextCurrentId?: string } = {}): Promise<void> {
    if (this.remote) return void (await this.forward("setWorkspaceArchived", [id, on, options]));
    await this.mutate((doc) => {
      const ws = WorkspaceStore.need(doc, id);
      if (!on) {
        delete ws.archivedAt;
        return;
      }
      const active = doc.workspaces.filter((w) => w.archivedAt === undefined && w.id !== id);
      if (active.length === 0) throw new WorkspaceError("keepOneActive");
      ws.archivedAt = this.now();
      if (doc.currentId === id) {
        const next = active.find((w) => w.id === options.nextCurrentId);
        doc.currentId = next ? next.id : (orderedWorkspaces(doc).find((w) => w.archivedAt === undefined)?.id ?? "");
      }
    });
  }

  // One place in the shown order, never across the border between pinned and unpinned.
  async moveWorkspace(id: string, direction: -1 | 1): Promise<void> {
    if (this.remote) return void (await this.forward("moveWorkspace", [id, direction]));
    await this.mutate((doc) => {
      const order = orderedWorkspaces(doc);
      const index = order.findIndex((w) => w.id === id);
      const other = order[index + direction];
      const self = order[index];
      if (!self || !other) return;
      if ((self.pinnedAt !== undefined) !== (other.pinnedAt !== undefined)) return;
      order[index] = other;
      order[index + direction] = self;
      if (self.pinnedAt !== undefined) [self.pinnedAt, other.pinnedAt] = [other.pinnedAt, self.pinnedAt];
      order.forEach((w, i) => {
        w.sortIndex = i;
      });
    });
  }

  async updateWorkspace(
    id: string,
    change: { name?: string; security?: WorkspaceSecurity | null; path?: string },
  ): Promise<void> {
    if (this.remote) return void (await this.forward("updateWorkspace", [id, change]));
    if (change.path !== undefined) await this.replaceFirstRoot(id, change.path);
    let securityChanged: Workspace | null = null;
    await this.mutate((doc) => {
      const ws = WorkspaceStore.need(doc, id);
      if (change.name !== undefined && change.name.trim()) ws.name = change.name.trim();
      if (change.security === null) {
        if (ws.security) securityChanged = ws;
        delete ws.security;
      } else if (change.security !== undefined) {
        ws.security = normalizeSecurity(change.security);
        securityChanged = ws;
      }
    });
    const changed = securityChanged as Workspace | null;
    if (changed) {
      this.hooks.configChange(`Security settings of workspace "${changed.name}" changed`, changed.roots[0]?.path ?? "");
    }
  }

  async setWorkspaceDefaults(security: WorkspaceSecurity): Promise<void> {
    if (this.remote) return void (await this.forward("setWorkspaceDefaults", [security]));
    const doc = await this.mutate((d) => {
      d.defaults = normalizeSecurity(security);
      return d;
    });
    const root = doc.workspaces.find((w) => w.id === doc.currentId)?.roots[0]?.path ?? "";
    this.hooks.configChange(
      "Global default security settings changed (every workspace without its own settings follows)",
      root,
    );
  }

  async pinWorkspaceSecurity(
    id: string,
    partial: Partial<Omit<WorkspaceSecurity, "sandbox">> & { sandbox?: Partial<WorkspaceSecurity["sandbox"]> },
  ): Promise<void> {
    if (this.remote) return void (await this.forward("pinWorkspaceSecurity", [id, partial]));
    const ws = await this.mutate((doc) => {
      const target = WorkspaceStore.need(doc, id);
      const base = effectiveSecurity(doc, target);
      target.security = normalizeSecurity({
        ...base,
        ...partial,
        sandbox: { ...base.sandbox, ...(partial.sandbox ?? {}) },
      });
      return copy(target);
    });
    this.hooks.configChange(`Approval mode of workspace "${ws.name}" was pinned as custom`, ws.roots[0]?.path ?? "");
  }

  async removeWorkspace(id: string): Promise<void> {
    if (this.remote) return void (await this.forward("removeWorkspace", [id]));
    await this.mutate((doc) => {
      const wasCurrent = doc.currentId === id;
      doc.workspaces = doc.workspaces.filter((w) => w.id !== id);
      if (wasCurrent) doc.currentId = orderedWorkspaces(doc)[0]?.id ?? "";
    });
  }

  async setCurrentWorkspace(id: string): Promise<void> {
    if (this.remote) return void (await this.forward("setCurrentWorkspace", [id]));
    const before = await this.load();
    const target = before.workspaces.find((w) => w.id === id);
    if (!target || target.archivedAt !== undefined || before.currentId === id) return;
    const from = workspaceSummary(before.workspaces.find((w) => w.id === before.currentId));
    await this.mutate((doc) => {
      doc.currentId = id;
    });
    this.hooks.workspaceSwitched(from, workspaceSummary(target));
  }
}

// The desktop's folder check: listing at most one entry of the folder; the command's error
// text ("not a directory: <path>" and the like) is the reason shown.
export function nativeDirectoryCheck(
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>,
): (path: string) => Promise<string | null> {
  return async (path) => {
    try {
      await invoke("workspace_list_dir", { path, maxEntries: 1 });
      return null;
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  };
}
