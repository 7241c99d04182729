// @vitest-environment jsdom
// The review of a 5,000-line change in the interface's own code (the line diff, then the diff
// view rendered by React into jsdom), in wall-clock time of this process: a 5,000-line file
// whose every line changed, a 5,000-line file created, and a 1,200-line middle with every other
// line changed (the longest that is aligned line by line). Prints a table; the goal is under
// 200 ms from the two texts to the rendered rows (first showing).
// Run: npx vitest run --config bench/vitest.config.ts bench/review.bench.ts
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, expect, it } from "vitest";
import { initI18n } from "../src/i18n";
import { DiffView } from "../src/review/diff_view";
import { lineDiff } from "../src/review/line_diff";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const RUNS = Number(process.env.VEK_BENCH_RUNS ?? 15);
const GOAL_MS = 200;

const lines = (n: number, word: (i: number) => string) => Array.from({ length: n }, (_, i) => word(i)).join("\n") + "\n";

// `goal`: held to the 200 ms goal; the aligned worst case is shown for what it costs.
const CASES: Array<{ name: string; old: string; next: string; goal?: boolean }> = [
  { name: "5,000 lines, every line changed", old: lines(5000, (i) => `const value${i} = compute(${i}); // original`), next: lines(5000, (i) => `const value${i} = compute(${i} + 1); // changed`), goal: true },
  { name: "5,000-line file created", old: "", next: lines(5000, (i) => `row ${i}: ${"x".repeat(i % 80)}`), goal: true },
  { name: "1,200 lines, every other changed", old: lines(1200, (i) => `line ${i}`), next: lines(1200, (i) => (i % 2 ? `line ${i} edited` : `line ${i}`)) },
];

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)]!;
}

function once(old: string, next: string, all: boolean): { diffMs: number; renderMs: number; rows: number } {
  const place = document.body.appendChild(document.createElement("div"));
  const root = createRoot(place);
  const t0 = performance.now();
  const diff = lineDiff(old, next);
  const t1 = performance.now();
  act(() => root.render(createElement(DiffView, { diff, layout: "unified", wrap: false })));
  if (all) act(() => place.querySelector<HTMLButtonElement>("[data-action=diff-show-all]")?.click());
  const t2 = performance.now();
  const rows = place.querySelectorAll("[data-diff-line]").length;
  act(() => root.unmount());
  place.remove();
  return { diffMs: t1 - t0, renderMs: t2 - t1, rows };
}

beforeAll(async () => {
  await initI18n();
});

it("reviews a 5,000-line change", () => {
  const totals: number[] = [];
  const table: string[] = ["| case | diff (ms) | first showing (ms) | total (ms) | rows shown | all rows (ms) |", "|---|---:|---:|---:|---:|---:|"];
  for (const c of CASES) {
    once(c.old, c.next, false);
    const runs = Array.from({ length: RUNS }, () => once(c.old, c.next, false));
    const whole = Array.from({ length: 3 }, () => once(c.old, c.next, true));
    const diffMs = median(runs.map((r) => r.diffMs));
    const renderMs = median(runs.map((r) => r.renderMs));
    const total = median(runs.map((r) => r.diffMs + r.renderMs));
    const allMs = median(whole.map((r) => r.diffMs + r.renderMs));
    table.push(`| ${c.name} | ${diffMs.toFixed(1)} | ${renderMs.toFixed(1)} | ${total.toFixed(1)} | ${runs[0]!.rows} | ${allMs.toFixed(0)} (${whole[0]!.rows} rows) |`);
    if (c.goal) totals.push(total);
  }
  console.log(table.join("\n"));
  for (const total of totals) expect(total).toBeLessThan(GOAL_MS);
});
