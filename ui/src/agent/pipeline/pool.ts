// A fixed number of workers taking calls in order; results kept in call order.
export const DEFAULT_TOOL_CONCURRENCY = 10;
export const TOOL_CONCURRENCY_RANGE = [1, 16] as const;
export const DEFAULT_SUBAGENT_CONCURRENCY = 5;
export const SUBAGENT_CONCURRENCY_RANGE = [1, 8] as const;

export function clampConcurrency(value: unknown, range: readonly [number, number], fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(range[1], Math.max(range[0], Math.trunc(value)));
}

export async function runPool<T, R>(items: readonly T[], size: number, work: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const at = next++;
      results[at] = await work(items[at], at);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(size, items.length)) }, worker));
  return results;
}
