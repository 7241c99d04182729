// Workspace operations the screens start: picking folders (the system picker here, or the
// remote folder picker when this window controls another computer), creating a workspace,
// adding or replacing a folder, and the default workspace (opened, or created on launch).
// The workspace store is reached through the small interface below.
import { t } from "../i18n";
import { isLocalCall } from "../platform/native_call";
import { pickWorkspaceDir, pickWorkspaceDirs } from "../platform/native";
import { createStore, type Store } from "../stores/store";

export interface WorkspaceLike {
  id: string;
  name: string;
  roots: Array<{ path: string }>;
  archivedAt?: number | null;
}

export interface WorkspaceStoreLike {
  load(): Promise<{ workspaces: WorkspaceLike[]; currentId: string }>;
  createWorkspace(paths: string[], name?: string): Promise<WorkspaceLike>;
  addWorkspaceRoot(id: string, path: string): Promise<unknown>;
  replaceFirstRoot(id: string, path: string): Promise<unknown>;
  setCurrentWorkspace(id: string): Promise<unknown>;
}

// ---- folder requests for the remote picker ----

export interface FolderRequestTexts {
  title: string;
  confirmLabel: string;
  hint: string;
}

export interface FolderRequest extends FolderRequestTexts {
  seq: number;
}

// One request at a time; a newer request answers the older one with nothing.
export function createFolderRequests() {
  const store: Store<{ current: FolderRequest | null }> = createStore<{ current: FolderRequest | null }>({ current: null });
  let resolveCurrent: ((path: string | null) => void) | null = null;
  let seq = 0;

  function answer(path: string | null): void {
    const resolve = resolveCurrent;
    resolveCurrent = null;
    store.set({ current: null });
    resolve?.(path);
  }

  function request(texts: FolderRequestTexts): Promise<string | null> {
    answer(null);
    return new Promise((resolve) => {
      resolveCurrent = resolve;
      store.set({ current: { ...texts, seq: ++seq } });
    });
  }

  return { store, request, answer };
}

export const folderRequests = createFolderRequests();

export type PickerPurpose = "create" | "add" | "replace";

export function pickerTexts(purpose: PickerPurpose, workspaceName = ""): FolderRequestTexts {
  const values = { name: workspaceName };
  return {
    title: t(`workspaces:picker.${purpose}.title`, values),
    confirmLabel: t(`workspaces:picker.${purpose}.confirm`, values),
    hint: t(`workspaces:picker.${purpose}.hint`, values),
  };
}

export interface FolderPicker {
  remote: boolean;
  pickOne(): Promise<string | null>;
  pickMany(): Promise<string[]>;
  requestRemote(texts: FolderRequestTexts): Promise<string | null>;
}

const defaultPicker = (): FolderPicker => ({
  remote: !isLocalCall(),
  pickOne: pickWorkspaceDir,
  pickMany: pickWorkspaceDirs,
  requestRemote: folderRequests.request,
});

// The system picker shows its own texts; only the remote picker shows ours.
export async function pickFolders(purpose: PickerPurpose, multiple: boolean, workspaceName = "", picker = defaultPicker()): Promise<string[]> {
  if (picker.remote) {
    const path = await picker.requestRemote(pickerTexts(purpose, workspaceName));
    return path ? [path] : [];
  }
  if (multiple) return picker.pickMany();
  const path = await picker.pickOne();
  return path ? [path] : [];
}

export async function createWorkspaceFromPicker(store: WorkspaceStoreLike, picker?: FolderPicker): Promise<WorkspaceLike | null> {
  const paths = await pickFolders("create", true, "", picker);
  return paths.length ? store.createWorkspace(paths) : null;
}

export async function addFolderToWorkspace(store: WorkspaceStoreLike, workspace: WorkspaceLike, picker?: FolderPicker): Promise<string | null> {
  const [path] = await pickFolders("add", false, workspace.name, picker);
  if (!path) return null;
  await store.addWorkspaceRoot(workspace.id, path);
  return path;
}

export async function replaceWorkspaceFolder(store: WorkspaceStoreLike, workspace: WorkspaceLike, picker?: FolderPicker): Promise<string | null> {
  const [path] = await pickFolders("replace", false, workspace.name, picker);
  if (!path) return null;
  await store.replaceFirstRoot(workspace.id, path);
  return path;
}

// ---- the default workspace ----

// Same comparison key as the workspace store's: "/" separators, no trailing slash (except a
// bare root or drive), lower case.
export function pathKey(path: string): string {
  let p = path.trim().replace(/\\/g, "/");
  while (p.length > 1 && p.endsWith("/") && !/^[A-Za-z]:\/$/.test(p)) p = p.slice(0, -1);
  return p.toLowerCase();
}

// The store names a workspace created without a name after its folder.
export function createDefaultWorkspace(store: WorkspaceStoreLike, defaultPath: string): Promise<WorkspaceLike> {
  return store.createWorkspace([defaultPath]);
}

export async function openDefaultWorkspace(store: WorkspaceStoreLike, defaultPath: string): Promise<WorkspaceLike> {
  const { workspaces, currentId } = await store.load();
  const key = pathKey(defaultPath);
  const existing = workspaces.find((w) => !w.archivedAt && w.roots.length > 0 && pathKey(w.roots[0].path) === key);
  if (!existing) return createDefaultWorkspace(store, defaultPath);
  if (existing.id !== currentId) await store.setCurrentWorkspace(existing.id);
  return existing;
}

export interface LaunchContext {
  // Desktop or mobile device (not a plain browser), running its own agents (not remote mode).
  device: boolean;
  local: boolean;
  defaultPath: () => Promise<string>;
}

// Start-up duty: a device without any workspace gets the default one. Never throws.
export async function ensureDefaultWorkspaceOnLaunch(store: WorkspaceStoreLike, ctx: LaunchContext): Promise<WorkspaceLike | null> {
  if (!ctx.device || !ctx.local) return null;
  try {
    const { workspaces } = await store.load();
    if (workspaces.length) return null;
    return await createDefaultWorkspace(store, await ctx.defaultPath());
  } catch (err) {
    console.warn("default workspace not ready", err);
    return null;
  }
}
