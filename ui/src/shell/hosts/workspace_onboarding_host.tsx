// The workspace onboarding dialog and the application's one onboarding flow over the workspace
// store and the native folder commands.
import * as Dialog from "@radix-ui/react-dialog";
import { FolderOpen, FolderPlus } from "lucide-react";
import { workspaceStore } from "../../agent/workspaces/shared";
import { t } from "../../i18n";
import { platform } from "../../platform/adapter";
import { defaultWorkspacePath, pickWorkspaceDir } from "../../platform/native";
import { useStore } from "../../stores/store";
import { toaster } from "../../util/toasts";
import { createWorkspaceOnboarding, type WorkspaceOnboarding } from "./workspace_onboarding";

let shared: WorkspaceOnboarding | null = null;

// Asked by whatever needs a workspace when none exists (`request()`).
export function workspaceOnboarding(): WorkspaceOnboarding {
  if (!shared) {
    shared = createWorkspaceOnboarding({
      createWorkspace: (paths) => workspaceStore().createWorkspace(paths),
      defaultPath: defaultWorkspacePath,
      pickFolder: pickWorkspaceDir,
      canPickFolder: () => platform().kind === "native",
      // Remote control of another computer is not built yet: this device is always the one asked.
      remote: () => false,
      ready: (ws) => toaster.push("ok", t("shell:onboarding.ready", { name: ws.name }), {
        description: t("shell:onboarding.readyBody", { path: ws.roots[0]?.path ?? "" }),
      }),
    });
  }
  return shared;
}

const choice = "flex w-full items-center gap-3 rounded-lg border border-zinc-300 bg-transparent px-3 py-2.5 text-left text-[13px] text-inherit hover:bg-zinc-500/10 disabled:opacity-60 dark:border-zinc-600";

export function WorkspaceOnboardingView({ flow }: { flow: WorkspaceOnboarding }) {
  const { open, busy, error } = useStore(flow.state, (s) => s);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && flow.dismiss()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/35" />
        <Dialog.Content data-dialog="workspace-onboarding"
          className="fixed top-1/2 left-1/2 z-50 w-[min(440px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-5 text-zinc-900 shadow-2xl dark:bg-zinc-900 dark:text-zinc-100">
          <Dialog.Title className="m-0 mb-2 text-base font-semibold">{t("shell:onboarding.title")}</Dialog.Title>
          <Dialog.Description className="m-0 mb-4 text-[13px] text-zinc-600 dark:text-zinc-400">{t("shell:onboarding.body")}</Dialog.Description>
          <div className="flex flex-col gap-2">
            <button type="button" className={choice} disabled={busy} data-choice="pick" onClick={() => void flow.choose("pick")}>
              <FolderOpen size={16} aria-hidden />{t("shell:onboarding.pick")}
            </button>
            <button type="button" className={choice} disabled={busy} data-choice="default" onClick={() => void flow.choose("default")}>
              <FolderPlus size={16} aria-hidden />{t("shell:onboarding.useDefault")}
            </button>
          </div>
          {error && <p className="m-0 mt-3 text-[12px] text-red-600" role="alert">{error}</p>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function WorkspaceOnboardingHost() {
  return <WorkspaceOnboardingView flow={workspaceOnboarding()} />;
}
