// @vitest-environment jsdom
// Named boundaries: a throwing page shows the crash card and is reported under its name
// with the component stack; "Retry" and "Back to chats" reset it; hosts fail silently.
import { act, useState } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { lastBoundaryCrash } from "../boot/blackbox";
import { recentErrors } from "../boot/error_ring";
import { initI18n } from "../i18n";
import { ErrorBoundary } from "./boundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLElement;
let dom: DomRoot;
let broken = true;

function Page() {
  if (broken) throw new TypeError("page exploded");
  return <p data-ok="">page</p>;
}

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  broken = true;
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

const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("page boundary", () => {
  it.each([
    ["Retry", "retry"],
    ["Back to chats", "back"],
  ])("shows the crash card, reports it, and %s resets it", async (label, which) => {
    const calls: string[] = [];
    await act(() =>
      dom.render(
        <div>
          <p data-frame="">rail</p>
          <ErrorBoundary name="route" variant="page" onRetry={() => calls.push("retry")} onBackToChats={() => calls.push("back")}>
            <Page />
          </ErrorBoundary>
        </div>,
      ),
    );
    expect(container.querySelector("[data-frame]")).not.toBeNull();
    expect(container.querySelector("[role=alert]")?.textContent).toContain("Something went wrong on this page");
    expect(container.textContent).toContain("page exploded");
    expect(recentErrors().at(-1)).toMatchObject({ source: "UI", message: "[route] TypeError: page exploded" });
    expect(lastBoundaryCrash()).toMatchObject({ boundary: "route", error: "[route] TypeError: page exploded" });
    expect(lastBoundaryCrash()!.components).toContain("Page");
    expect(console.error).toHaveBeenCalledWith("[crash:route]", expect.any(TypeError), expect.stringContaining("Page"));
    broken = false;
    await act(() => button(label).click());
    expect(calls).toEqual([which]);
    expect(container.querySelector("[data-ok]")).not.toBeNull();
  });

  it("a change of the reset keys clears the error", async () => {
    let show!: (v: string) => void;
    function Holder() {
      const [visit, setVisit] = useState("a");
      show = setVisit;
      return (
        <ErrorBoundary name="route" variant="page" resetKeys={[visit]}>
          <Page />
        </ErrorBoundary>
      );
    }
    await act(() => dom.render(<Holder />));
    expect(container.querySelector("[role=alert]")).not.toBeNull();
    broken = false;
    await act(() => show("b"));
    expect(container.querySelector("[data-ok]")).not.toBeNull();
  });

  it("a host fails silently next to its neighbours", async () => {
    await act(() =>
      dom.render(
        <>
          <ErrorBoundary name="tray">
            <Page />
          </ErrorBoundary>
          <ErrorBoundary name="toaster">
            <p data-neighbour="">ok</p>
          </ErrorBoundary>
        </>,
      ),
    );
    expect(container.querySelector("[role=alert]")).toBeNull();
    expect(container.querySelector("[data-neighbour]")).not.toBeNull();
    expect(recentErrors().at(-1)?.message).toBe("[tray] TypeError: page exploded");
  });
});
