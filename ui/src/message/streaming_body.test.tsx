// @vitest-environment jsdom
// A body rendered as it streams, in pieces: at every step it shows the same page as the whole
// text rendered at once, finished blocks are not run through the renderer again, formulas are
// typeset once, code still arriving stays plain, and a body shown again is not rendered anew.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../i18n";
import { MarkdownBody, preloadMarkdownRenderer, type MarkdownBodyProps } from "./markdown";
import { CHUNKED_MIN_CHARS, STREAM_RENDER_CHARS } from "./renderer";
import { container, mountPerTest, remount, root } from "../test_support/dom";

// Every run of the Markdown pipeline, by the text it was given, and every tree KaTeX typesets,
// by its text.
const runs = vi.hoisted(() => ({ sources: [] as string[], typeset: [] as string[] }));
vi.mock("react-markdown", async (importOriginal) => {
  const real = await importOriginal<typeof import("react-markdown")>();
  const counted = (options: Parameters<typeof real.default>[0]) => {
    runs.sources.push(String(options.children ?? ""));
    return real.default(options);
  };
  return { ...real, default: counted };
});
vi.mock("rehype-katex", async (importOriginal) => {
  const real = await importOriginal<typeof import("rehype-katex")>();
  const textOf = (node: unknown): string => {
    const n = node as { value?: string; children?: unknown[] };
    return n.value ?? (n.children ?? []).map(textOf).join("");
  };
  const counted = (options: Parameters<typeof real.default>[0]) => {
    const transform = real.default(options);
    return (tree: Parameters<typeof transform>[0], file: Parameters<typeof transform>[1]) => {
      runs.typeset.push(textOf(tree));
      return transform(tree, file);
    };
  };
  return { ...real, default: counted };
});

mountPerTest();
beforeAll(async () => {
  await initI18n();
  await preloadMarkdownRenderer();
});
beforeEach(() => {
  runs.sources = [];
  runs.typeset = [];
});

// A citation function of its own per body keeps two bodies from sharing rendered results, so
// that each is rendered by its own path; it leaves every link as it is.
const ownCitation = () => () => null;

async function show(target: Root, props: MarkdownBodyProps): Promise<void> {
  await act(async () => target.render(<MarkdownBody {...props} />));
}

// The page as markup with each element's attributes in name order. A node React reuses while it
// updates any body keeps its attributes in the order they were set, and an emptied style
// attribute; neither shows.
function page(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.textContent);
  if (!(node instanceof Element)) return "";
  const attributes = [...node.attributes]
    .filter((a) => !(a.name === "style" && a.value === ""))
    .map((a) => `${a.name}=${JSON.stringify(a.value)}`)
    .sort();
  return `<${node.localName} ${attributes.join(" ")}>${[...node.childNodes].map(page).join("")}</>`;
}

// The page of the whole text rendered at once by a body that has seen nothing before.
async function wholeRendering(props: MarkdownBodyProps): Promise<string> {
  const place = document.createElement("div");
  const fresh = createRoot(place);
  await show(fresh, { ...props, citation: ownCitation() });
  const html = page(place);
  act(() => fresh.unmount());
  return html;
}

// Cut points: every `step` characters, and every line end, so that both small and line-sized
// arrivals are seen.
function cuts(text: string, step: number): number[] {
  const at = new Set<number>();
  for (let i = step; i < text.length; i += step) at.add(i);
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) at.add(i + 1);
  at.add(text.length);
  return [...at].sort((a, b) => a - b);
}

