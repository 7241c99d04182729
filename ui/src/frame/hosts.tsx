// The always-mounted hosts of the root component, in mounting order, each with the name of
// its own error boundary. Hosts of features that are not built yet are empty components
// holding their place; a host renders nothing while idle.
import type { ComponentType } from "react";
import { CrashRecoveryHost } from "../crash/crash_recovery_host";
import { ActionApprovalRoot, QuestionRoot, ShellApprovalRoot } from "../shell/hosts/approval_hosts";
import { McpWarmupHost } from "../shell/hosts/mcp_warmup_host";
import { ModelSyncHost } from "../shell/hosts/model_sync_host";
import { OnboardingHost } from "../shell/hosts/onboarding_host";
import { ImportPromptHost } from "../shell/hosts/import_prompt_host";
import { NotificationHost } from "../shell/hosts/notification_host";
import { ShareFeedbackHost } from "../shell/hosts/share_feedback_host";
import { TrayHost } from "../shell/tray/tray_host";
import { WorkspaceOnboardingHost } from "../shell/hosts/workspace_onboarding_host";
import { createStore, useStore } from "../stores/store";
import { ContextMenuHost } from "./context_menu";
import { TitleBar } from "./titlebar";
import { Toaster } from "./toaster";

const Empty: ComponentType = () => null;

// Whether the crash scene page replaces the page outlet (set by the crash-scene feature).
export const crashScene = createStore<{ active: boolean; Page: ComponentType | null }>({ active: false, Page: null });

function CrashScene() {
  const Page = useStore(crashScene, (s) => s.Page);
  return Page ? <Page /> : null;
}

export const TITLEBAR_HOST = { name: "titlebar", Host: TitleBar as ComponentType } as const;
export const CRASH_SCENE_HOST = { name: "crash-scene", Host: CrashScene } as const;

// Mounted after the title bar and the page (or crash scene), in this order.
export const HOSTS: ReadonlyArray<{ name: string; Host: ComponentType }> = [
  { name: "context-menu", Host: () => <ContextMenuHost /> },
  { name: "notifications", Host: NotificationHost },
  { name: "shell-approval", Host: ShellApprovalRoot },
  { name: "action-approval", Host: ActionApprovalRoot },
  { name: "extension-setup", Host: Empty },
  { name: "local-network-setup", Host: Empty },
  { name: "ask-question", Host: QuestionRoot },
  { name: "scheduler", Host: Empty },
  { name: "boards", Host: Empty },
  { name: "update-check", Host: Empty },
  { name: "crash-recovery", Host: CrashRecoveryHost },
  { name: "tray", Host: TrayHost },
  { name: "model-sync", Host: ModelSyncHost },
  { name: "remote-selection", Host: Empty },
  { name: "mcp-warmup", Host: McpWarmupHost },
  { name: "theme-onboarding", Host: OnboardingHost },
  { name: "workspace-onboarding", Host: WorkspaceOnboardingHost },
  { name: "folder-picker", Host: Empty },
  { name: "migration", Host: () => <ImportPromptHost /> },
  { name: "share-dialog", Host: Empty },
  { name: "share-feedback", Host: ShareFeedbackHost },
  { name: "toaster", Host: Toaster },
];

// Every boundary name in mounting order, the page outlet in the crash scene's place.
export const HOST_ORDER = [TITLEBAR_HOST.name, CRASH_SCENE_HOST.name, ...HOSTS.map((h) => h.name)];

