// Main module: initialises the services in a fixed order, handles deep links, renders the
// root and marks the interface as booted.
import "./boot/start_check";
import { Component, StrictMode, useEffect, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { startHeartbeat } from "./boot/blackbox";
import { hydrated } from "./boot/hydration";
import { handleDeepLink, lastHandledDeepLink } from "./boot/deep_link";
import { IS_DEVELOPMENT_BUILD } from "./config";
import { API_ENVS, selectApiEnv, setCurrentApiEnv } from "./api/envs";
import { t } from "./i18n";
import { appVersion, platform } from "./platform/adapter";
import { listen } from "./platform/bridge";
import { capabilities, applyPlatformAttributes, refreshCapabilities, startFormFactorTracking } from "./platform/capabilities";
import { uiStorage } from "./platform/ui_storage";
import { trackAppearance } from "./stores/appearance";
import { settings } from "./stores/settings";
import { useStore } from "./stores/store";

declare global {
  interface Window {
    __VEK_AGENT_BOOTED__?: boolean;
  }
}

const CONVERSATION_DB = "sqlite:vek-agent.db";

// Navigation until the router lands: the requested path is kept for the root to show.
let pendingRoute: { path: string; search?: Record<string, string> } = { path: "/" };
function navigate(path: string, search?: Record<string, string>): void {
  pendingRoute = { path, search };
}

class RootBoundary extends Component<{ name: string; children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  render() {
    if (this.state.error) return <pre role="alert">{String(this.state.error)}</pre>;
    return this.props.children;
  }
}

function Shell() {
  const theme = useStore(settings().store, (s) => s.theme);
  const [caps, setCaps] = useState(() => JSON.stringify(capabilities()));
  const [version, setVersion] = useState("…");
  useEffect(() => {
    if (platform().kind !== "native") {
      setCaps("no native host");
      return;
    }
    platform()
      .native("platform_capabilities")
      .then((c) => setCaps(JSON.stringify(c)))
      .catch((e) => setCaps(`error: ${String(e)}`));
    void appVersion().then(setVersion);
  }, []);
  return (
    <main data-route={pendingRoute.path}>
      <h1>Vek Agent</h1>
      <p id="app-version">{version}</p>
      <p id="capabilities">{caps}</p>
      <p>
        <span id="theme">{theme}</span>{" "}
        <button type="button" id="theme-toggle" onClick={() => settings().setTheme(theme === "dark" ? "light" : "dark")}>
          {t("settings:appearance.toggleTheme", { defaultValue: "Switch theme" })}
        </button>
      </p>
      <p id="env-label">{t(API_ENVS.local.labelKey)}</p>
    </main>
  );
}

function initSync(): void {
  startFormFactorTracking();
  const s = settings();
  trackAppearance(s, () => capabilities().family);
  setCurrentApiEnv(
    selectApiEnv({ inApp: platform().kind === "native", developmentBuild: IS_DEVELOPMENT_BUILD, read: (k) => uiStorage().getItem(k) }),
  );
  void refreshCapabilities().then(() => applyPlatformAttributes());
  const applyProxy = (url: string | undefined) => {
    platform().http.setProxy?.(url ?? null);
    if (platform().kind === "native") {
      platform().native("net_proxy_set_override", { url: url ?? null }).catch((err) => console.warn("[proxy] override not applied", err));
    }
  };
  applyProxy(s.store.get().proxyOverride);
  s.store.subscribe((next, prev) => {
    if (next.proxyOverride !== prev.proxyOverride) applyProxy(next.proxyOverride);
  });
}

async function openDatabase(): Promise<void> {
  if (platform().kind !== "native") return;
  try {
    await platform().sql.load(CONVERSATION_DB);
  } catch (err) {
    console.error("local conversation database initialization failed", err);
  }
}

async function wireDeepLinks(): Promise<void> {
  if (platform().kind !== "native") return;
  const handlers = {
    navigate,
    // Token sign-in belongs to the sign-in service, which is not part of this build yet.
    tokenSignIn: async () => navigate("/"),
  };
  listen("deep-link", (urls) => {
    for (const url of Array.isArray(urls) ? urls : []) void handleDeepLink(String(url), handlers);
  });
  try {
    const current = await platform().native<string[] | null>("plugin:deep-link|get_current");
    for (const url of current ?? []) if (url !== lastHandledDeepLink()) await handleDeepLink(url, handlers);
  } catch (err) {
    console.warn("[deep-link] start-up links unavailable", err);
  }
}

export async function startApp(): Promise<void> {
  initSync();
  await openDatabase();
  await wireDeepLinks();
  await appVersion();
  await hydrated();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <RootBoundary name="root">
        <Shell />
      </RootBoundary>
    </StrictMode>,
  );
  window.__VEK_AGENT_BOOTED__ = true;
  if (platform().kind === "native") {
    const version = await appVersion();
    startHeartbeat({
      route: () => pendingRoute.path,
      busy: () => [],
      appVersion: () => version,
      device: () => (capabilities().os === "linux" ? "linux" : "unknown"),
      env: () => {
        const s = settings().store.get();
        return {
          theme: s.theme,
          layout: s.visualTheme === "codex" ? "codex" : "workbench",
          dark: document.documentElement.classList.contains("dark"),
          glass: s.visualTheme === "liquid-glass",
          viewport: `${window.innerWidth}x${window.innerHeight}@${Math.round(window.devicePixelRatio * 100) / 100}`,
          online: navigator.onLine,
        };
      },
    });
  }
}
