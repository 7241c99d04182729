// The interface's one sign-in store, wired to the shared backend client, the secret store and
// the query cache (cleared on every change of account).
import { api } from "../api/client";
import { queryCache } from "../query/cache";
import { AuthStore } from "./auth_store";
import { secrets } from "./secrets";
import { AuthService } from "./service";

let shared: AuthStore | null = null;

export function auth(): AuthStore {
  if (!shared) shared = new AuthStore(new AuthService(api(), secrets()), { clearQueries: () => queryCache.clear() });
  return shared;
}
