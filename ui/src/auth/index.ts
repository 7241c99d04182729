// The interface's one sign-in store, wired to the shared backend client and secret store.
import { api } from "../api/client";
import { AuthStore } from "./auth_store";
import { secrets } from "./secrets";
import { AuthService } from "./service";

let shared: AuthStore | null = null;

export function auth(): AuthStore {
  if (!shared) shared = new AuthStore(new AuthService(api(), secrets()));
  return shared;
}
