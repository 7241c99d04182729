// The always-mounted hosts of the root component, in mounting order, each with the name of
// its own error boundary. Hosts of features that are not built yet are empty components
// holding their place; a host renders nothing while idle. The hosts that act only for a
// signed-in account (approvals, questions, model sync, MCP warm-up, the first-run prompts)
// come with the signed-in screens: until those are loaded, their place renders nothing.
import { lazy, Suspense, type ComponentType } from "react";
import { CrashRecoveryHost } from "../crash/crash_recovery_host";
import { NotificationHost } from "../shell/hosts/notification_host";
import { TrayHost } from "../shell/tray/tray_host";
import { signedInHost } from "../screens/signed_in";
import { extensionSetup } from "../agent/browser/extension_setup";
import { localNetworkPrompt } from "../agent/browser/local_network_prompt";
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

// The setup dialogs load with their first request.
const ExtensionSetupDialog = lazy(() => import("../screens/browser/browser_dialogs").then((m) => ({ default: m.ExtensionSetupDialog })));
const LocalNetworkDialog = lazy(() => import("../screens/browser/browser_dialogs").then((m) => ({ default: m.LocalNetworkDialog })));

function ExtensionSetupHost() {
  const open = useStore(extensionSetup().store, (s) => s.request !== null);
  return open ? (
    <Suspense fallback={null}>
      <ExtensionSetupDialog />
    </Suspense>
  ) : null;
}

function LocalNetworkHost() {
  const open = useStore(localNetworkPrompt().store, (s) => s.request !== null);
  return open ? (
    <Suspense fallback={null}>
      <LocalNetworkDialog />
    </Suspense>
  ) : null;
}

export const TITLEBAR_HOST = { name: "titlebar", Host: TitleBar as ComponentType } as const;
export const CRASH_SCENE_HOST = { name: "crash-scene", Host: CrashScene } as const;

// Mounted after the title bar and the page (or crash scene), in this order.
export const HOSTS: ReadonlyArray<{ name: string; Host: ComponentType }> = [
  { name: "context-menu", Host: () => <ContextMenuHost /> },
  { name: "notifications", Host: NotificationHost },
  { name: "shell-approval", Host: signedInHost("shell-approval") },
  { name: "action-approval", Host: signedInHost("action-approval") },
  { name: "extension-setup", Host: ExtensionSetupHost },
  { name: "local-network-setup", Host: LocalNetworkHost },
  { name: "ask-question", Host: signedInHost("ask-question") },
  { name: "scheduler", Host: signedInHost("scheduler") },
  { name: "boards", Host: Empty },
  { name: "update-check", Host: Empty },
  { name: "crash-recovery", Host: CrashRecoveryHost },
  { name: "tray", Host: TrayHost },
  { name: "model-sync", Host: signedInHost("model-sync") },
  { name: "remote-selection", Host: Empty },
  { name: "mcp-warmup", Host: signedInHost("mcp-warmup") },
  { name: "theme-onboarding", Host: signedInHost("theme-onboarding") },
  { name: "workspace-onboarding", Host: signedInHost("workspace-onboarding") },
  { name: "folder-picker", Host: Empty },
  { name: "migration", Host: signedInHost("migration") },
  { name: "share-dialog", Host: Empty },
  { name: "share-feedback", Host: signedInHost("share-feedback") },
  { name: "toaster", Host: Toaster },
];

// Every boundary name in mounting order, the page outlet in the crash scene's place.
export const HOST_ORDER = [TITLEBAR_HOST.name, CRASH_SCENE_HOST.name, ...HOSTS.map((h) => h.name)];
