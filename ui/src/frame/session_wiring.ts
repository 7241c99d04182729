// Follows the signed-in account: a new account warms the query cache up in an idle moment,
// signing out clears the query, disk and capability caches.
import type { AuthState } from "../auth/auth_store";
import type { BackendQueries } from "../query/backend_queries";
import type { Store } from "../stores/store";

const userId = (s: AuthState): string | null =>
  s.status === "authenticated" && s.user?.id !== undefined && s.user.id !== null && s.user.id !== "" ? String(s.user.id) : null;

export function followAccount(auth: Store<AuthState>, queries: Pick<BackendQueries, "warmUp" | "signOut">): () => void {
  let current: string | null = null;
  const follow = (s: AuthState) => {
    const next = userId(s);
    if (next === current) return;
    const had = current;
    current = next;
    if (next) queries.warmUp(next);
    else if (had && s.status === "anonymous") queries.signOut();
    else if (had) current = had;
  };
  follow(auth.get());
  return auth.subscribe(follow);
}
