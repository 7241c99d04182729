// The root's content once the session is known, loaded after the first frame: the title bar,
// the page outlet (or the crash scene) and the always-mounted hosts, each inside its own named
// error boundary. The splash and the start-up order live in root.tsx. What only a signed-in
// account reaches (the frame and its pages, the hosts acting for an account) is loaded once
// an account is signed in (signed_in.tsx); a signed-out start loads the sign-in pages only.
import { Suspense, use, useEffect, type ReactNode } from "react";
import { auth } from "../auth";
import { ErrorBoundary } from "../frame/boundary";
import { CRASH_SCENE_HOST, crashScene, HOSTS, TITLEBAR_HOST } from "../frame/hosts";
import { LAZY_PAGES, LazyOutlet } from "../frame/pages";
import { t } from "../i18n";
import { navigate, router } from "../router/router";
import { guard, type Match } from "../router/routes";
import { useStore } from "../stores/store";
import { LoginPage } from "./login_page";
import { QrAuthPage } from "./qr_auth_page";
import { Splash, type SessionSource } from "./root";
import { PhoneGate } from "./route_gates";
import { loadSignedIn, signedInPart } from "./signed_in";

// A sign-in started on these pages loads the signed-in part while its answer is awaited, so
// that the frame follows the sign-in without a wait where it can.
auth().onSignInStart(() => void loadSignedIn().catch(() => undefined));

// A lazily loaded page (behind the phone gate), or an empty page where the route has none.
export function RoutePage({ match, visit }: { match: Match; visit: string }) {
  const lazy = LAZY_PAGES[match.id];
  if (!lazy) return <main data-page={match.id} />;
  return (
    <PhoneGate match={match}>
      <LazyOutlet page={lazy} match={match} visit={visit} />
    </PhoneGate>
  );
}

export function PageBoundary({ visit, children }: { visit: string; children: ReactNode }) {
  return (
    <ErrorBoundary name="route" variant="page" resetKeys={[visit]} onRetry={() => router().invalidate()} onBackToChats={() => navigate("/chat")}>
      {children}
    </ErrorBoundary>
  );
}

function SignedIn({ session, match, children }: { session: SessionSource; match: Match; children: ReactNode }) {
  const status = useStore(session.store, (s) => s.status);
  const decision = guard(match, status);
  useEffect(() => {
    if (decision === "toLogin") navigate("/login", { replace: true });
  }, [decision]);
  return decision === "render" ? <>{children}</> : null;
}

// The frame and its page; right after a sign-in, the splash holds the page's place until the
// signed-in part is there.
function Shell({ match, path, visit }: { match: Match; path: string; visit: string }) {
  const { ShellOutlet } = useStore(signedInPart, (s) => s.module) ?? use(loadSignedIn());
  return <ShellOutlet match={match} path={path} visit={visit} />;
}

function Outlet({ session }: { session: SessionSource }) {
  const { location, resolution, epoch } = useStore(router().store, (s) => s);
  if (resolution.kind !== "match") return <main data-page="not-found">{t("common:nav.notFound")}</main>;
  const match = resolution.match;
  const visit = `${location.path}#${epoch}`;
  if (match.id === "login") return <LoginPage />;
  if (match.id === "qrAuth") return <QrAuthPage search={match.search} />;
  if (!match.shell) {
    return (
      <PageBoundary visit={visit}>
        <RoutePage match={match} visit={visit} />
      </PageBoundary>
    );
  }
  return (
    <SignedIn session={session} match={match}>
      <Suspense fallback={<Splash />}>
        <Shell match={match} path={location.path} visit={visit} />
      </Suspense>
    </SignedIn>
  );
}

export function RootBody({ session }: { session: SessionSource }) {
  const crashActive = useStore(crashScene, (s) => s.active);
  const { Host: TitleBarHost } = TITLEBAR_HOST;
  const { Host: CrashSceneHost } = CRASH_SCENE_HOST;
  return (
    <>
      <ErrorBoundary name={TITLEBAR_HOST.name}>
        <TitleBarHost />
      </ErrorBoundary>
      {crashActive ? (
        <ErrorBoundary name={CRASH_SCENE_HOST.name} variant="page" onRetry={() => router().invalidate()}
          onBackToChats={() => (crashScene.set({ active: false }), navigate("/chat"))}>
          <CrashSceneHost />
        </ErrorBoundary>
      ) : (
        <Outlet session={session} />
      )}
      {HOSTS.map(({ name, Host }) => (
        <ErrorBoundary key={name} name={name}>
          <Host />
        </ErrorBoundary>
      ))}
    </>
  );
}
