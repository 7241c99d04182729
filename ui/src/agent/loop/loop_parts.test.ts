// The loop's pure parts: markers stay data, the repetition detector's rules, the verdict on a
// final reply, and the message tail a resumed run sends.
import { describe, expect, it } from "vitest";
import type { ModelMessage } from "../transport";
import { ContextGauge, estimateMessagesTokens, estimateTextTokens } from "./context";
import { diagnose } from "./diagnosis";
import { hasOpenTodos, todoProgress, todosFromHistory } from "./todos";
import { closeThink, escapeAttr, toolMarker, visibleText, withParagraph } from "./markers";
import { CONTINUE_TEXT, INTERRUPTED_CALL_TEXT, NOT_EXECUTED_TEXT, resumedTail, withStreamedPart, WRAP_UP_TEXT } from "./messages";
import { cutRepetition, RepetitionDetector } from "./repetition";
import { pagesReadBlock } from "./run";
import type { Checkpoint } from "./types";

describe("markers", () => {
  it("escapes attribute values so model text cannot open markup", () => {
    const marker = toolMarker('c"1', "run_shell", { command: 'echo "<b>" && rm\nx > y' });
    expect(marker).toBe('<tool_use id="c&quot;1" name="run_shell" arg="echo &quot;&lt;b&gt;&quot; &amp;&amp; rm x &gt; y" />');
    expect(marker.match(/</g)).toHaveLength(1);
  });

  it.each([
    [{ path: "src", query: "q" }, ' arg="q"'],
    [{ filename: "a.md", path: "b" }, ' arg="a.md"'],
    [{ url: "", path: "p" }, ' arg="p"'],
    [{ other: 1 }, ""],
  ])("takes the first present argument of %j", (args, attr) => {
    expect(toolMarker("i", "n", args)).toBe(`<tool_use id="i" name="n"${attr} />`);
  });

  it("puts markers on their own paragraph and strips them from what the model sees again", () => {
    const content = withParagraph(withParagraph("Looking.", toolMarker("a", "list_dir", { path: "." })), "Done.").trimEnd();
    expect(content).toBe('Looking.\n\n<tool_use id="a" name="list_dir" arg="." />\n\nDone.');
    expect(visibleText(`<think>plan</think>\n\n${content}`)).toBe("Looking.\n\nDone.");
    expect(escapeAttr("a\r\nb")).toBe("a b");
    expect(closeThink("x<think>half")).toBe("x<think>half</think>\n\n");
    expect(closeThink("<think>a</think>b")).toBe("<think>a</think>b");
  });
});

function feed(detector: RepetitionDetector, text: string, piece = 100) {
  for (let i = 0; i < text.length; i += piece) {
    const hit = detector.push(text.slice(i, i + piece));
    if (hit) return { hit, at: i + piece };
  }
  return null;
}

describe("repetition detector", () => {
  // Text that never repeats itself, not even with its digits masked.
  const WORDS = ["amber", "bridge", "cactus", "delta", "ember", "fjord", "glacier", "harbor", "island", "jungle", "kettle", "lantern", "meadow", "nectar"];
  const prose = (n: number) => {
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    return Array.from({ length: n }, () => `${WORDS[next() % WORDS.length]} ${WORDS[next() % WORDS.length]}${next() % 3 === 0 ? ". " : " "}`).join("");
  };

  it("fires on a short period repeated over 3000 characters and cuts back to two periods", () => {
    const unit = "I will now check the file again. ";
    const text = prose(20) + unit.repeat(200);
    const found = feed(new RepetitionDetector(), text);
    expect(found).not.toBeNull();
    expect(found!.hit.period).toBe(unit.length);
    expect(found!.hit.repeats).toBeGreaterThanOrEqual(20);
    const sent = text.slice(0, found!.at);
    const cut = cutRepetition(sent, found!.hit);
    expect(cut.endsWith(unit.repeat(2).trimEnd()) || cut.endsWith(unit.repeat(2))).toBe(true);
    expect(cut.length).toBeLessThan(sent.length);
  });

  it("stays quiet on varied text and under 3000 characters", () => {
    expect(feed(new RepetitionDetector(), prose(400))).toBeNull();
    expect(feed(new RepetitionDetector(), "ab".repeat(1400))).toBeNull();
  });

  it("catches long periods at five repeats over 6000 characters", () => {
    const block = prose(400).slice(0, 1300);
    expect(block.length).toBeGreaterThanOrEqual(256);
    expect(feed(new RepetitionDetector(), prose(5) + block.repeat(7))).not.toBeNull();
  });

  it("maps digits to find counters that repeat", () => {
    const lines = Array.from({ length: 1000 }, (_, i) => `row ${String(i).padStart(4, "0")}\n`).join("");
    const found = feed(new RepetitionDetector(), lines);
    expect(found).not.toBeNull();
    expect(found!.hit.repeats).toBeGreaterThanOrEqual(60);
  });

  it("needs four times as much inside an open code fence", () => {
    const unit = "x = x + 1  # again\n";
    const body = unit.repeat(230);
    expect(feed(new RepetitionDetector(), body)).not.toBeNull();
    expect(feed(new RepetitionDetector(), "```python\n" + body)).toBeNull();
    expect(feed(new RepetitionDetector(), "```python\n" + unit.repeat(900))).not.toBeNull();
  });
});

