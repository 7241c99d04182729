// A load that runs once and is shared by every caller; a failed load is forgotten, so that the
// next call tries again (a chunk that did not arrive may arrive on a retry).
export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    pending ??= load().catch((err: unknown) => {
      pending = null;
      throw err;
    });
    return pending;
  };
}
