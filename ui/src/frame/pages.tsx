// Lazily loaded pages: each is loaded on its first visit (or by the preload call) and kept;
// a failed load surfaces through the page's error boundary and is tried again on the next
// visit or on "Retry".
import { Suspense, use, useRef, type ComponentType } from "react";
import type { AuthStatus } from "../auth/auth_store";
import { runWhenIdle } from "../query/idle";
import { ROUTES, type Match, type RouteId } from "../router/route_table";
import type { Store } from "../stores/store";

export interface PageProps {
  match: Match;
}

type PageModule = { default: ComponentType<PageProps> };

export class LazyPage {
  private promise: Promise<PageModule> | null = null;
  private failed = false;

  constructor(private loader: () => Promise<PageModule>) {}

  load(): Promise<PageModule> {
    if (!this.promise) {
      this.failed = false;
      this.promise = this.loader().catch((err) => {
        this.failed = true;
        throw err;
      });
    }
    return this.promise;
  }

  // A new visit tries a failed load again.
  forgetFailure(): void {
    if (this.failed) this.promise = null;
  }
}

const section = () => import("../screens/pages/section_page");

export const LAZY_PAGES: Partial<Record<RouteId, LazyPage>> = {
  settings: new LazyPage(() => import("../screens/pages/settings_page")),
  agents: new LazyPage(() => import("../screens/agents/agents_page")),
  skills: new LazyPage(() => import("../screens/pages/skills_page")),
  tasks: new LazyPage(() => import("../screens/tasks/tasks_page")),
  mcp: new LazyPage(() => import("../screens/pages/mcp_page")),
  hooks: new LazyPage(() => import("../screens/hooks/hooks_page")),
  notifications: new LazyPage(() => import("../screens/pages/notifications_page")),
  qrAuth: new LazyPage(section),
  share: new LazyPage(() => import("../screens/pages/share_page")),
};

// Loads every lazy page ahead of its first visit; failures are ignored (the visit retries).
export function preloadPages(pages: Iterable<LazyPage> = Object.values(LAZY_PAGES) as LazyPage[]): Promise<void> {
  return Promise.all([...pages].map((p) => p.load().catch(() => undefined))).then(() => undefined);
}

// The lazy pages a visitor can reach: those under the signed-in layout only when signed in
// (the guard sends a signed-out visitor to the sign-in page).
export function reachablePages(signedIn: boolean): LazyPage[] {
  const pages = new Set<LazyPage>();
  for (const route of ROUTES) {
    const page = LAZY_PAGES[route.id];
    if (page && (signedIn || !route.shell)) pages.add(page);
  }
  return [...pages];
}

// Preloads the pages reachable now; while signed out, the others once an account signs in, in
// an idle moment after it.
export function preloadReachablePages(session: Store<{ status: AuthStatus }>, whenIdle: (task: () => void) => void = runWhenIdle): void {
  const signedIn = session.get().status === "authenticated";
  void preloadPages(reachablePages(signedIn));
  if (signedIn) return;
  const stop = session.subscribe((s) => {
    if (s.status !== "authenticated") return;
    stop();
    whenIdle(() => void preloadPages(reachablePages(true)));
  });
}

function Loaded({ page, match }: { page: LazyPage; match: Match }) {
  const Page = use(page.load()).default;
  return <Page match={match} />;
}

// `visit` changes on every navigation to the page and on "Retry".
export function LazyOutlet({ page, match, visit }: { page: LazyPage; match: Match; visit: string }) {
  const seen = useRef<string | null>(null);
  if (seen.current !== visit) {
    seen.current = visit;
    page.forgetFailure();
  }
  return (
    <Suspense fallback={<main className="page-loading" data-page-loading={match.id} />}>
      <Loaded page={page} match={match} />
    </Suspense>
  );
}
