// The root component: the splash while the session is restored, then the title bar and the
// page of the current route. Pages under the signed-in layout pass the guard first.
import { Component, useEffect, type ReactNode } from "react";
import { auth } from "../auth";
import { browserSignIn } from "../auth/browser_signin";
import { t } from "../i18n";
import { navigate, router } from "../router/router";
import { guard, type Match } from "../router/routes";
import { useStore } from "../stores/store";
import { Frame, TitleBar } from "./frame";
import { LoginPage } from "./login_page";
import { QrAuthPage } from "./qr_auth_page";

export class Boundary extends Component<{ name: string; children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  render() {
    if (this.state.error) return <pre role="alert" data-boundary={this.props.name}>{String(this.state.error)}</pre>;
    return this.props.children;
  }
}

function Splash() {
  const exchanging = useStore(browserSignIn, (s) => s.phase.kind === "exchanging");
  return (
    <main className="splash" data-page="splash">
      <p>{exchanging ? t("auth:splash.exchanging") : t("auth:splash.restoring")}</p>
    </main>
  );
}

// Pages that are not built yet show their place in the frame.
function Placeholder({ match }: { match: Match }) {
  return (
    <main className="page-placeholder" data-page={match.id}>
      <h2>{match.id}</h2>
    </main>
  );
}

function SignedIn({ match, path, children }: { match: Match; path: string; children: ReactNode }) {
  const status = useStore(auth().store, (s) => s.status);
  const decision = guard(match, status);
  useEffect(() => {
    if (decision === "toLogin") navigate("/login", { replace: true });
  }, [decision]);
  if (decision !== "render") return null;
  return <Frame path={path}>{children}</Frame>;
}

function Outlet() {
  const { location, resolution } = useStore(router().store, (s) => s);
  if (resolution.kind !== "match") return <main data-page="not-found">{t("common:nav.notFound")}</main>;
  const match = resolution.match;
  if (match.id === "login") return <LoginPage />;
  if (match.id === "qrAuth") return <QrAuthPage search={match.search} />;
  if (!match.shell) return <Placeholder match={match} />;
  return (
    <SignedIn match={match} path={location.path}>
      <Placeholder match={match} />
    </SignedIn>
  );
}

// `extras` (the page facts strip) stays mounted through the splash.
export function Root({ extras }: { extras?: ReactNode }) {
  const status = useStore(auth().store, (s) => s.status);
  useEffect(() => {
    if (status === "booting") void auth().bootstrap();
  }, [status]);
  if (status === "booting") return (
    <>
      <Splash />
      {extras}
    </>
  );
  return (
    <>
      <Boundary name="titlebar">
        <TitleBar />
      </Boundary>
      <Boundary name="route">
        <Outlet />
      </Boundary>
      {extras}
    </>
  );
}
