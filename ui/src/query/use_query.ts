// The screens' hook onto the query cache: the entry's data (the same object while unchanged),
// its last error and whether a request is running; the entry is fetched when the key changes.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { keyText, queryCache, type FetchOptions, type QueryCache, type QueryKey } from "./cache";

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
  const id = keyText(key);
  const latest = useRef({ key, fn, o });
  latest.current = { key, fn, o };
  const subscribe = useCallback((listener: () => void) => cache.observe(latest.current.key, listener), [cache, id]);
  const data = useSyncExternalStore(subscribe, () => cache.get<T>(latest.current.key));
  const [status, setStatus] = useState<{ error: unknown; loading: boolean }>({ error: null, loading: false });
  const enabled = o.enabled ?? true;

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const { key: k, fn: f, o: opts } = latest.current;
    setStatus((s) => ({ ...s, loading: true }));
    cache.fetch<T>(k, f, opts).then(
      () => live && setStatus({ error: null, loading: false }),
      (error) => live && setStatus({ error, loading: false }),
    );
    return () => {
      live = false;
    };
  }, [cache, id, enabled]);

  return { data, error: status.error, loading: status.loading };
}
