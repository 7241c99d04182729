// The text rules under the Markdown body: math preparation, repair of unfinished Markdown,
// link and image classification, the fade marks, the settled part of a streaming text and the
// bounded cache of rendered results.
import { describe, expect, it } from "vitest";
import { lineStart, settledLength } from "./blocks";
import { BoundedCache } from "./bounded_cache";
import { FadeMarks } from "./fade";
import { withSearchableStart } from "./highlight";
import { classifyImage, classifyLink, rewriteLinkTarget, splitFileLine } from "./links";
import { prepareMath } from "./math_prep";
import { repairUnfinished } from "./repair";

describe("math preparation", () => {
  it.each([
    ["prices stay text", "It costs $5 and $12.50.", "It costs \\$5 and \\$12.50."],
    ["amount at the start of a line", "$1,000 total", "\\$1,000 total"],
    ["amount after a CJK character, before full-width punctuation", "价格$30，很便宜", "价格\\$30，很便宜"],
    ["amount after a blank before full-width punctuation", "价格 $30，很便宜", "价格 \\$30，很便宜"],
    ["amount range with -$", "$5-$10", "\\$5-\\$10"],
    ["amount before an en dash", "$5–10", "\\$5–10"],
    ["amount at the end of the line", "pay $7\nnow", "pay \\$7\nnow"],
    ["math with digits stays math", "$1+1=2$ and $x$", "$1+1=2$ and $x$"],
    ["an escaped dollar stays", "\\$5 ", "\\$5 "],
    ["dollar after a word character stays", "US$5 each", "US$5 each"],
    ["inline parentheses become dollars", "so \\( a + b \\) holds", "so $a + b$ holds"],
    ["display brackets become a $$ block", "see \\[ x^2 \\] there", "see \n$$\nx^2\n$$\n there"],
    ["parentheses across lines are left alone", "\\( a\nb \\)", "\\( a\nb \\)"],
    ["no trigger leaves the text untouched", "plain text", "plain text"],
  ])("%s", (_, input, output) => {
    expect(prepareMath(input)).toBe(output);
  });

  it.each([
    ["a fenced block with backquotes", "```sh\necho $5 \\(x\\)\n```\ncost $5 more", "```sh\necho $5 \\(x\\)\n```\ncost \\$5 more"],
    ["a tilde fence indented three blanks", "   ~~~\n$5 \n   ~~~\n$6 ", "   ~~~\n$5 \n   ~~~\n\\$6 "],
    ["an unclosed fence to the end", "```\n$5 and \\(a\\)", "```\n$5 and \\(a\\)"],
    ["an inline code span", "run `echo $5 ` for $5 ", "run `echo $5 ` for \\$5 "],
    ["a double-backquote span", "``a $5 `b` `` and \\(c\\)", "``a $5 `b` `` and $c$"],
  ])("never changes code: %s", (_, input, output) => {
    expect(prepareMath(input)).toBe(output);
  });
});

describe("repair of unfinished Markdown", () => {
  it.each([
    ["an open code fence is closed", "text\n```js\nlet a", "text\n```js\nlet a\n```"],
    ["an open tilde fence is closed with its own fence", "~~~~\nx\n", "~~~~\nx\n~~~~"],
    ["a closed fence is left alone", "```\nx\n```\nmore", "```\nx\n```\nmore"],
    ["a fence closed just before the end is left alone", "text\n\n```ts\nx\n```\n", "text\n\n```ts\nx\n```\n"],
    ["a fence opened on the last line is closed", "text\n```ts\n", "text\n```ts\n```"],
    ["an open display formula is closed", "$$\nx^2", "$$\nx^2\n$$"],
    ["open bold is closed", "some **bold", "some **bold**"],
    ["open inline code is closed", "run `ls -l", "run `ls -l`"],
    ["open strikethrough is closed", "was ~~wrong", "was ~~wrong~~"],
    ["a link whose address is arriving shows its text", "see [the docs](https://exa", "see the docs"],
    ["a link text still arriving", "see [the do", "see the do"],
    ["finished text is unchanged", "all **done** here", "all **done** here"],
    ["a list item marker is not emphasis", "- item\n* other", "- item\n* other"],
  ])("%s", (_, input, output) => {
    expect(repairUnfinished(input)).toBe(output);
  });
});

