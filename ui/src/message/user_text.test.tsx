// @vitest-environment jsdom
// File references in a user's message: chips with the readable name (a stored attachment's time
// prefix left out, line ranges kept), the path in the tooltip, and the text around them intact.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { referenceLabel, UserText } from "./user_text";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("user text", () => {
  it.each([
    [{ path: "/home/me/.vek-agent/attachments/att-20261216233951-holiday-photo-sq81.jpg" }, "holiday-photo-sq81.jpg"],
    [{ path: "/p/src/main.ts", range: { start: 3, end: 9 } }, "main.ts:3-9"],
    [{ path: "/p/src/main.ts", range: { start: 4 } }, "main.ts:4"],
    [{ path: "/p/docs/" }, "docs"],
    [{ path: "/p/att-12-short.txt" }, "att-12-short.txt"],
  ])("%j reads as %s", (token, label) => {
    expect(referenceLabel(token)).toBe(label);
  });

  it("shows references as chips between the text", async () => {
    const container = document.createElement("div");
    const root = createRoot(container);
    const text = 'Compare @/p/a.txt:L2 with @"/p/my report.pdf" please; mail@example.com stays';
    await act(async () => root.render(<UserText text={text} />));
    const chips = [...container.querySelectorAll<HTMLElement>("[data-file-ref]")];
    expect(chips.map((c) => c.textContent)).toEqual(["a.txt:2", "my report.pdf"]);
    expect(chips.map((c) => c.title)).toEqual(["/p/a.txt:L2", '"/p/my report.pdf"']);
    expect(container.textContent).toBe("Compare a.txt:2 with my report.pdf please; mail@example.com stays");
    act(() => root.unmount());
  });
});
