// The screens' hook onto the query cache: the entry's data (the same object while unchanged),
// its last error and whether a request is running; the entry is fetched when the key changes.
import { useQuery as useTanStackQuery } from "@tanstack/react-query";
import { queryCache, type FetchOptions, type QueryCache, type QueryKey } from "./cache";

export interface QueryState<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
}

export function useQuery<T>(
  key: QueryKey,
  fn: () => Promise<T>,
  o: FetchOptions<T> & { enabled?: boolean; cache?: QueryCache } = {},
): QueryState<T> {
  const cache = o.cache ?? queryCache;
  cache.use(key, fn, o);
  const result = useTanStackQuery({ ...cache.options(key), staleTime: o.staleMs ?? 0, enabled: o.enabled ?? true }, cache.client);
  return { data: result.data as T | undefined, error: result.error, loading: result.isFetching };
}
