// The screen's own logic without a page: the history window's steps, the context usage that
// triggers an automatic compaction, and the run manager's start, stop and shutdown.
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../agent/chat/types";
import { contextUsage, needsAutoCompact } from "./context_usage";
import { fillStep, hiddenCount, initialWindow, reveal, revealAll, type WindowState } from "./message_window";
import { RunManager, type RunSettle } from "./run_manager";
import { quoteText } from "./actions";

describe("history window", () => {
  it("shows 30 of 500 first, then fills to the last 120 in steps of 24", () => {
    let w: WindowState | null = initialWindow();
    const steps: number[] = [w.shown];
    for (let next = fillStep(500, w); next; next = fillStep(500, next)) {
      steps.push(next.shown);
      w = next;
    }
    expect(steps).toEqual([30, 54, 78, 102, 120]);
    expect(hiddenCount(500, w!)).toBe(380);
  });

  it("reveal adds 60 to the allowance; find in page shows everything; short histories show whole", () => {
    const filled: WindowState = { shown: 120, extra: 0, all: false };
    const more = reveal(500, filled);
    expect(more).toMatchObject({ extra: 60, shown: 180 });
    expect(fillStep(500, more)).toBeNull();
    expect(revealAll(500, more)).toMatchObject({ all: true, shown: 500 });
    expect(fillStep(20, initialWindow())).toBeNull();
    expect(hiddenCount(20, initialWindow())).toBe(0);
  });
});

describe("context usage", () => {
  const answer = (usage: unknown, extra: Partial<ChatMessage> = {}): ChatMessage => ({ key: String(Math.random()), role: "assistant", content: "x", status: "done", timestamp: 0, usage, ...extra });
  const user: ChatMessage = { key: "u", role: "user", content: "q", status: "done", timestamp: 0 };

  it.each<[string, ChatMessage[], number]>([
    ["last main call, not a tool's or a subagent's", [answer({ calls: [{ prompt_tokens: 500 }, { prompt_tokens: 900 }, { prompt_tokens: 50, tool: "x" }, { prompt_tokens: 70, subagent: true }] }), user], 900],
    ["total prompt tokens without calls", [answer({ prompt_tokens: 1234 })], 1234],
    ["a compaction call gives 0", [answer({ calls: [{ prompt_tokens: 800, compaction: true }] })], 0],
    ["a compaction boundary after usage gives 0", [answer({ prompt_tokens: 5000 }), answer(undefined, { format: "compaction" })], 0],
    ["walks back past messages without usage", [answer({ prompt_tokens: 42 }), user, answer(undefined)], 42],
    ["nothing known", [user], 0],
  ])("%s", (_name, messages, used) => {
    expect(contextUsage(messages, 1000)).toEqual({ used, limit: 1000 });
  });

  it("asks for a compaction from 95 % of the window", () => {
    expect(needsAutoCompact({ used: 950, limit: 1000 })).toBe(true);
    expect(needsAutoCompact({ used: 949, limit: 1000 })).toBe(false);
    expect(needsAutoCompact({ used: 950, limit: 0 })).toBe(false);
  });
});

describe("run manager", () => {
  it("runs one per conversation, stops with the user's reason and shuts all down for app exit", async () => {
    const m = new RunManager();
    const seen: string[][] = [];
    m.subscribe((ids) => seen.push(ids));
    const settles: RunSettle[] = [];
    const wait = (signal: AbortSignal) => new Promise<void>((resolve) => signal.addEventListener("abort", () => resolve()));
    const a = m.start("a", wait, (s) => settles.push(s));
    expect(m.start("a", async () => {})).toBe(a);
    void m.start("b", wait, (s) => settles.push(s));
    expect(m.runningSessionIds()).toEqual(["a", "b"]);
    expect(m.stop("a")).toBe(true);
    await a;
    expect(m.isRunning("a")).toBe(false);
    m.shutdown();
    await new Promise((r) => setTimeout(r, 0));
    expect(settles).toEqual([{ cancelled: "user" }, { cancelled: "app-exit" }]);
    expect(seen.at(-1)).toEqual([]);
    expect(m.stop("a")).toBe(false);
  });

  it("hands a failure to the settle callback and frees the slot", async () => {
    const m = new RunManager();
    let settled: RunSettle | null = null;
    await m.start("a", async () => {
      throw new Error("boom");
    }, (s) => (settled = s));
    expect(settled).toMatchObject({ cancelled: null, error: new Error("boom") });
    expect(m.isRunning("a")).toBe(false);
  });
});

it("quotes every line and ends with a blank line", () => {
  expect(quoteText("a\nb")).toBe("> a\n> b\n\n");
});
