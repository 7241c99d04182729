// The pace of a list: when it counts as too fast to read, and the answers shown plain meanwhile
// getting their full rendering one per frame once it slows, in the order they asked.
import { describe, expect, it } from "vitest";
import { LightRows, PACE_WINDOW_MS } from "./light_rows";

const VIEW = 700;

function rig() {
  let now = 0;
  const frames: Array<() => void> = [];
  const rows = new LightRows(() => VIEW, () => now, (cb) => frames.push(cb));
  return {
    rows,
    at: (t: number) => void (now = t),
    // Runs the frames due now (each may ask for the next one).
    frame: () => {
      const due = frames.splice(0);
      for (const cb of due) cb();
    },
  };
}

describe("list pace", () => {
  it.each<[string, Array<[number, number]>, number, boolean]>([
    ["no scrolling", [], 10, false],
    ["a wheel's small steps", [[0, 5000], [16, 4900], [32, 4800], [48, 4700]], 50, false],
    ["more than a view within the window", [[0, 5000], [30, 4700], [60, 4500], [90, 4250]], 95, true],
    ["one step of more than half a view", [[0, 5000], [200, 4600]], 210, true],
    ["the same step once the window has passed", [[0, 5000], [200, 4600]], 200 + PACE_WINDOW_MS + 1, false],
    ["a jump across the list", [[0, 40000], [16, 0]], 20, true],
  ])("%s", (_name, samples, at, fast) => {
    const r = rig();
    for (const [t, top] of samples) {
      r.at(t);
      r.rows.note(top);
    }
    r.at(at);
    expect(r.rows.fast()).toBe(fast);
  });

  it("upgrades waiting answers one per frame once slow, in order; a cancelled one never", () => {
    const r = rig();
    r.at(0);
    r.rows.note(9000);
    r.at(10);
    r.rows.note(8000);
    const done: string[] = [];
    r.rows.wait(() => done.push("a"));
    const cancel = r.rows.wait(() => done.push("b"));
    r.rows.wait(() => done.push("c"));
    r.frame();
    expect(done).toEqual([]);
    cancel();
    r.at(10 + PACE_WINDOW_MS + 1);
    r.frame();
    expect(done).toEqual(["a"]);
    r.frame();
    expect(done).toEqual(["a", "c"]);
    r.frame();
    expect(r.rows.pending).toBe(0);
    // Asking again starts the frames again.
    r.rows.wait(() => done.push("d"));
    r.frame();
    expect(done).toEqual(["a", "c", "d"]);
  });
});
