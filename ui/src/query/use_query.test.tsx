// @vitest-environment jsdom
// The query hook: shows fetched data, shows new data after an invalidation of its observed
// entry, and reports a failed fetch.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { QueryCache, type QueryKey } from "./cache";
import { useQuery } from "./use_query";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The query library hands results to React on a zero-delay timer.
const settle = () => act(() => new Promise((r) => setTimeout(r, 5)));

function View({ cache, k, fn }: { cache: QueryCache; k: QueryKey; fn: () => Promise<string[]> }) {
  const q = useQuery(k, fn, { cache, staleMs: 60_000, retry: 0 });
  return <p>{q.error ? String(q.error) : q.loading && !q.data ? "loading" : (q.data ?? []).join(",")}</p>;
}

describe("useQuery", () => {
  it("renders data and refetches its observed entry on invalidation", async () => {
    const cache = new QueryCache();
    const answers = [["a"], ["b"]];
    const fn = async () => answers.shift()!;
    const el = document.createElement("div");
    const root = createRoot(el);
    await act(async () => root.render(<View cache={cache} k={["server-skills", 1]} fn={fn} />));
    await settle();
    expect(el.textContent).toBe("a");
    await act(async () => cache.invalidate(["server-skills"]));
    await settle();
    expect(el.textContent).toBe("b");
    act(() => root.unmount());
  });

  it("reports a failure", async () => {
    const cache = new QueryCache();
    const el = document.createElement("div");
    const root = createRoot(el);
    await act(async () => root.render(<View cache={cache} k={["credits-week", 1, "all"]} fn={async () => Promise.reject(new Error("down"))} />));
    await settle();
    expect(el.textContent).toBe("Error: down");
    act(() => root.unmount());
  });
});
