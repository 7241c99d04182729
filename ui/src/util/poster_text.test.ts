// Poster text layout with a fixed-width measure: one unit per character, two per CJK or
// full-width character, so every expected line can be counted by hand.
import { describe, expect, it } from "vitest";
import {
  cleanInline, fitLine, fontText, lineTokens, markdownToBlocks, MONO_FAMILIES, plainExcerpt, withEllipsis, wrapBalanced, wrapText,
} from "./poster_text";

const WIDE = /[\u2E80-\u9FFF\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFFEF\u3000-\u303F]/u;
const measure = (s: string) => Array.from(s).reduce((w, ch) => w + (WIDE.test(ch) ? 2 : 1), 0);

describe("font text", () => {
  it("weight, size and families", () => {
    expect(fontText(14)).toBe(
      "400 14px PingFang SC, HarmonyOS Sans SC, MiSans, Hiragino Sans GB, Microsoft YaHei UI, Microsoft YaHei, " +
        "Noto Sans CJK SC, Source Han Sans SC, system-ui, -apple-system, Segoe UI, sans-serif",
    );
    expect(fontText(12, { weight: 600, families: MONO_FAMILIES })).toBe(
      "600 12px JetBrains Mono Variable, SF Mono, Menlo, Consolas, Noto Sans Mono CJK SC, monospace",
    );
  });
});

describe("tokens", () => {
  it.each([
    ["hello world", ["hello ", "world"]],
    ["  two  blanks", ["  ", "two  ", "blanks"]],
    ["中文ab c", ["中", "文", "ab ", "c"]],
    ["你好，世界。", ["你", "好", "，", "世", "界", "。"]],
  ])("%j", (line, tokens) => {
    expect(lineTokens(line)).toEqual(tokens);
  });
});

describe("wrapping", () => {
  it.each([
    ["fits on one line", "hello world", 11, undefined, ["hello world"]],
    ["breaks between words, trailing blanks dropped", "hello world again", 11, undefined, ["hello world", "again"]],
    ["leading blanks of the next line dropped", "aaaa    bbbb", 6, undefined, ["aaaa", "bbbb"]],
    ["a word wider than the width is cut", "abcdefghij xy", 4, undefined, ["abcd", "efgh", "ij", "xy"]],
    ["cut piece leaves room for the next word", "abcdefg hi", 4, undefined, ["abcd", "efg", "hi"]],
    ["CJK breaks between characters", "一二三四五六七", 6, undefined, ["一二三", "四五六", "七"]],
    ["CJK line full before a full-width comma keeps the comma", "一二三四五，六七", 10, undefined, ["一二三四五，", "六七"]],
    ["closing punctuation never starts a line", "一二三。", 6, undefined, ["一二三。"]],
    ["closing punctuation does not join a blank line", "，", 1, undefined, ["，"]],
    ["each source line is a paragraph; empty lines kept inside", "ab\n\ncd", 5, undefined, ["ab", "", "cd"]],
    ["CRLF normalised", "ab\r\ncd\ref", 5, undefined, ["ab", "cd", "ef"]],
    ["trailing empty lines dropped", "ab\n\n\n", 5, undefined, ["ab"]],
    ["all empty keeps one line", "\n\n", 5, undefined, [""]],
    ["limit cuts; the mark replaces the last characters", "aaa bbb ccc ddd eee", 7, 2, ["aaa bbb", "ccc dd…"]],
    ["limit cuts; the mark fits after the last line", "aaa bbb ccc ddd eee", 8, 2, ["aaa bbb", "ccc ddd…"]],
    ["limit: ellipsis shortens a full line", "aaaaaaa bbbbbbb ccc", 7, 2, ["aaaaaaa", "bbbbbb…"]],
    ["limit not reached: trailing empties still dropped", "ab\n\n", 5, 3, ["ab"]],
    ["limit exactly met: no ellipsis", "aaa bbb", 3, 2, ["aaa", "bbb"]],
  ])("%s", (_name, text, width, limit, lines) => {
    expect(wrapText(text, width, measure, limit)).toEqual(lines);
  });
});

describe("ellipsis", () => {
  it.each([
    ["room for the mark", "abc", 5, "abc…"],
    ["characters removed until it fits", "abcdef", 4, "abc…"],
    ["blanks before the mark dropped", "ab   cd", 5, "ab…"],
    ["CJK", "一二三四", 6, "一二…"],
  ])("%s", (_name, line, width, out) => {
    expect(withEllipsis(line, width, measure)).toBe(out);
  });

  it.each([
    ["abc", 3, "abc"],
    ["abcd", 3, "ab…"],
  ])("a single line %j at width %i", (line, width, out) => {
    expect(fitLine(line, width, measure)).toBe(out);
  });
});

describe("balanced wrapping", () => {
  it.each([
    ["one line stays", "short", 20, undefined, ["short"]],
    ["a stub last line is balanced", "aaaa bbbb cccc dd", 15, undefined, ["aaaa bbbb", "cccc dd"]],
    ["already even stays at the same count", "aaaa bbbb cccc dddd", 10, undefined, ["aaaa bbbb", "cccc dddd"]],
    ["cut text is not balanced", "aaaa bbbb cccc dddd eeee", 10, 2, ["aaaa bbbb", "cccc dddd…"]],
  ])("%s", (_name, text, width, limit, lines) => {
    expect(wrapBalanced(text, width, measure, limit)).toEqual(lines);
  });

  it("never narrower than 55 % of the width", () => {
    // 26 characters in 3 lines at width 20; width 11 would still give 3 lines but is below 55 %.
    const lines = wrapBalanced("a b c d e f g h i j k l m n", 20, measure);
    expect(lines.length).toBe(2);
    expect(Math.max(...lines.map(measure))).toBeGreaterThanOrEqual(11);
  });
});

