// @vitest-environment jsdom
// The changes bar: its summary and background texts, nothing at all for a conversation with no
// change, output or background run, a running monitor alone shown without undo, and "Undo all"
// asking first.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import type { FileEntry } from "./aggregate";
import { backgroundText, ChangesBar, summaryText, type BackgroundCounts } from "./changes_bar";
import type { ChangeTracker } from "./tracker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(async () => {
  await initI18n();
});

describe("bar texts", () => {
  it.each([
    [1, 0, "1 file changed"],
    [2, 1, "2 files changed · 1 output file"],
    [0, 3, "3 output files"],
    [0, 0, ""],
  ])("%d files and %d outputs", (files, outputs, text) => expect(summaryText(files, outputs)).toBe(text));

  it.each([
    [{ commands: 1, monitors: 0 }, "1 background command running in the background"],
    [{ commands: 2, monitors: 1 }, "2 background commands · 1 monitor running in the background"],
    [{ commands: 0, monitors: 0 }, ""],
  ])("%j", (counts, text) => expect(backgroundText(counts)).toBe(text));
});

describe("ChangesBar", () => {
  let place: HTMLElement;
  let root: Root;
  let undone: string[][];
  beforeEach(() => {
    place = document.body.appendChild(document.createElement("div"));
    root = createRoot(place);
    undone = [];
  });
  afterEach(() => {
    act(() => root.unmount());
    place.remove();
  });

  const file = (path: string): FileEntry => ({ path, filename: path, touchCount: 1, created: false, lastAt: 1, bytes: 1, hasFailure: false, touches: [] });
  function tracker(paths: string[]): ChangeTracker {
    return {
      changes: paths.map((p) => ({ file: file(p), state: { phase: "ready", diff: { hunks: [], adds: 2, dels: 1, identical: false, wholesale: false } } })),
      outputs: [],
      totals: { adds: 2 * paths.length, dels: paths.length },
      busy: false,
      refresh: () => {},
      undoOne: async () => {},
      undoAll: async (p) => void undone.push(p),
    };
  }
  const show = (paths: string[], background: BackgroundCounts, canUndo = true) =>
    act(() => root.render(<ChangesBar tracker={tracker(paths)} background={background} canUndo={canUndo} onReview={() => {}} onBackground={() => {}} />));
  const none = { commands: 0, monitors: 0 };

  it("shows nothing without changes, outputs or background runs", () => {
    show([], none);
    expect(place.querySelector("[data-changes-bar]")).toBeNull();
  });

  it("shows a running monitor alone, without review or undo", () => {
    show([], { commands: 0, monitors: 1 });
    expect(place.querySelector("[data-changes-background]")?.textContent).toContain("1 monitor running in the background");
    expect(place.querySelector("[data-action=changes-undo-all]")).toBeNull();
    expect(place.querySelector("[data-action=changes-review]")).toBeNull();
  });

  it("asks before undoing every listed file, and offers no undo where files cannot be written", () => {
    show(["a.txt", "b.txt"], none);
    expect(place.querySelector("[data-changes-summary]")?.textContent).toContain("2 files changed");
    act(() => place.querySelector<HTMLButtonElement>("[data-action=changes-undo-all]")!.click());
    expect(place.textContent).toContain("Undo 2 files?");
    expect(undone).toEqual([]);
    act(() => place.querySelector<HTMLButtonElement>("[data-action=changes-undo-confirm]")!.click());
    expect(undone).toEqual([["a.txt", "b.txt"]]);
    show(["a.txt"], none, false);
    expect(place.querySelector("[data-action=changes-undo-all]")).toBeNull();
  });
});