const TRICKY: Array<[string, string]> = [
  ["a list continued after a nested code block", "1. one\n\n   ```\n   code\n   ```\n\n2. two\n\n```\nouter\n```\n\n3. three\nlazy line\n\nAfter the list.\n"],
  ["a list that turns loose late", "- a\n- b\n\n- c\n\nAfter.\n\n- d\n* e\n"],
  ["reference links defined at the end", "See [the docs][d] and [x].\n\nMore text here.\n\nAnd more.\n\n[d]: https://example.com/docs\n[x]: https://x.test\n\nTail.\n"],
  ["a footnote defined later", "A claim[^1] stands.\n\nMore text.\n\nEven more.\n\n[^1]: The source.\n\nAfter.\n"],
  ["a table growing row by row", "Intro line.\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n\nAfter the table.\n"],
  ["a table whose head ends a paragraph", "para\n| a | b |\n|---|---|\n| 1 | 2 |\n\nnext\n"],
  ["TeX across arrivals", "Euler $e^{i\\pi}+1=0$ holds.\n\n$$\n\\int_0^1 x\\,dx\n$$\n\nand \\[ a^2 \\] and \\( b \\) and $5 off.\n\nDone $x$.\n"],
  ["display brackets over a blank line", "Before.\n\n\\[\na\n\nb\n\\]\n\nAfter $y$.\n"],
  ["an unfinished fence", "Here:\n\n```\nprint(1)\nprint(2)\n"],
  ["a fence whose info holds a backquote", "para\n``` a ` b\nmore\n\nnext para\nand more\n"],
  ["a line that looks like a heading at first", "para\n#x not a heading\n# real heading\n\ntext\n"],
  ["HTML in the text", "Before <script>window.__pwned = 1</script> after.\n\n<div onclick=\"x()\">\n<b>z</b>\n</div>\n\nLook <img src=x onerror=\"y()\"> here.\n"],
  ["setext headings", "Title\n---\n\ntext\n===\n\npara\n-\n"],
  ["quotes with lazy lines", "> quote\ncontinued\n\n> q2\n- item\n\nend\n"],
  ["code spans reaching over lines", "a `code\n$x$ more` b $5 and $z$\n\nnext\n\nlast\n"],
  ["emphasis repaired while it streams", "some **bold\nstill** here\n\n*it* and ~~gone~~\n\nend\n"],
  ["an HTML block over a blank line", "<details>\n<summary>x</summary>\n\ntext\n</details>\n\nafter\n"],
  ["indented code and thematic breaks", "para\n\n    code\n\n***\n\n---\n\nafter\n"],
  ["Windows line ends", "a\r\n\r\nb\r\n- c\r\n\r\nd\r\n"],
  ["a fence alone, opened and closed across arrivals", "```\nconst a = 1;\n\nconst b = 2;\n```\n\nAfter.\n\nMore.\n\nEnd.\n"],
  ["a tilde fence closed by a longer fence, blank lines after it", "Intro.\n\n~~~py\nx = 1\n\ny = 2\n~~~~\n\n\nAfter.\n"],
  ["fence-like lines inside a fence", "```\n```js\ninner\n    ```\n  ```\n\n```\nsecond\n"],
  ["inline code with backquote runs next to a fence", "Use ``a`b`` and `c`.\n\n```\n`x`\n```\n"],
  ["links and images", "[docs](https://example.com/a) and [file](src/a.ts:3)\n\n![chart](https://img.test/c.png)\n\n<https://auto.test> www.example.com\n"],
];

