// A long block is tokenized in slices that each continue from the grammar state of the one
// before: the colours are those of the block tokenized in one go, across comments, strings and
// template literals that span a slice boundary.
import { describe, expect, it } from "vitest";
import { createHighlighterCore } from "shiki/core";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";
import { highlightCode, lineSlices, SLICE_LINES } from "./highlight";

describe("line slices", () => {
  it.each([
    ["", 2, [""]],
    ["a", 2, ["a"]],
    ["a\nb", 2, ["a\nb"]],
    ["a\nb\n", 2, ["a\nb", ""]],
    ["a\nb\nc", 2, ["a\nb", "c"]],
    ["a\nb\nc\nd\ne", 2, ["a\nb", "c\nd", "e"]],
    ["\n\n\n", 1, ["", "", "", ""]],
  ])("%j in slices of %i", (code, size, slices) => {
    expect(lineSlices(code, size)).toEqual(slices);
    expect(lineSlices(code, size).join("\n")).toBe(code);
  });
});

// Lines whose colours depend on lines far above them: a block comment, a template literal and a
// string with escapes, each opened just before a slice boundary and closed well after it.
function longSource(): string {
  const lines: string[] = [];
  for (let i = 0; lines.length < SLICE_LINES * 4; i++) {
    lines.push(`const value${i} = compute(${i}, "text ${i}\\"q"); // note ${i}`);
    if (lines.length % SLICE_LINES === SLICE_LINES - 2) lines.push("/* a comment", "that runs over", "the boundary */");
    if (lines.length % SLICE_LINES === SLICE_LINES - 1) lines.push("const t = `template", "${value0} over", "the boundary`;");
  }
  return lines.join("\n");
}

describe("sliced highlighting", () => {
  it("gives the colours of the whole block tokenized at once", async () => {
    const code = longSource();
    // The grammar compiles its patterns on their first use; on a loaded machine that alone can
    // run a line past its time limit and leave it plain, so a first pass compiles them.
    await highlightCode(`${code}\n`, "ts");
    const sliced = await highlightCode(code, "ts");
    expect(sliced).not.toBeNull();
    const [light, dark, ts] = await Promise.all([
      import("shiki/themes/github-light.mjs"),
      import("shiki/themes/github-dark.mjs"),
      import("shiki/langs/typescript.mjs"),
    ]);
    const core = await createHighlighterCore({ themes: [light.default, dark.default], langs: [ts.default], engine: createJavaScriptRegexEngine({ forgiving: true }) });
    // No time limit for the reference: a line cut short by a loaded machine would colour the
    // rest differently.
    const whole = core.codeToTokens(code, { lang: "typescript", themes: { light: "github-light", dark: "github-dark" }, defaultColor: "light", tokenizeTimeLimit: 0 });
    const flat = (lines: Array<Array<{ content: string; style?: Record<string, string>; htmlStyle?: Record<string, string>; color?: string }>>) =>
      lines.map((line) => line.map((t) => [t.content, JSON.stringify(t.style ?? t.htmlStyle ?? { color: t.color })]));
    expect(sliced!.length).toBe(code.split("\n").length);
    const a = flat(sliced!);
    const b = flat(whole.tokens);
    const differs = a.findIndex((line, i) => JSON.stringify(line) !== JSON.stringify(b[i]));
    expect(differs, `line ${differs}: ${JSON.stringify(a[differs])} vs ${JSON.stringify(b[differs])}`).toBe(-1);
  });
});