describe("links and images", () => {
  it.each([
    ["https://a.test/x", "https://a.test/x"],
    ["mailto:a@b.test", "mailto:a@b.test"],
    ["#section", "#section"],
    ["docs/", "docs/"],
    ["example.com/path", "https://example.com/path"],
    ["src/main.ts", "#file:src%2Fmain.ts"],
    ["README.md#L12", "#file:README.md%23L12"],
    ["notes", "notes"],
  ])("rewrites %s", (input, output) => {
    expect(rewriteLinkTarget(input)).toBe(output);
  });

  it.each([
    ["https://a.test/x y", { kind: "external", url: "https://a.test/x%20y" }],
    ["#file:src%2Fa.ts%3A42", { kind: "file", path: "src/a.ts", line: 42 }],
    ["#file:%E0%A4", { kind: "text" }],
    ["#top", { kind: "anchor" }],
    ["javascript:alert(1)", { kind: "text" }],
    ["ftp://x.test", { kind: "text" }],
    ["", { kind: "text" }],
  ])("classifies %s", (href, target) => {
    expect(classifyLink(href)).toEqual(target);
  });

  it.each([
    ["a.ts:42", { path: "a.ts", line: 42 }],
    ["a.ts#L3-9", { path: "a.ts", line: 3 }],
    ["C:", { path: "C:" }],
    ["C:12", { path: "C:12" }],
    ["a.ts", { path: "a.ts" }],
  ])("splits the line of %s", (raw, parts) => {
    expect(splitFileLine(raw)).toEqual(parts);
  });

  it.each([
    ["https://i.test/a.png", "remote"],
    ["data:image/png;base64,AAAA", "inline"],
    ["data:image/svg+xml;base64,AAAA", "refused"],
    ["data:text/html;base64,AAAA", "refused"],
    ["file:///etc/passwd", "refused"],
    ["/relative.png", "refused"],
  ])("image %s is %s", (src, kind) => {
    expect(classifyImage(src).kind).toBe(kind);
  });
});

describe("fade marks", () => {
  it("appends growth, drops marks beyond a shorter text, and keeps blocks apart", () => {
    const marks = new FadeMarks();
    expect(marks.update(0, 5)).toEqual([5]);
    expect(marks.update(0, 5)).toEqual([5]);
    expect(marks.update(0, 11)).toEqual([5, 11]);
    expect(marks.update(0, 8)).toEqual([5, 8]);
    expect(marks.update(0, 3)).toEqual([3]);
    expect(marks.update(1, 4)).toEqual([4]);
    expect(marks.marksOf(0)).toEqual([3]);
  });
});

describe("searchable start assertions", () => {
  it.each([
    ["(^[ \\t]+)?(//)", "((?<![\\s\\S])[ \\t]+)?(//)"],
    ["[^a]^\\^", "[^a](?<![\\s\\S])\\^"],
    ["[[^x]--[y]]^", "[[^x]--[y]](?<![\\s\\S])"],
    ["\\[^", "\\[(?<![\\s\\S])"],
    ["abc", "abc"],
  ])("%s", (source, rewritten) => {
    expect(withSearchableStart(source)).toBe(rewritten);
  });

  it("keeps the meaning: matches only at the start, and is found after code", () => {
    const re = new RegExp(withSearchableStart("(^[ \\t]+)?(//)"), "g");
    re.lastIndex = 0;
    expect(re.exec("a(); // note")?.index).toBe(5);
    expect(new RegExp(withSearchableStart("^a"), "g").exec("ba")).toBeNull();
  });
});

describe("settled part of a streaming text", () => {
  it.each([
    ["one partial line", "abc", 0],
    ["one complete line", "abc\n", 0],
    ["two complete lines: the first is followed by a complete line", "a\nb\n", 2],
    ["a partial third line", "a\nb\nc", 2],
    ["blank lines count as lines", "a\n\n\nb", 3],
    ["a line break first", "\na", 0],
  ])("%s", (_, text, length) => {
    expect(settledLength(text, text, (t) => t)).toBe(length);
  });

  it("is the prepared share of the settled lines, or nothing when the source does not begin with it", () => {
    const prepare = (t: string) => t.replaceAll("$", "\\$");
    expect(settledLength("\\$1\n\\$2\n\\$", "$1\n$2\n$", prepare)).toBe(4);
    expect(settledLength("changed\nb\nc", "a\nb\nc", prepare)).toBe(0);
  });

  it.each([
    ["abc", 0, 0],
    ["ab\ncd", 4, 3],
    ["ab\ncd", 3, 3],
    ["a\r\nb", 3, 3],
    ["a\rb", 2, 2],
  ])("the line of %j at %i starts at %i", (text, offset, start) => {
    expect(lineStart(text, offset)).toBe(start);
  });
});

describe("bounded cache", () => {
  it("drops the least recently used entries past its entry count", () => {
    const cache = new BoundedCache<number>(2, 100);
    cache.set("a", 1, 1);
    cache.set("b", 2, 1);
    expect(cache.get("a")).toBe(1);
    cache.set("c", 3, 1);
    expect([cache.get("a"), cache.get("b"), cache.get("c")]).toEqual([1, undefined, 3]);
  });

  it("keeps its total weight within bounds and refuses an entry heavier than all of it", () => {
    const cache = new BoundedCache<string>(10, 10);
    cache.set("a", "A", 4);
    cache.set("b", "B", 4);
    cache.set("c", "C", 4);
    expect([cache.get("a"), cache.get("b"), cache.get("c")]).toEqual([undefined, "B", "C"]);
    expect(cache.weight).toBe(8);
    cache.set("huge", "H", 11);
    expect(cache.get("huge")).toBeUndefined();
    expect(cache.size).toBe(2);
    cache.set("b", "B2", 1);
    expect([cache.get("b"), cache.weight]).toEqual(["B2", 5]);
  });
});
