// Main module: initialises the services in a fixed order, handles deep links, renders the
// root and marks the interface as booted.
import "./boot/start_check";
import { StrictMode, useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { startHeartbeat } from "./boot/blackbox";
import { databaseOpened } from "./boot/database";
import { hydrated } from "./boot/hydration";
import { handleDeepLink, lastHandledDeepLink } from "./boot/deep_link";
import { IS_DEVELOPMENT_BUILD } from "./config";
import { API_ENVS, selectApiEnv, setCurrentApiEnv } from "./api/envs";
import { t } from "./i18n";
import { appVersion, platform } from "./platform/adapter";
import { listen } from "./platform/bridge";
import { capabilities, applyPlatformAttributes, refreshCapabilities, startFormFactorTracking } from "./platform/capabilities";
import { uiStorage } from "./platform/ui_storage";
import { acknowledgeQuits } from "./platform/quit_ack";
import { installClipboardSupport } from "./util/clipboard";
import { trackAppearance } from "./stores/appearance";
import { settings } from "./stores/settings";
import { useStore } from "./stores/store";
import { auth } from "./auth";
import { signInWithDeepLinkToken } from "./auth/browser_signin";
import { ApiError } from "./api/errors";
import { signInErrorText } from "./auth/login_errors";
import { parseHash } from "./router/route_table";
import { ErrorBoundary } from "./frame/boundary";
import { preloadReachablePages } from "./frame/pages";
import { followAccount } from "./frame/session_wiring";
import { backendQueries } from "./query/backend_queries";
import { refetchOnReconnect } from "./query/cache";
import { runWhenIdle } from "./query/idle";
import { runningTurns } from "./stores/turns";
import { beforeRootBody, loadRootBody, Root } from "./screens/root";
import { beforeSignedIn } from "./screens/signed_in";
import { afterNextFrame } from "./boot/first_frame";
import { applyStoredProxy } from "./auth/net_proxy";
import { backend } from "./api/backend";
import { refreshQuickPrompts, setPromptsAppVersion } from "./empty_page/prompts_store";
import { loadOnce } from "./util/load_once";

declare global {
  interface Window {
    __VEK_AGENT_BOOTED__?: boolean;
  }
}

// The lazy pages load in an idle moment, at the latest this long after the first render.
const PRELOAD_WITHIN_MS = 3000;

type RouterModule = typeof import("./router/router");

let routerModule: RouterModule | null = null;

// The router and its route tree are not needed to draw the splash: they load with the root's
// content (before it) or earlier for a start link. Once loaded, the remembered conversation
// follows the address. A failed load is tried again by the next call.
const loadRouter = loadOnce(() =>
  Promise.all([import("./router/router"), import("./frame/navigation")]).then(([m, navigation]) => {
    routerModule = m;
    navigation.trackLastSession();
    return m;
  }),
);

// Runs at once when the router is there, else once it has loaded (in the order asked).
function withRouter(fn: (m: RouterModule) => void): void {
  if (routerModule) fn(routerModule);
  else loadRouter().then(fn, (err) => console.error("[router] the router did not load", err));
}

function navigate(path: string, search?: Record<string, string>): void {
  withRouter((m) => m.navigate(path, { search }));
}

// A token the server refuses as invalid or expired gets the browser card's own text.
function tokenFailureText(err: unknown): string {
  if (err instanceof ApiError && (err.code === -2 || err.code === -4)) return t("auth:browser.tokenExpired");
  return signInErrorText(err);
}

// Facts of the running page (version, capabilities, theme, environment) under every screen of
// a development build.
function StatusStrip() {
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
    <footer className="status-strip">
      <p id="app-version">{version}</p>
      <p id="capabilities">{caps}</p>
      <p>
        <span id="theme">{theme}</span>{" "}
        <button type="button" id="theme-toggle" onClick={() => settings().setTheme(theme === "dark" ? "light" : "dark")}>
          {t("settings:appearance.toggleTheme", { defaultValue: "Switch theme" })}
        </button>
      </p>
      <p id="env-label">{t(API_ENVS.local.labelKey)}</p>
    </footer>
  );
}

function initSync(): void {
  startFormFactorTracking();
  const s = settings();
  trackAppearance(s, () => capabilities().family);
  installClipboardSupport();
  setCurrentApiEnv(
    selectApiEnv({ inApp: platform().kind === "native", developmentBuild: IS_DEVELOPMENT_BUILD, read: (k) => uiStorage().getItem(k) }),
  );
  void refreshCapabilities().then(() => applyPlatformAttributes());
  // Saves apply the override themselves; at start the kept one is applied with its password.
  void applyStoredProxy(s.store.get().proxyOverride);
}

// The open itself went out from the entry module (boot/database.ts); this is its place in the order.
async function openDatabase(): Promise<void> {
  if (platform().kind !== "native") return;
  try {
    await databaseOpened();
  } catch (err) {
    console.error("local conversation database initialization failed", err);
  }
}

