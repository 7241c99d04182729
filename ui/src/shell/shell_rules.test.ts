// The shell's layout and session-list rules, as tables of inputs and the expected outcome.
import { describe, expect, it } from "vitest";
import type { ConversationRow } from "../agent/repo/types";
import { readingColumnWidth, sanitizeLayout, sidebarMaxWidth, sidebarOverlays, sidePaneWidth, DEFAULT_LAYOUT } from "./layout";
import { filterSessions, groupSessions, orderSessions, sliceByWorkspace, type SessionFilter } from "./session_list";

function row(id: string, o: Partial<ConversationRow> = {}): ConversationRow {
  return {
    id, title: id, favorite: false, status: "active", lastRunStatus: "done", localRuntime: true, schemaVersion: 1,
    createdAt: 0, updatedAt: 0, tagIds: [], ...o,
  };
}

describe("stored layout", () => {
  it.each([
    [{ sidebarWidth: 1000 }, { sidebarWidth: 520 }],
    [{ sidebarWidth: 100 }, { sidebarWidth: 240 }],
    [{ sidebarWidth: 300.6 }, { sidebarWidth: 301 }],
    [{ sidebarWidth: "wide" }, { sidebarWidth: 275 }],
    [{ sidePaneWidth: -5 }, { sidePaneWidth: 0 }],
    [{ sidePaneWidth: 100 }, { sidePaneWidth: 360 }],
    [{ sidePaneWidth: 9000 }, { sidePaneWidth: 6000 }],
    [{ sidePaneTab: "terminal", sidePaneOpen: true }, { sidePaneTab: "terminal", sidePaneOpen: true }],
    [{ sidePaneTab: "nowhere", pinnedSummaryOpen: "yes" }, { sidePaneTab: null, pinnedSummaryOpen: true }],
  ])("%j reads as %j", (stored, expected) => {
    expect(sanitizeLayout(stored)).toEqual({ ...DEFAULT_LAYOUT, ...expected });
  });

  it("anything that is not an object reads as the defaults", () => {
    expect(sanitizeLayout(null)).toEqual(DEFAULT_LAYOUT);
    expect(sanitizeLayout("x")).toEqual(DEFAULT_LAYOUT);
  });
});

describe("desktop widths", () => {
  it.each([
    [500, 500], [1000, 736], [1400, 840], [2000, 960],
  ])("reading column for %i is %i", (available, width) => {
    expect(readingColumnWidth(available)).toBe(width);
  });

  it.each([
    [400, 240], [700, 380], [1280, 520],
  ])("sidebar maximum for a %i px viewport is %i", (viewport, max) => {
    expect(sidebarMaxWidth(viewport)).toBe(max);
  });

  it.each([
    // stored, viewport, sidebar → width
    [0, 1600, 275, 844],
    [0, 1280, 275, 524],
    [500, 1280, 275, 500],
    [2000, 1600, 275, 960],
    [0, 900, 275, 360],
  ])("side pane: stored %i in %i px with a %i px sidebar is %i", (stored, viewport, sidebar, width) => {
    expect(sidePaneWidth(stored, viewport, sidebar)).toBe(width);
  });

  it.each([
    [900, 275, 360, true],
    [900, 275, null, false],
    [1600, 275, 768, false],
    [575, 275, null, true],
  ])("a %i px window, %i px sidebar, side pane %s: overlays %s", (viewport, sidebar, pane, overlay) => {
    expect(sidebarOverlays(viewport, sidebar, pane)).toBe(overlay);
  });
});

describe("session filters", () => {
  const rows = [
    row("a"), row("fav", { favorite: true }), row("pin", { pinnedAt: 5 }), row("run", { lastRunStatus: "running" }),
    row("sched-1"), row("sched-fav", { favorite: true }), row("arch", { status: "archived", favorite: true }),
    row("tagged", { tagIds: ["t1"] }),
  ];
  const ids = (filter: SessionFilter, tags: string[] = [], running: string[] = []) =>
    filterSessions(rows, filter, { running: new Set(running) }, tags).map((r) => r.id);

  it.each([
    ["all", ["a", "fav", "pin", "run", "sched-fav", "tagged"]],
    ["favorite", ["fav", "sched-fav"]],
    ["pinned", ["pin"]],
    ["running", ["run"]],
    ["scheduled", ["sched-1", "sched-fav"]],
    ["archived", ["arch"]],
  ] as const)("%s", (filter, expected) => {
    expect(ids(filter)).toEqual(expected);
  });

  it("a running turn the store knows of counts as running, and tags narrow any filter", () => {
    expect(ids("running", [], ["a"])).toEqual(["a", "run"]);
    expect(ids("all", ["t1", "t9"])).toEqual(["tagged"]);
  });
});

describe("order and groups", () => {
  const now = new Date(2026, 5, 10, 15, 0).getTime();
  const at = (daysAgo: number, hour = 12) => new Date(2026, 5, 10 - daysAgo, hour).getTime();

  it("pinned first, most recently pinned first, then newest activity first", () => {
    const ordered = orderSessions([
      row("old", { updatedAt: 1 }), row("sent", { updatedAt: 1, lastSentAt: 50 }), row("p1", { pinnedAt: 10 }),
      row("new", { updatedAt: 40 }), row("p2", { pinnedAt: 20 }),
    ]);
    expect(ordered.map((r) => r.id)).toEqual(["p2", "p1", "sent", "new", "old"]);
  });

  it("a conversation pinned yesterday is listed under Pinned before today's", () => {
    const groups = groupSessions(orderSessions([
      row("today", { updatedAt: at(0) }), row("pinned", { updatedAt: at(1), pinnedAt: at(1) }), row("yday", { updatedAt: at(1) }),
      row("week", { updatedAt: at(7) }), row("earlier", { updatedAt: at(8) }),
    ]), now);
    expect(groups.map((g) => [g.group, g.rows.map((r) => r.id)])).toEqual([
      ["pinned", ["pinned"]], ["today", ["today"]], ["yesterday", ["yday"]], ["week", ["week"]], ["earlier", ["earlier"]],
    ]);
  });

  it("one group present gives no headings; no rows give no groups", () => {
    expect(groupSessions([row("a", { updatedAt: at(0) }), row("b", { updatedAt: at(0, 9) })], now)).toEqual([
      { group: null, rows: [expect.objectContaining({ id: "a" }), expect.objectContaining({ id: "b" })] },
    ]);
    expect(groupSessions([], now)).toEqual([]);
  });

  it("a workspace with 12 conversations shows 5 and 7 more; expanded it shows all", () => {
    const rows = Array.from({ length: 12 }, (_, i) => row(`c${i}`, { workspaceId: "w1" }));
    const [slice] = sliceByWorkspace([...rows, row("other", { workspaceId: "w2" })]);
    expect([slice.shown.length, slice.remaining]).toEqual([5, 7]);
    expect(sliceByWorkspace(rows, new Set(["w1"]))[0]).toMatchObject({ remaining: 0 });
  });
});
