// The signed-in account kept in the disk cache under "userInfo", so that the next start shows
// the signed-in state before the network answers. The entry belongs to the account it
// describes: the cache's owner follows the account.
import type { ConfigCache } from "../stores/config_cache";
import type { AuthStoreOptions } from "./auth_store";
import { hasId, type Account } from "./service";

export const USER_INFO_KEY = "userInfo";

type DiskUser = Pick<AuthStoreOptions, "cachedUser" | "saveUser" | "setUserId">;

const ownerOf = (user: Account | null | undefined): string | null => (hasId(user) ? String(user.id) : null);

export function diskUserLink(cache: Pick<ConfigCache, "entryOfAnyUser" | "setUser" | "put">): DiskUser {
  return {
    cachedUser: () => {
      const entry = cache.entryOfAnyUser<Account>(USER_INFO_KEY);
      const owner = ownerOf(entry?.data);
      // An entry written for someone else than the account it holds is not trusted.
      if (!entry || owner === null || entry.uid !== owner) return null;
      cache.setUser(owner);
      return entry.data;
    },
    saveUser: (user) => {
      const owner = ownerOf(user);
      if (owner === null) return;
      cache.setUser(owner);
      cache.put(USER_INFO_KEY, user);
    },
    setUserId: (id) => {
      const owner = ownerOf({ id } as Account);
      if (owner !== null) cache.setUser(owner);
    },
  };
}
