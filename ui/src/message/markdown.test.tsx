// @vitest-environment jsdom
// The Markdown body in a real DOM: GFM tables, TeX, highlighted code with a copy control,
// raw HTML shown as text, links through the opener, remote images only after a click, the
// plain fallback and the fade-in of streamed text.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../i18n";
import { FILE_LINK_PREFIX } from "./links";
import { MarkdownBody, PlainBody, preloadMarkdownRenderer, type MarkdownBodyProps } from "./markdown";
import { container, mountPerTest, root } from "../test_support/dom";

mountPerTest();
beforeAll(async () => {
  await initI18n();
  await preloadMarkdownRenderer();
});
afterEach(() => {
  vi.restoreAllMocks();
});

async function show(props: MarkdownBodyProps): Promise<void> {
  await act(async () => root.render(<MarkdownBody complete {...props} />));
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await act(() => new Promise((r) => setTimeout(r, 20)));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe("rendering", () => {
  it("renders a GFM table inside a scrolling wrapper", async () => {
    await show({ text: "| a | b |\n|---|---|\n| 1 | 2 |\n" });
    const wrap = container.querySelector(".md-table-wrap");
    expect(wrap?.querySelector("table th")?.textContent).toBe("a");
    expect([...wrap!.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["1", "2"]);
  });

  it.each([
    ["inline dollars", "Euler: $e^{i\\pi}+1=0$.", ".katex"],
    ["display dollars", "$$\n\\int_0^1 x\\,dx\n$$", ".katex-display"],
    ["backslash parentheses", "Inline \\( a^2 + b^2 \\) here", ".katex"],
    ["backslash brackets", "\\[ \\sum_{n=1}^{\\infty} n \\]", ".katex-display"],
  ])("renders TeX written with %s", async (_, text, selector) => {
    await show({ text });
    expect(container.querySelector(selector)).not.toBeNull();
  });

  it("keeps prices as text and shows a broken formula in the danger colour", async () => {
    await show({ text: "It costs $5 and $12.50 today." });
    expect(container.querySelector(".katex")).toBeNull();
    expect(container.textContent).toContain("It costs $5 and $12.50 today.");
    await show({ text: "Broken $\\frac{1}{$ formula" });
    const error = container.querySelector<HTMLElement>(".katex-error, [style*='color']");
    expect(error).not.toBeNull();
    expect(error!.getAttribute("style") ?? error!.outerHTML).toMatch(/#dc2626|rgb\(220, 38, 38\)/);
  });

  it("highlights a fenced block by its language and copies the code", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (s: string) => void writes.push(s) } });
    // A comment line first: a grammar's first use must not leave the comment open for the next line.
    await show({ text: "```ts\n// the answer\nconst answer: number = 42;\n```" });
    const block = container.querySelector(".md-code")!;
    expect(block.querySelector(".md-code-lang")?.textContent).toBe("ts");
    await until(() => block.querySelector(".md-code-line span[style]") !== null, "highlighted tokens");
    const colours = [...block.querySelectorAll<HTMLElement>(".md-code-line span[style]")].map((s) => s.style.getPropertyValue("--shiki-dark"));
    expect(colours.some((c) => c !== "")).toBe(true);
    const keyword = [...block.querySelectorAll<HTMLElement>(".md-code-line span[style]")].find((s) => s.textContent === "const");
    expect(keyword?.style.color).toBe("rgb(215, 58, 73)");
    expect(block.querySelector("code")?.textContent).toBe("// the answer\nconst answer: number = 42;");
    expect(block.querySelector("[data-action=download], .line-number")).toBeNull();
    await act(async () => block.querySelector<HTMLButtonElement>("[data-action=copy]")!.click());
    expect(writes).toEqual(["// the answer\nconst answer: number = 42;"]);
    expect(block.querySelector("[data-action=copy]")?.textContent).toBe("Copied");
  });

  it("shows code of an unknown language plain", async () => {
    await show({ text: "```nosuchlang\n<b>x</b>\n```" });
    await act(() => new Promise((r) => setTimeout(r, 100)));
    expect(container.querySelector(".md-code code")?.textContent).toBe("<b>x</b>");
    expect(container.querySelector(".md-code b")).toBeNull();
  });
});