// Built-in skills are written out in the background; the list is built from the catalogue.
function ensureDefaultSkills(): void {
  if (platform().kind !== "native") return;
  import("./agent/skills/manager")
    .then(({ skillsManager }) => skillsManager().ensureDefaultSkills())
    .catch((err) => console.warn("[skills] built-in skills not written", err));
}

// The agent engine needs the database; it starts beside the first screen, not before it. The
// promise settles once the start is under way (not when the engine is ready).
async function startAgentEngine(): Promise<void> {
  if (platform().kind !== "native") return;
  try {
    const { bootAgent } = await import("./boot/agent");
    bootAgent().catch((err) => console.error("[agent] the turn engine did not start", err));
  } catch (err) {
    console.error("[agent] the turn engine did not start", err);
  }
}

// The links of the start: those the process was started with and those handed over before
// the page asked, then every later one as the "deep-link" event. The listener is in place
// before the question, so no link falls between the answer and the first event.
interface StartLinks {
  asked: Promise<string[] | null>;
  // Starts handling the links that arrived as events meanwhile and every later one.
  follow: (handle: (urls: unknown) => void) => void;
}

// `startLinks`: the start links, asked ahead (the question only reads what is kept for the page).
async function wireDeepLinks(startLinks: StartLinks): Promise<void> {
  if (platform().kind !== "native") return;
  const handlers = {
    navigate,
    // Only a browser sign-in started here may be completed by a link; others are ignored.
    tokenSignIn: async (token: string) => {
      if (await signInWithDeepLinkToken(token, auth(), tokenFailureText)) navigate("/");
    },
  };
  try {
    const current = await startLinks.asked;
    // A start link is followed before the first screen, as the router's first address.
    if (current?.length) await loadRouter();
    for (const url of current ?? []) if (url !== lastHandledDeepLink()) await handleDeepLink(url, handlers);
  } catch (err) {
    console.warn("[deep-link] start-up links unavailable", err);
  }
  startLinks.follow((urls) => {
    for (const url of Array.isArray(urls) ? urls : []) void handleDeepLink(String(url), handlers);
  });
}

// Listens for handed-over links, then asks for the start links, so that the answer is there
// when their turn comes; a failure is reported where the answer is read.
function askStartLinks(): StartLinks {
  if (platform().kind !== "native") return { asked: Promise.resolve(null), follow: () => undefined };
  const early: unknown[] = [];
  let handle: ((urls: unknown) => void) | null = null;
  listen("deep-link", (urls) => (handle ? handle(urls) : early.push(urls)));
  const asked = platform().native<string[] | null>("plugin:deep-link|get_current");
  asked.catch(() => undefined);
  return {
    asked,
    follow: (h) => {
      handle = h;
      for (const urls of early.splice(0)) h(urls);
    },
  };
}

export async function startApp(): Promise<void> {
  initSync();
  if (platform().kind === "native") acknowledgeQuits((event) => platform().native("plugin:event|emit", { event }));
  // The answers the steps below read are asked for together; the steps keep their order.
  const startLinks = askStartLinks();
  const version = appVersion();
  await openDatabase();
  await wireDeepLinks(startLinks);
  setPromptsAppVersion(await version);
  await hydrated();
  refetchOnReconnect();
  followAccount(auth().store, backendQueries);
  beforeRootBody(loadRouter);
  // The code behind the splash (the root's content) loads once the frame showing the splash is
  // drawn. The agent engine starts with the signed-in screens, not before that frame, and they
  // mount only once its start is under way.
  let rendered!: () => void;
  const firstFrame = new Promise<void>((resolve) => (rendered = resolve)).then(() => afterNextFrame());
  beforeSignedIn(() => firstFrame.then(startAgentEngine));
  void firstFrame.then(() => {
    void loadRootBody().catch((err) => console.error("[root] the interface did not load", err));
    ensureDefaultSkills();
  });
  // Rendered at once rather than in a task of its own, so that the next frame already shows the
  // splash; the frames are counted from there.
  const root = createRoot(document.getElementById("root")!);
  flushSync(() =>
    root.render(
      <StrictMode>
        <ErrorBoundary name="root" variant="page" onRetry={() => withRouter((m) => m.router().invalidate())} onBackToChats={() => navigate("/chat")}>
          <Root extras={IS_DEVELOPMENT_BUILD ? <StatusStrip /> : null} />
        </ErrorBoundary>
      </StrictMode>,
    ),
  );
  rendered();
  window.__VEK_AGENT_BOOTED__ = true;
  void refreshQuickPrompts(() => backend().vekAgentPrompts());
  runWhenIdle(() => preloadReachablePages(auth().store), { timeoutMs: PRELOAD_WITHIN_MS });
  if (platform().kind === "native") {
    const versionText = await version;
    startHeartbeat({
      // Until the router is there, the address as the page has it.
      route: () => routerModule?.router().store.get().location.path ?? parseHash(window.location.hash).path,
      busy: () => runningTurns.get().running,
      appVersion: () => versionText,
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
