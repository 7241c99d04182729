// @vitest-environment jsdom
// The task models dialog's two forms: the desktop rows (hint and "Follows main · model" in the
// head) and, in a narrow window, the phone form (the short description, a head with the title
// and "Main model" or the fixed model, the hint inside the expanded row).
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { settings } from "../../stores/settings";
import { PHONE_LAYOUT_MAX_WIDTH, TaskModelsDialog } from "./task_models_dialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no media queries: the width query answers from a window width the test sets.
let width = 1280;
const queries = new Set<{ query: string; listeners: Set<() => void> }>();
function installMatchMedia() {
  window.matchMedia = ((query: string) => {
    const entry = { query, listeners: new Set<() => void>() };
    queries.add(entry);
    const max = /max-width:\s*(\d+)px/.exec(query);
    return {
      get matches() {
        return max ? width <= Number(max[1]) : false;
      },
      media: query,
      addEventListener: (_: string, l: () => void) => entry.listeners.add(l),
      removeEventListener: (_: string, l: () => void) => entry.listeners.delete(l),
    } as unknown as MediaQueryList;
  }) as typeof window.matchMedia;
}
function resize(next: number) {
  width = next;
  for (const q of queries) for (const l of q.listeners) l();
}

let container: HTMLElement;
let dom: DomRoot;
const q = (css: string) => container.querySelector<HTMLElement>(css);
const rowHead = (id: string) => q(`[data-row='${id}'] .tm-row-head`)!;

beforeAll(async () => {
  await initI18n();
  installMatchMedia();
});
beforeEach(async () => {
  width = 1280;
  container = document.createElement("div");
  document.body.append(container);
  dom = createRoot(container);
  await act(async () => dom.render(<TaskModelsDialog onClose={() => {}} />));
});
afterEach(() => {
  act(() => dom.unmount());
  container.remove();
  act(() => settings().setTaskModel("explore", { kind: "current" }));
});

describe("task models dialog layouts", () => {
  it("shows hints and the follow summary in the desktop form", () => {
    expect(q("[data-testid=task-models]")!.dataset.layout).toBe("desktop");
    expect(q("[data-testid=tm-description]")!.textContent).toMatch(/^Choose models for subagents/);
    expect(rowHead("explore").querySelector("small")?.textContent).toBe("Reads the codebase read-only and reports back a one-line summary");
    expect(rowHead("explore").querySelector("[data-testid=tm-summary]")!.textContent).toMatch(/^Follows main · /);
  });

  it("takes the phone form in a narrow window, and back", async () => {
    await act(async () => resize(PHONE_LAYOUT_MAX_WIDTH));
    expect(q("[data-testid=task-models]")!.dataset.layout).toBe("phone");
    expect(q("[data-testid=tm-description]")!.textContent).toBe("Unset tasks follow the main model. Applies everywhere.");
    expect(rowHead("explore").querySelector("small")).toBeNull();
    expect(rowHead("explore").querySelector("[data-testid=tm-summary]")!.textContent).toBe("Main model");
    expect(q("[data-testid=tm-row-hint]")).toBeNull();

    await act(async () => rowHead("explore").click());
    expect(q("[data-row=explore] [data-testid=tm-row-hint]")!.textContent).toBe("Reads the codebase read-only and reports back a one-line summary");

    // A fixed choice shows its model alone.
    await act(async () => settings().setTaskModel("explore", { kind: "fixed", model: "fake-chat", groupCode: "default" }));
    expect(rowHead("explore").querySelector("[data-testid=tm-summary]")!.textContent).toBe("fake-chat");

    await act(async () => resize(PHONE_LAYOUT_MAX_WIDTH + 1));
    expect(q("[data-testid=task-models]")!.dataset.layout).toBe("desktop");
    expect(rowHead("explore").querySelector("[data-testid=tm-summary]")!.textContent).toBe("fake-chat · default");
  });
});