describe("safe forms", () => {
  it.each([
    ["a script element", "Before <script>window.__pwned = 1</script> after", "<script>window.__pwned = 1</script>"],
    ["an image with onerror", 'Look <img src="x" onerror="window.__pwned = 1"> here', '<img src="x" onerror="window.__pwned = 1">'],
    ["a block of HTML", '<div onclick="window.__pwned = 1">\n<iframe src="https://evil.test"></iframe>\n</div>', "<iframe"],
  ])("shows %s as text", async (_, text, shown) => {
    await show({ text });
    expect(container.querySelector("script, iframe, div[onclick]")).toBeNull();
    expect(container.querySelector(".md-body img")).toBeNull();
    expect(container.textContent).toContain(shown);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("opens links through the opener, never inside the interface", async () => {
    const opened: string[] = [];
    const open = vi.spyOn(window, "open").mockImplementation((url) => {
      opened.push(String(url));
      return null;
    });
    await show({ text: "[docs](https://example.com/a?b=1) and [bare](example.org/path) and [bad](javascript:alert(1))" });
    const links = [...container.querySelectorAll<HTMLAnchorElement>("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://example.com/a?b=1", "https://example.org/path"]);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => void links[0]!.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(opened).toEqual(["https://example.com/a?b=1"]);
    expect(open).toHaveBeenCalledWith("https://example.com/a?b=1", "_blank", "noopener,noreferrer");
    expect(container.textContent).toContain("bad");
    expect(container.querySelector("a[href^=javascript]")).toBeNull();
  });

  it("turns file references into file links only when a workspace can open them", async () => {
    const files: Array<[string, number | undefined]> = [];
    await show({ text: "See [main](src/main.ts:42) and `[x](y.ts)`", onOpenFile: (p, l) => files.push([p, l]) });
    const link = container.querySelector<HTMLButtonElement>(".md-file-link")!;
    await act(async () => link.click());
    expect(files).toEqual([["src/main.ts", 42]]);
    expect(container.querySelector("code")?.textContent).toBe("[x](y.ts)");
    await show({ text: "See [main](src/main.ts:42)" });
    expect(container.querySelector(".md-file-link, a")).toBeNull();
    expect(container.textContent).toBe("See main");
    expect(FILE_LINK_PREFIX).toBe("#file:");
  });

  it("loads a remote image only after a click; inline data images show at once", async () => {
    await show({ text: "![chart](https://img.example.com/c.png?leak=secret) ![dot](data:image/png;base64,iVBORw0KGgo=) ![odd](file:///etc/passwd)" });
    const imgs = () => [...container.querySelectorAll<HTMLImageElement>("img")].map((i) => i.getAttribute("src"));
    expect(imgs()).toEqual(["data:image/png;base64,iVBORw0KGgo="]);
    const button = container.querySelector<HTMLButtonElement>("[data-image=remote]")!;
    expect(button.textContent).toContain("img.example.com");
    expect(container.querySelector("[data-image=refused]")?.textContent).toContain("odd");
    await act(async () => button.click());
    expect(imgs()).toEqual(["https://img.example.com/c.png?leak=secret", "data:image/png;base64,iVBORw0KGgo="]);
    expect(container.querySelector("img")?.getAttribute("referrerpolicy")).toBe("no-referrer");
  });
});

describe("streaming", () => {
  it("repairs an unfinished code fence while streaming and shows the caret", async () => {
    await show({ text: "Here:\n```py\nprint(1)", complete: false, caret: true });
    expect(container.querySelector(".md-code code")?.textContent).toBe("print(1)");
    expect(container.querySelector(".md-body")?.classList.contains("md-caret")).toBe(true);
  });

  it("fades in only newly arrived text, and after a shorter text only what lies beyond its end", async () => {
    const pieces = () => [...container.querySelectorAll(".sd-fade")];
    await show({ text: "Hello", complete: false, fade: true });
    const first = pieces()[0]!;
    expect(pieces().map((p) => p.textContent)).toEqual(["Hello"]);
    await show({ text: "Hello world", complete: false, fade: true });
    expect(pieces().map((p) => p.textContent)).toEqual(["Hello", " world"]);
    expect(pieces()[0]).toBe(first);
    await show({ text: "Hello wo", complete: false, fade: true });
    expect(pieces().map((p) => p.textContent)).toEqual(["Hello", " wo"]);
    await show({ text: "Hello wonder", complete: false, fade: true });
    expect(pieces().map((p) => p.textContent)).toEqual(["Hello", " wo", "nder"]);
    expect(pieces()[0]).toBe(first);
  });

  it("shows the text as one paragraph with its line breaks until the renderer is there", async () => {
    await act(async () => root.render(<PlainBody text={"a\n**b**"} caret />));
    const p = container.querySelector("p")!;
    expect(p.textContent).toBe("a\n**b**");
    expect(p.style.whiteSpace).toBe("pre-wrap");
    expect(container.querySelector(".md-caret")).not.toBeNull();
  });
});