describe("rendering in pieces", () => {
  it.each(TRICKY)("shows the same page as the whole text at every step: %s", async (_, text) => {
    for (const step of [1, 7]) {
      remount();
      const citation = ownCitation();
      for (const at of cuts(text, step)) {
        const props = { text: text.slice(0, at), complete: false };
        await show(root, { ...props, citation });
        expect(page(container), `${JSON.stringify(props.text)} (step ${step})`).toBe(await wholeRendering(props));
      }
      runs.sources = [];
      await show(root, { text, complete: true, citation });
      const during = [...runs.sources];
      expect(page(container)).toBe(await wholeRendering({ text, complete: true }));
      // Bodies that define references or footnotes are rendered whole; the others were split (a
      // piece that is one fenced block does not run the pipeline at all).
      const whole = /^\[\^?\w+\]:/m.test(text);
      const split = during.length === 0 || during[0]!.length < text.length;
      expect(split, `the last piece is not the whole text: ${JSON.stringify(during)}`).toBe(!whole);
    }
  });

  it("runs the renderer only on the last block once earlier ones are finished, with and without fade", async () => {
    const paragraphs = Array.from({ length: 6 }, (_, i) => `Paragraph ${i} with [a link](https://a.test/${i}) and some words.`);
    for (const fade of [false, true]) {
      remount();
      const citation = ownCitation();
      let text = "";
      for (const p of paragraphs) {
        text += `${p}\n\n`;
        await show(root, { text, complete: false, fade, citation });
      }
      for (const word of ["Last", " one", " two", " three"]) {
        text += word;
        runs.sources = [];
        await show(root, { text, complete: false, fade, citation });
        if (word !== "Last") expect(runs.sources).toEqual([text.slice(text.indexOf("Paragraph 5"))]);
      }
      expect([...container.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(paragraphs.map((_, i) => `https://a.test/${i}`));
      if (!fade) expect(page(container)).toBe(await wholeRendering({ text, complete: false }));
    }
  });

  it("keeps the fade-in of finished blocks and of the growing one, and fades in only what arrives", async () => {
    const citation = ownCitation();
    const pieces = () => [...container.querySelectorAll(".sd-fade")].map((p) => p.textContent);
    const nodes = () => [...container.querySelectorAll(".sd-fade")];
    await show(root, { text: "First block.\n\nSecond", complete: false, fade: true, citation });
    await show(root, { text: "First block.\n\nSecond block.\n\nThird", complete: false, fade: true, citation });
    const before = nodes();
    // The first block is finished here and leaves the tail; the second and third stay in the page.
    await show(root, { text: "First block.\n\nSecond block.\n\nThird block.\n\nFourth", complete: false, fade: true, citation });
    expect(pieces()).toEqual(["First block.", "Second", " block.", "Third", " block.", "Fourth"]);
    const same = (now: Element[], then: Element[]) => then.every((node, i) => now[i] === node);
    expect(same(nodes(), before)).toBe(true);
    const again = nodes();
    await show(root, { text: "First block.\n\nSecond block.\n\nThird block.\n\nFourth block.\n\nFifth", complete: false, fade: true, citation });
    expect(same(nodes(), again)).toBe(true);
  });

  it("shows a body rendered before without running the renderer again", async () => {
    const text = "| a | b |\n|---|---|\n| 1 | 2 |\n\nThe sum is $\\sum_i n_i = 2$.\n\n- one\n- two\n";
    await show(root, { text, complete: true });
    const html = container.innerHTML;
    expect(runs.sources.length).toBeGreaterThan(0);
    remount();
    runs.sources = [];
    await show(root, { text, complete: true });
    expect(runs.sources).toEqual([]);
    expect(container.innerHTML).toBe(html);
  });
});

describe("long code blocks", () => {
  const lines = Array.from({ length: 450 }, (_, i) => `line ${i} = ${i} * 2; // ${"x".repeat(i % 7)}`);
  // No language: the colours arrive later, and are not what is compared here.
  const text = `Here:\n\n\`\`\`\n${lines.join("\n")}\n\`\`\`\n\nDone.\n`;

  it("stream into the same page as the whole text, in slabs of lines, and copy all of their text", async () => {
    const citation = ownCitation();
    const at = cuts(text, 997).filter((n, i, all) => i % 37 === 0 || n === all[all.length - 1]);
    for (const n of at) {
      const props = { text: text.slice(0, n), complete: false };
      await show(root, { ...props, citation });
      expect(page(container), `${n} characters`).toBe(await wholeRendering(props));
    }
    await show(root, { text, complete: true, citation });
    expect(page(container)).toBe(await wholeRendering({ text, complete: true }));
    expect(container.querySelectorAll(".md-code-slab-box")).toHaveLength(3);
    expect(container.querySelector(".md-code code")?.textContent?.replace(/\n/g, "")).toBe(lines.join(""));
    let copied = "";
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void (copied = t) } });
    await act(async () => container.querySelector<HTMLButtonElement>("[data-action=copy]")!.click());
    expect(copied).toBe(lines.join("\n"));
  });

  it("are read without the Markdown parser when a piece is the block alone", async () => {
    const citation = ownCitation();
    await show(root, { text: `Intro.\n\n\`\`\`ts\n${lines.slice(0, 200).join("\n")}`, complete: false, citation });
    runs.sources = [];
    await show(root, { text: `Intro.\n\n\`\`\`ts\n${lines.slice(0, 300).join("\n")}`, complete: false, citation });
    await caughtUp();
    expect(runs.sources).toEqual([]);
    expect(container.querySelector(".md-code code")?.textContent?.includes("line 299")).toBe(true);
  });
});

describe("heavy work while streaming", () => {
  it("typesets each formula once while the text after it keeps arriving", async () => {
    const citation = ownCitation();
    let text = "Energy $E = mc^{2}_{\\text{once}}$ is";
    for (const word of [" conserved", " in", " closed", " systems."]) {
      text += word;
      await show(root, { text, complete: false, citation });
    }
    await show(root, { text, complete: true, citation });
    expect(runs.typeset).toEqual(["E = mc^{2}_{\\text{once}}"]);
    expect(container.querySelectorAll(".katex")).toHaveLength(1);
  });

  it("leaves code that is still arriving plain and highlights it once finished", async () => {
    const citation = ownCitation();
    const coloured = () => container.querySelectorAll(".md-code-line span[style]").length > 0;
    await show(root, { text: "Run:\n\n```ts\nconst answer: number = 42;\n", complete: false, citation });
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(container.querySelector(".md-code code")?.textContent).toBe("const answer: number = 42;");
    expect(coloured()).toBe(false);
    // Closed, with text after it: finished even though its block is still the last one.
    await show(root, { text: "Run:\n\n```ts\nconst answer: number = 42;\n```\n\nThen", complete: false, citation });
    for (let i = 0; i < 200 && !coloured(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(coloured()).toBe(true);
    // The block stays the same component while text after it arrives: its copy feedback stays.
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async () => undefined } });
    await act(async () => container.querySelector<HTMLButtonElement>("[data-action=copy]")!.click());
    await show(root, { text: "Run:\n\n```ts\nconst answer: number = 42;\n```\n\nThen more", complete: false, citation });
    expect(container.querySelector("[data-action=copy]")?.textContent).toBe("Copied");
  });
});

