// The streamed draft: deltas land in order, and subscribers hear once per animation frame
// however many deltas arrived in it.
import { describe, expect, it } from "vitest";
import { StreamDraft } from "./draft";

describe("StreamDraft", () => {
  it("batches subscriber updates to frames and keeps every delta", () => {
    const frames: Array<() => void> = [];
    const draft = new StreamDraft((fn) => frames.push(fn));
    const seen: string[] = [];
    draft.subscribe((d) => seen.push(d.snapshot().text));
    for (let i = 0; i < 1000; i++) draft.onDelta({ text: String(i % 10) });
    draft.onDelta({ reasoning: "why" });
    draft.onDelta({ tool: { index: 1, id: "c2", name: "run_shell", argsSoFar: '{"com' } });
    draft.onDelta({ tool: { index: 0, id: "c1", name: "read_file", argsSoFar: "{}" } });
    draft.onDelta({ tool: { index: 1, id: "c2", name: "run_shell", argsSoFar: '{"command":"ls"}' } });
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(seen).toEqual(["0123456789".repeat(100)]);
    draft.onDelta({ text: "!" });
    expect(frames).toHaveLength(1);
    frames.shift()!();
    const snap = draft.snapshot();
    expect(seen[1]).toBe("0123456789".repeat(100) + "!");
    expect(snap.reasoning).toBe("why");
    expect(snap.tools.map((t) => [t.id, t.args])).toEqual([["c1", "{}"], ["c2", '{"command":"ls"}']]);
    expect(snap.deltas).toBe(1005);
  });

  it("schedules nothing while nobody listens", () => {
    const frames: Array<() => void> = [];
    const draft = new StreamDraft((fn) => frames.push(fn));
    draft.onDelta({ text: "a" });
    expect(frames).toHaveLength(0);
    expect(draft.snapshot().text).toBe("a");
  });
});