describe("diagnosis of the final reply", () => {
  const base = { answer: "Here it is.", reasoning: "", finishReason: "stop", toolsRan: 1, offeredTools: ["read_file", "run_shell"] };
  it.each([
    ["a plain answer", {}, "ok"],
    ["tool tags written as text", { toolsRan: 0, answer: "<read_file path='a'/>" }, "text_emulated_tools"],
    ["tags after tools ran", { answer: "<read_file>" }, "ok"],
    ["cut at the limit", { finishReason: "length" }, "truncated"],
    ["calls announced but none ran", { finishReason: "tool_calls", toolsRan: 0 }, "tool_calls_lost"],
    ["nothing at all", { answer: "", toolsRan: 0 }, "empty"],
    ["reasoning only", { answer: " ", reasoning: "hmm", toolsRan: 0 }, "no_answer"],
    ["tools then no text", { answer: "" }, "no_answer"],
  ])("%s", (_case, over, verdict) => {
    expect(diagnose({ ...base, ...over })).toBe(verdict);
  });
});

describe("resumed tail", () => {
  const state = (tail: Checkpoint["tail"], extra: Partial<Checkpoint> = {}): Checkpoint => ({
    v: 1, tail, step: 3, modelCalls: 3, shellRepairBudget: 2, budgetUsed: 0, sources: [], queries: [], artifacts: [], todos: [], ...extra,
  });
  const call = (id: string, name = "read_file") => ({ id, type: "function" as const, function: { name, arguments: "{}" } });

  it("answers unfinished calls after the results that arrived and asks to continue", () => {
    const tail = resumedTail(
      state([{ role: "assistant", content: "", tool_calls: [call("a"), call("b")] }, { role: "tool", tool_call_id: "b", content: "B" }], { partialReasoning: "thinking" }),
      "continue",
    );
    expect(tail.map((m) => [m.role, m.tool_call_id ?? null, m.content])).toEqual([
      ["assistant", null, ""],
      ["tool", "b", "B"],
      ["tool", "a", INTERRUPTED_CALL_TEXT],
      ["assistant", null, "thinking"],
      ["user", null, CONTINUE_TEXT],
    ]);
  });

  it("asks for the wrap-up, continuing a reply that was cut off", () => {
    const plain = resumedTail(state([]), "wrapUp");
    expect(plain).toEqual([{ role: "user", content: WRAP_UP_TEXT }]);
    const cut = resumedTail(state([{ role: "assistant", content: "The result so f" }]), "wrapUp");
    expect(cut[1].content).toMatch(/^\[SYSTEM\] WRAP UP NOW\..*continue it seamlessly/);
    expect(NOT_EXECUTED_TEXT).toContain("Not executed");
  });
});

describe("pages read block", () => {
  it("lists at most 40 addresses and counts the rest", () => {
    const urls = Array.from({ length: 43 }, (_, i) => `https://p${i}.test/`);
    const lines = pagesReadBlock(urls).split("\n");
    expect(lines[0]).toBe("[PAGES ACTUALLY READ] (recorded by the client, not model output)");
    expect(lines.filter((l) => l.startsWith("- "))).toHaveLength(40);
    expect(lines[lines.length - 1]).toBe("(3 more addresses read, not listed)");
    expect(pagesReadBlock(["https://a.test/"]).split("\n").slice(-1)).toEqual(["- https://a.test/"]);
  });
});