// Waits until a streaming body has rendered all of its text.
async function caughtUp(): Promise<void> {
  for (let i = 0; i < 400 && container.querySelector(".md-unrendered"); i++) await act(() => new Promise((r) => setTimeout(r, 5)));
  expect(container.querySelector(".md-unrendered")).toBeNull();
}

describe("a long answer while it streams", () => {
  it("renders text arriving faster than the page renders a part at a time, the rest plain, and catches up", async () => {
    const citation = ownCitation();
    const paragraphs = Array.from({ length: 120 }, (_, i) => `Paragraph ${i} with **bold** and a [link](https://a.test/${i}).`).join("\n\n");
    await show(root, { text: "Start.\n\n", complete: false, citation });
    runs.sources = [];
    await show(root, { text: paragraphs, complete: false, citation });
    // Each update parsed about the allowance, not the whole jump; the rest is in the page as text.
    expect(Math.max(...runs.sources.map((source) => source.length))).toBeLessThan(STREAM_RENDER_CHARS + 200);
    expect(container.querySelector(".md-unrendered")?.textContent).toContain("Paragraph 119 with **bold**");
    await caughtUp();
    expect(page(container)).toBe(await wholeRendering({ text: paragraphs, complete: false }));
  });

  // The page's reports on what is near the view, given by the test.
  class Reports {
    static last: Reports | null = null;
    readonly targets: Element[] = [];
    constructor(private readonly report: (entries: Array<Partial<IntersectionObserverEntry>>) => void) {
      Reports.last = this;
    }
    observe(el: Element) {
      this.targets.push(el);
    }
    disconnect() {}
    tell(k: number, near: boolean, height: number) {
      const target = this.targets.find((el) => (el as HTMLElement).dataset.item === String(k))!;
      act(() => this.report([{ target, isIntersecting: near, boundingClientRect: { height } as DOMRectReadOnly }]));
    }
  }

  const sections = Array.from({ length: 160 }, (_, k) => `## Part ${k}\n\nText of part ${k} with [a link](https://a.test/${k}) and ${"more words ".repeat(30)}\n\n- one\n- two\n`);
  const text = `${sections.join("\n")}\nThe last line.\n`;

  it("keeps only the groups of finished blocks near the view in the page, the others as boxes of their height", async () => {
    expect(text.length).toBeGreaterThan(CHUNKED_MIN_CHARS);
    vi.stubGlobal("IntersectionObserver", Reports);
    try {
      const citation = ownCitation();
      for (const n of [20_000, 40_000, 61_000, text.length - 10]) await show(root, { text: text.slice(0, n), complete: false, citation });
      await caughtUp();
      const groups = () => [...container.querySelectorAll(".md-body > .md-chunk[data-item]")];
      expect(groups().length).toBeGreaterThan(10);
      const first = groups()[0]!;
      expect(first.textContent).toContain("Part 0");
      Reports.last!.tell(0, false, 480);
      expect(groups()[0]!.classList.contains("md-pending")).toBe(true);
      expect((groups()[0] as HTMLElement).style.height).toBe("480px");
      expect(groups()[0]!.textContent).toBe("");
      expect(container.textContent).toContain("Part 159");
      Reports.last!.tell(0, true, 480);
      expect(groups()[0]!.textContent).toContain("Part 0");
      // The blocks in the page are the blocks of the whole text.
      const blocks = [...container.querySelectorAll(".md-body > .md-chunk > *")].map((e) => e.outerHTML);
      const whole = document.createElement("div");
      const fresh = createRoot(whole);
      vi.unstubAllGlobals();
      await show(fresh, { text: text.slice(0, text.length - 10), complete: false, citation: ownCitation() });
      expect(blocks).toEqual([...whole.querySelectorAll(".md-body > .md-chunk > *, .md-body > :not(.md-chunk)")].map((e) => e.outerHTML));
      act(() => fresh.unmount());
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
