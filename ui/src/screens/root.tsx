// The root component, mounted once for the life of the page: the splash while the session is
// restored, then the root's content (root_body.tsx). That content and everything below it is a
// chunk of its own, loaded after the first frame, so that the first frame waits only for the
// splash; until it is there the splash stays. When the session is a signed-in one, the splash
// also waits for the signed-in part of the content (signed_in.tsx).
import { QueryClientProvider } from "@tanstack/react-query";
import { Suspense, use, useEffect, useRef, type ReactNode } from "react";
import { auth } from "../auth";
import type { AuthState } from "../auth/auth_store";
import { browserSignIn } from "../auth/browser_signin";
import { t } from "../i18n";
import { queryCache } from "../query/cache";
import { useStore, type Store } from "../stores/store";
import { loadOnce } from "../util/load_once";
import { loadSignedIn, signedInPart } from "./signed_in";

export interface SessionSource {
  store: Store<AuthState>;
  bootstrap(): Promise<void>;
}

type BodyModule = typeof import("./root_body");

let body: BodyModule | null = null;
let before: () => Promise<unknown> = () => Promise.resolve();

// What must be there before the content evaluates (the router, which the splash does not need).
export function beforeRootBody(step: () => Promise<unknown>): void {
  before = step;
}

// Loads the root's content once; a failed load is tried again by the next call (the root
// boundary's Retry renders the root again).
export const loadRootBody = loadOnce(() =>
  before()
    .then(() => import("./root_body"))
    .then((m: BodyModule) => (body = m)),
);

export function Splash() {
  const exchanging = useStore(browserSignIn, (s) => s.phase.kind === "exchanging");
  return (
    <main className="splash" data-page="splash">
      <div className="app-mark" aria-hidden="true">V</div>
      <p>{exchanging ? t("auth:splash.exchanging") : t("auth:splash.restoring")}</p>
    </main>
  );
}

// Once loaded, the content renders at once; before, it suspends on the load. A signed-in
// session's first content is the frame: it mounts with everything else once the signed-in
// part is there too, as one step after the splash.
function Body({ session }: { session: SessionSource }) {
  const mounted = useRef(false);
  const signedIn = useStore(session.store, (s) => s.status === "authenticated");
  const signedInReady = useStore(signedInPart, (s) => s.module !== null);
  useEffect(() => {
    mounted.current = true;
  }, []);
  const waitForSignedIn = signedIn && !signedInReady && !mounted.current;
  // Both parts load side by side.
  const signedInLoad = waitForSignedIn ? loadSignedIn() : null;
  const { RootBody } = body ?? use(loadRootBody());
  if (signedInLoad) use(signedInLoad);
  return <RootBody session={session} />;
}

// `extras` (the page facts strip) stays mounted through the splash. Screens reach the backend
// query cache's client through the query library's own hooks as well.
export function Root({ extras, session = auth() }: { extras?: ReactNode; session?: SessionSource }) {
  return (
    <QueryClientProvider client={queryCache.client}>
      <RootContent extras={extras} session={session} />
    </QueryClientProvider>
  );
}

function RootContent({ extras, session }: { extras?: ReactNode; session: SessionSource }) {
  const status = useStore(session.store, (s) => s.status);
  useEffect(() => {
    if (status === "booting") void session.bootstrap();
  }, [status, session]);
  return (
    <>
      {status === "booting" ? (
        <Splash />
      ) : (
        <Suspense fallback={<Splash />}>
          <Body session={session} />
        </Suspense>
      )}
      {extras}
    </>
  );
}
