// @vitest-environment jsdom
// Lazy pages: loaded once and kept, preloading ignores failures, and a failed load shows the
// page's crash card and is tried again on "Retry".
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../i18n";
import type { Match } from "../router/routes";
import { ErrorBoundary } from "./boundary";
import { LazyOutlet, LazyPage, preloadPages, type PageProps } from "./pages";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const Loaded = ({ match }: PageProps) => <p data-loaded={match.id}>loaded</p>;
const match: Match = { id: "mcp", shell: true, params: {}, search: {} };

// A loader that fails the given number of times first.
function flaky(failures: number) {
  let calls = 0;
  const loader = vi.fn(async () => {
    calls++;
    if (calls <= failures) throw new Error(`chunk failed ${calls}`);
    return { default: Loaded };
  });
  return loader;
}

describe("lazy page cache", () => {
  it("loads once and keeps the module", async () => {
    const loader = flaky(0);
    const page = new LazyPage(loader);
    const [a, b] = await Promise.all([page.load(), page.load()]);
    expect(a).toBe(b);
    page.forgetFailure();
    await page.load();
    expect(loader).toHaveBeenCalledOnce();
  });

  it("a failed load is kept until the next visit forgets it", async () => {
    const loader = flaky(1);
    const page = new LazyPage(loader);
    await expect(page.load()).rejects.toThrow("chunk failed 1");
    await expect(page.load()).rejects.toThrow("chunk failed 1");
    page.forgetFailure();
    await expect(page.load()).resolves.toEqual({ default: Loaded });
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("preloading loads every page and ignores failures", async () => {
    const good = flaky(0);
    const bad = flaky(5);
    await expect(preloadPages([new LazyPage(good), new LazyPage(bad)])).resolves.toBeUndefined();
    expect(good).toHaveBeenCalledOnce();
    expect(bad).toHaveBeenCalledOnce();
  });
});

describe("lazy outlet", () => {
  let container: HTMLElement;
  let dom: DomRoot;
  beforeAll(async () => {
    await initI18n();
  });
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    container = document.createElement("div");
    document.body.append(container);
    dom = createRoot(container);
  });
  afterEach(() => {
    act(() => dom.unmount());
    container.remove();
    vi.restoreAllMocks();
  });

  it("shows the crash card for a failed load and loads again on Retry", async () => {
    const page = new LazyPage(flaky(1));
    let visit = 0;
    const render = () =>
      dom.render(
        <ErrorBoundary name="route" variant="page" resetKeys={[visit]} onRetry={() => (visit++, render())}>
          <LazyOutlet page={page} match={match} visit={String(visit)} />
        </ErrorBoundary>,
      );
    await act(async () => render());
    await act(async () => {});
    expect(container.querySelector("[role=alert]")?.textContent).toContain("chunk failed 1");
    await act(async () => [...container.querySelectorAll("button")].find((b) => b.textContent === "Retry")!.click());
    await act(async () => {});
    expect(container.querySelector("[data-loaded=mcp]")).not.toBeNull();
  });
});
