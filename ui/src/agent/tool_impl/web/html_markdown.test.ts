// @vitest-environment jsdom
// HTML pages as Markdown: the structure the model needs kept, the chrome dropped, and pages
// drawn by script told apart.
import { describe, expect, it } from "vitest";
import { htmlToMarkdown } from "./html_markdown";

describe("HTML to Markdown", () => {
  it("keeps headings, paragraphs, lists, code blocks, quotes and links", () => {
    const html = `<html><head><title> Tide  tables </title><style>p{}</style></head><body>
      <nav><a href="/">Home</a></nav>
      <h1>Harbour tides</h1>
      <p>High tide is at <b>noon</b>, see <a href="/table?d=1">the table</a> and <code>tide()</code>.</p>
      <ul><li>Spring<ul><li>Neap</li></ul></li><li>Ebb</li></ul>
      <ol><li>one</li><li>two</li></ol>
      <pre><code class="language-ts">const t = 1;
if (t) {}</code></pre>
      <blockquote><p>Time and tide wait for no one.</p></blockquote>
      <table><tr><th>Day</th><th>High</th></tr><tr><td>Mon</td><td>12:00</td></tr></table>
      <script>var x = "secret";</script>
      <footer>Copyright</footer>
    </body></html>`;
    const page = htmlToMarkdown(html, "https://t.example/tides/");
    expect(page.title).toBe("Tide tables");
    expect(page.scriptShell).toBe(false);
    expect(page.markdown).toBe(
      [
        "# Harbour tides",
        "High tide is at **noon**, see [the table](https://t.example/table?d=1) and `tide()`.",
        "- Spring\n  - Neap\n- Ebb",
        "1. one\n2. two",
        "```ts\nconst t = 1;\nif (t) {}\n```",
        "> Time and tide wait for no one.",
        "| Day | High |\n| --- | --- |\n| Mon | 12:00 |",
      ].join("\n\n"),
    );
  });

  it("prefers the article when it holds most of the text", () => {
    const html = `<body><div>Menu entry</div><article><h2>Story</h2><p>${"word ".repeat(50)}</p></article></body>`;
    expect(htmlToMarkdown(html, "https://t.example/").markdown.startsWith("## Story")).toBe(true);
  });

  it("tells an application shell drawn by script from a page with text", () => {
    const shell = `<html><body><div id="root"></div><script>${"x".repeat(25_000)}</script></body></html>`;
    expect(htmlToMarkdown(shell, "https://app.example/").scriptShell).toBe(true);
    const small = `<html><body><div id="root"></div></body></html>`;
    expect(htmlToMarkdown(small, "https://app.example/").scriptShell).toBe(false);
  });
});