describe("inline clean-up", () => {
  it.each([
    ["![alt](x.png) before", " before"],
    ["see [the docs](https://x.y) now", "see the docs now"],
    ["<b>bold</b> and <br/> tag", "bold and  tag"],
    ["**strong** __also__ ~~gone~~ `code`", "strong also gone code"],
    ["an *emphasised phrase* here", "an emphasised phrase here"],
    ["_word_", "word"],
    ["a*b*c stays", "a*b*c stays"],
    ["2 * 3 * 4", "2 * 3 * 4"],
  ])("%j", (text, out) => {
    expect(cleanInline(text)).toBe(out);
  });
});

describe("markdown to blocks", () => {
  it.each([
    ["paragraph lines joined, blank line ends it", "one\ntwo\n\nthree", [
      { type: "para", text: "one\ntwo" }, { type: "para", text: "three" }]],
    ["heading with closing hashes and up to three blanks", "   ## Title **x** ##", [{ type: "heading", text: "Title x", level: 2 }]],
    ["four blanks is not a heading", "    # no", [{ type: "para", text: "    # no" }]],
    ["rules", "---\n* * *\n___", [{ type: "rule" }, { type: "rule" }, { type: "rule" }]],
    ["code fence with language, tabs, trailing blanks", "```ts\nlet a;\n\tb\n\n```\nafter", [
      { type: "code", lines: ["let a;", "  b"], lang: "ts" }, { type: "para", text: "after" }]],
    ["tilde fence closed only by tildes; unclosed runs to the end", "~~~\n```\nx", [{ type: "code", lines: ["```", "x"], lang: "" }]],
    ["empty code block dropped", "```\n\n```", []],
    ["bullets with markers and depth", "- a\n  * b\n\t\t+ c\n          - d\n3) e\n12. f", [
      { type: "bullet", text: "a", marker: "•", depth: 0 },
      { type: "bullet", text: "b", marker: "•", depth: 1 },
      { type: "bullet", text: "c", marker: "•", depth: 2 },
      { type: "bullet", text: "d", marker: "•", depth: 3 },
      { type: "bullet", text: "e", marker: "3.", depth: 0 },
      { type: "bullet", text: "f", marker: "12.", depth: 0 }]],
    ["task items", "- [ ] todo\n- [x] done\n- [X] Done", [
      { type: "bullet", text: "todo", marker: "☐", depth: 0 },
      { type: "bullet", text: "done", marker: "☑", depth: 0 },
      { type: "bullet", text: "Done", marker: "☑", depth: 0 }]],
    ["indented line continues the item", "- item\n  more text\n  and more", [
      { type: "bullet", text: "item\nmore text\nand more", marker: "•", depth: 0 }]],
    ["indented line after a blank starts a paragraph", "- item\n\n  para", [
      { type: "bullet", text: "item", marker: "•", depth: 0 }, { type: "para", text: "  para" }]],
    ["quotes joined, a break separates", "> a\n> *b*\n\n> c", [{ type: "quote", text: "a\nb" }, { type: "quote", text: "c" }]],
    ["table rows become paragraph lines", "| A | B |\n|---|:-:|\n| 1 |  |\n| [x](u) | 2 |", [
      { type: "para", text: "A  ·  B\n1\nx  ·  2" }]],
    ["paragraph ended by a heading", "text\n# H", [{ type: "para", text: "text" }, { type: "heading", text: "H", level: 1 }]],
  ])("%s", (_name, md, blocks) => {
    expect(markdownToBlocks(md)).toEqual(blocks);
  });
});

describe("plain excerpt", () => {
  it.each([
    ["front matter, heading, emphasis", "---\ntitle: x\n---\n# Hello **world**\n\nSome _text_ here.", "Hello world\n\nSome text here."],
    ["code fences become a blank, unclosed to the end", "a\n```js\ncode\n```\nb\n```\nrest", "a\n \nb"],
    ["links, images, tags", "![i](p.png)See <b>[site](http://x)</b>", "See site"],
    ["quotes and list markers", "> quoted\n- one\n* two\n+ three", "quoted\n• one\n• two\n• three"],
    ["tables", "| a | b |\n| --- | --- |\n| 1 | 2 |", "a b \n 1 2"],
    ["line breaks and blanks collapsed", "a\n\n\n\nb   \t c", "a\n\nb c"],
  ])("%s", (_name, md, out) => {
    expect(plainExcerpt(md)).toBe(out);
  });

  it("a plain text of 401 characters gives its first 400 and an ellipsis", () => {
    const text = "x".repeat(399) + "yz";
    expect(plainExcerpt(text)).toBe("x".repeat(399) + "y…");
    expect(plainExcerpt("x".repeat(400))).toBe("x".repeat(400));
  });

  it("counts code points and trims before the ellipsis", () => {
    expect(plainExcerpt("😀😀 😀", 3)).toBe("😀😀…");
  });
});
