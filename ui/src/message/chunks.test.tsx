// @vitest-environment jsdom
// A finished body cut into chunks renders, chunk by chunk, into the same blocks as the whole
// body (checked at every cut the rules allow, against the Markdown pipeline itself), and a long
// body in the page fills in from its end until it shows all of them.
import { act } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { container, mountPerTest, root } from "../test_support/dom";
import { chunkMarkdown } from "./chunks";
import { MarkdownBody, preloadMarkdownRenderer } from "./markdown";
import { CHUNKED_MIN_CHARS } from "./renderer";

const html = (source: string) => renderToStaticMarkup(<Markdown remarkPlugins={[remarkGfm, remarkMath]}>{source}</Markdown>);

const CASES: Array<[string, string]> = [
  ["paragraphs and headings", "# Title\n\nFirst para.\n\n## Next\n\nSecond para\nwith two lines.\n\nThird.\n"],
  ["a loose list over blank lines", "- a\n\n- b\n\n  continued\n\n- c\n\nAfter.\n"],
  ["an ordered list that goes on after a blank line", "1. one\n\n2. two\n\n10) other\n\nText.\n"],
  ["a nested list with a blank line", "- a\n  - b\n\n  - c\n\nText.\n"],
  ["fences holding blank lines", "Intro.\n\n```py\nx = 1\n\n\nNot prose\n\n- not a list\n```\n\nAfter.\n\n~~~\n\nA\n~~~\n\nEnd.\n"],
  ["a fence whose info holds a backquote", "para\n\n``` a ` b\n\nmore\n\n```\ncode\n\nstill code\n```\n\nend\n"],
  ["display math over blank lines", "Before.\n\n$$\na\n\nb\n$$\n\nAfter $x$.\n\n$$x$$\n\nEnd.\n"],
  ["tables", "| a | b |\n|---|--:|\n| 1 | 2 |\n\n| c |\n|---|\n| 3 |\n\nText.\n"],
  ["quotes", "> one\n\n> two\nlazy\n\nText.\n"],
  ["setext lines after blanks", "Title\n\n===\n\ntext\n\n---\n\nmore\n"],
  ["indented code after a blank line", "para\n\n    code\n\n    more code\n\nafter\n"],
  ["inline code and emphasis", "Use ``a`b`` and `c`.\n\n**bold\nstill** and *it*.\n\nEnd.\n"],
  ["an unclosed fence at the end", "Text.\n\n```\ncode\n\nmore\n"],
];

describe("chunks of a finished body", () => {
  it.each(CASES)("render into the blocks of the whole body: %s", (_, source) => {
    const chunks = chunkMarkdown(source, 1);
    expect(chunks).not.toBeNull();
    expect(chunks!.join("")).toBe(source);
    expect(chunks!.map(html).join("\n")).toBe(html(source));
  });

  it.each([
    ["a link reference", "See [x].\n\nMore.\n\n[x]: https://x.test\n"],
    ["a footnote", "A[^1].\n\nMore.\n\n[^1]: note\n"],
    ["a comment over a blank line", "<!--\n\nhidden\n\n-->\n\nText.\n"],
    ["a pre block over a blank line", "<pre>\na\n\nb\n</pre>\n\nText.\n"],
  ])("are not cut when a later part changes an earlier one: %s", (_, source) => {
    expect(chunkMarkdown(source, 1)).toBeNull();
  });

  it("hold a long fence alone, so that it is read without the Markdown parser", () => {
    const code = Array.from({ length: 300 }, (_, i) => `line ${i}`).join("\n");
    const source = `Intro.\n\n\`\`\`ts\n${code}\n\`\`\`\n\nAfter.\n\nMore.\n`;
    expect(chunkMarkdown(source, 1_000)).toEqual(["Intro.\n\n", `\`\`\`ts\n${code}\n\`\`\`\n\n`, "After.\n\nMore.\n"]);
    // A short fence stays with the text around it.
    expect(chunkMarkdown("Intro.\n\n```\nx\n```\n\nAfter.\n", 1_000)).toEqual(["Intro.\n\n```\nx\n```\n\nAfter.\n"]);
  });

  it("are cut near the size asked for", () => {
    const source = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} ${"word ".repeat(20)}`).join("\n\n");
    const chunks = chunkMarkdown(source, 1_000)!;
    expect(chunks.length).toBeGreaterThan(15);
    for (const chunk of chunks.slice(0, -1)) expect(chunk.length).toBeGreaterThanOrEqual(1_000);
  });
});

mountPerTest();
beforeAll(async () => {
  await initI18n();
  await preloadMarkdownRenderer();
});

describe("a long finished body in the page", () => {
  it("shows the blocks of the whole body, a chunk at a time", async () => {
    const sections = Array.from({ length: 400 }, (_, k) => `## Part ${k}\n\nText of part ${k}, with \`code\` and **bold**, ${"and more words ".repeat(8)}\n\n- one\n- two\n`);
    const text = `${sections.join("\n")}\nThe last line.\n`;
    expect(text.length).toBeGreaterThan(CHUNKED_MIN_CHARS);
    await act(async () => root.render(<MarkdownBody text={text} complete />));
    const body = container.querySelector(".md-body")!;
    // Here the page cannot tell what is in view, so every chunk is rendered.
    expect(body.querySelectorAll(".md-chunk").length).toBeGreaterThan(10);
    expect(body.querySelector(".md-pending")).toBeNull();
    const whole = document.createElement("div");
    whole.innerHTML = html(text);
    const blocks = [...body.querySelectorAll(":scope > .md-chunk > *")];
    expect(blocks.map((e) => e.outerHTML.replace(/ class="[^"]*"/g, ""))).toEqual([...whole.children].map((e) => e.outerHTML.replace(/ class="[^"]*"/g, "")));
    expect(blocks.at(-1)?.textContent).toBe("The last line.");
  });
});
