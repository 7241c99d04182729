// Workspace onboarding: when a conversation needs a workspace and none exists, one request at a
// time asks the user to pick a folder or use the default one, and answers the workspace made
// (or false: dismissed, a newer request, remote mode). Where no folder can be picked the
// default workspace is made without asking.
import { createStore } from "../../stores/store";

export interface MadeWorkspace {
  id: string;
  name: string;
  roots: Array<{ path: string }>;
}

export interface OnboardingDeps {
  createWorkspace(paths: string[]): Promise<MadeWorkspace>;
  // The default folder, created when missing.
  defaultPath(): Promise<string>;
  // A folder the user picked, or null when the picker was cancelled.
  pickFolder(): Promise<string | null>;
  canPickFolder(): boolean;
  remote(): boolean;
  // Told once a workspace is ready, with its name and folder.
  ready(ws: MadeWorkspace): void;
}

export type OnboardingChoice = "pick" | "default";

interface Pending {
  resolve(answer: MadeWorkspace | false): void;
}

export function createWorkspaceOnboarding(deps: OnboardingDeps) {
  const state = createStore<{ open: boolean; busy: boolean; error: string | null }>({ open: false, busy: false, error: null });
  let pending: Pending | null = null;

  function settle(answer: MadeWorkspace | false): void {
    const p = pending;
    pending = null;
    state.set({ open: false, busy: false, error: null });
    p?.resolve(answer);
  }

  async function make(path: string): Promise<MadeWorkspace> {
    const ws = await deps.createWorkspace([path]);
    deps.ready(ws);
    return ws;
  }

  return {
    state,
    request(): Promise<MadeWorkspace | false> {
      if (deps.remote()) return Promise.resolve(false);
      if (!deps.canPickFolder()) return deps.defaultPath().then(make).catch(() => false as const);
      if (pending) settle(false);
      return new Promise((resolve) => {
        pending = { resolve };
        state.set({ open: true, busy: false, error: null });
      });
    },
    async choose(choice: OnboardingChoice): Promise<void> {
      if (!pending || state.get().busy) return;
      state.set({ busy: true, error: null });
      try {
        const path = choice === "pick" ? await deps.pickFolder() : await deps.defaultPath();
        if (!path) return state.set({ busy: false });
        settle(await make(path));
      } catch (err) {
        state.set({ busy: false, error: err instanceof Error ? err.message : String(err) });
      }
    },
    dismiss(): void {
      if (pending) settle(false);
    },
  };
}

export type WorkspaceOnboarding = ReturnType<typeof createWorkspaceOnboarding>;