describe("context estimate", () => {
  it.each([
    ["", 0],
    ["abc", 1],
    ["abcd", 2],
    ["你好", 2],
    ["你好ab", 3],
    ["こんにちは", 5],
    ["한국어", 3],
    ["ＡＢ", 2],
    ["𠀀x", 2],
  ])("%j is about %i tokens", (text, tokens) => {
    expect(estimateTextTokens(text)).toBe(tokens);
  });

  it("counts each message's overhead and its tool calls", () => {
    const messages: ModelMessage[] = [
      { role: "user", content: "abcdef" },
      { role: "assistant", content: null, tool_calls: [{ id: "c", type: "function", function: { name: "read_file", arguments: '{"path":"a"}' } }] },
    ];
    expect(estimateMessagesTokens(messages)).toBe(8 + 2 + (8 + 3 + 4));
  });

  it("starts from the upstream's count once there is one, adding only what came after", () => {
    const gauge = new ContextGauge();
    const first: ModelMessage[] = [{ role: "user", content: "abc" }];
    expect(gauge.level(first, "x".repeat(30))).toBe(9 + 10);
    gauge.report(1000, first.length);
    gauge.report(undefined, 5);
    const next: ModelMessage[] = [...first, { role: "assistant", content: "abcdef" }];
    expect(gauge.level(next, "x".repeat(30))).toBe(1000 + 10);
  });
});

describe("todos", () => {
  it("reads the list the last successful todo_write of earlier turns left", () => {
    const turn = (id: string, text: string) => [
      { role: "assistant", content: "", tool_calls: [{ id, type: "function", function: { name: "todo_write", arguments: "{}" } }] },
      { role: "tool", tool_call_id: id, content: text },
    ];
    const older = turn("t1", "Todo list updated (0/1 completed)\n\n- [pending] a: old");
    const newer = turn("t2", "Todo list updated (1/2 completed)\n\n- [completed] a: Read: the notes\n- [in_progress] b: Summarise");
    const refused = turn("t3", "duplicate id: a");
    expect(todosFromHistory([older, newer, refused])).toEqual([
      { id: "a", status: "completed", content: "Read: the notes" },
      { id: "b", status: "in_progress", content: "Summarise" },
    ]);
    expect(todosFromHistory([[{ role: "tool", tool_call_id: "x", content: "Todo list updated\n- [pending] z: not a todo call" }]])).toEqual([]);
  });

  it.each([
    [[], "", false],
    [[{ id: "a", content: "x", status: "completed" }], "todos 1/1", false],
    [[{ id: "a", content: "x", status: "cancelled" }, { id: "b", content: "y", status: "pending" }], "todos 0/2", true],
  ])("%j: %s, open %s", (todos, progress, open) => {
    expect(todoProgress(todos)).toBe(progress);
    expect(hasOpenTodos(todos)).toBe(open);
  });
});

describe("the reply a run was streaming when it stopped", () => {
  const saved: Checkpoint = { v: 1, tail: [{ role: "tool", tool_call_id: "a", content: "ok" }], step: 1, modelCalls: 1, shellRepairBudget: 2, budgetUsed: 0, sources: [], queries: [], artifacts: [], todos: [] };
  const before = '<tool_use id="a" name="list_dir" arg="." />\n\n';
  it.each([
    ["text", `${before}Half of the ans`, "Half of the ans", undefined],
    ["reasoning, then text", `${before}<think>first this</think>\n\nHalf`, "Half", undefined],
    ["open reasoning alone", `${before}<think>still thinking`, undefined, "still thinking"],
    ["nothing yet", before, undefined, undefined],
  ])("%s is read back from the stored content", (_case, content, text, reasoning) => {
    const state = withStreamedPart({ ...saved, partialFrom: before.length }, content);
    expect(state.partialFrom).toBeUndefined();
    expect(state.tail.slice(1)).toEqual(text ? [{ role: "assistant", content: text }] : []);
    expect(state.partialReasoning).toBe(reasoning);
  });

  it("leaves a checkpoint without a streamed part as it is", () => {
    expect(withStreamedPart(saved, "anything")).toBe(saved);
  });
});
