// Interface identifiers: a prefix, the time in milliseconds in base 36 and a per-page counter.
// Each prefix counts on its own; counters only grow for the life of the page.
export type IdPrefix = "mf-" | "nc-" | "ck-";

const counters = new Map<IdPrefix, number>();

export function nextId(prefix: IdPrefix, now: number = Date.now()): string {
  const n = (counters.get(prefix) ?? 0) + 1;
  counters.set(prefix, n);
  return `${prefix}${now.toString(36)}-${n}`;
}
