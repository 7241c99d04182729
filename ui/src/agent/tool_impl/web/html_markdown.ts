// HTML pages as Markdown for the model: headings, paragraphs, lists, code blocks, quotes and
// links kept; scripts, styles, navigation chrome and forms dropped. Also tells a page that is
// only an application shell (its text drawn by script) from a page with a readable body.

export interface MarkdownPage {
  title: string;
  markdown: string;
  // Large HTML with a script framework's markers and little text.
  scriptShell: boolean;
}

const SKIPPED = new Set(["script", "style", "noscript", "template", "svg", "canvas", "iframe", "nav", "footer", "form", "button", "select", "input", "textarea", "head", "dialog"]);
const BLOCKS = new Set(["p", "div", "section", "article", "main", "header", "aside", "figure", "figcaption", "dl", "dt", "dd", "details", "summary", "address", "center"]);
const MAIN_PART_SHARE = 0.3;
const SHELL_MIN_HTML = 20_000;
const SHELL_MAX_TEXT = 300;
const SHELL_MARKERS = [/id=["'](root|app|__next|__nuxt|svelte)["']/i, /__NEXT_DATA__|window\.__NUXT__|data-reactroot|ng-version|webpackJsonp|data-v-app/i];

function squash(text: string): string {
  return text.replace(/[ \t\r\n\f\u00a0]+/g, " ");
}

function inlineOf(node: Node, base: string): string {
  let out = "";
  node.childNodes.forEach((child) => {
    out += inlineNode(child, base);
  });
  return out;
}

function absolute(href: string, base: string): string {
  try {
    return new URL(href, base).href;
  } catch {
    return href;
  }
}

function inlineNode(node: Node, base: string): string {
  if (node.nodeType === 3) return squash(node.textContent ?? "");
  if (node.nodeType !== 1) return "";
  const el = node as Element;
  const tag = el.tagName.toLowerCase();
  if (SKIPPED.has(tag)) return "";
  if (tag === "br") return "\n";
  if (tag === "code" || tag === "kbd" || tag === "samp") {
    const t = (el.textContent ?? "").replace(/\s+/g, " ");
    return t ? "`" + t + "`" : "";
  }
  const inner = inlineOf(el, base);
  if (tag === "a") {
    const href = el.getAttribute("href") ?? "";
    const label = inner.trim();
    if (!label) return "";
    if (!href || href.startsWith("#") || href.toLowerCase().startsWith("javascript:")) return inner;
    return `[${label}](${absolute(href, base)})`;
  }
  if ((tag === "strong" || tag === "b") && inner.trim()) return `**${inner.trim()}**`;
  if ((tag === "em" || tag === "i") && inner.trim()) return `*${inner.trim()}*`;
  if (tag === "img") {
    const alt = (el.getAttribute("alt") ?? "").trim();
    return alt ? `[image: ${alt}]` : "";
  }
  return inner;
}

class Writer {
  private blocks: string[] = [];
  constructor(private base: string) {}

  push(text: string): void {
    const t = text.replace(/[ \t]+\n/g, "\n").replace(/\n{3,}/g, "\n\n").trim();
    if (t) this.blocks.push(t);
  }

  text(): string {
    return this.blocks.join("\n\n");
  }

  // Walks block content; inline runs between blocks become paragraphs.
  block(node: Node, prefix = ""): void {
    let run = "";
    const flush = () => {
      if (run.trim()) this.push(prefix + run.trim().replace(/\n/g, `\n${prefix}`));
      run = "";
    };
    node.childNodes.forEach((child) => {
      if (child.nodeType !== 1) {
        run += inlineNode(child, this.base);
        return;
      }
      const el = child as Element;
      const tag = el.tagName.toLowerCase();
      if (SKIPPED.has(tag) || el.getAttribute("hidden") !== null || el.getAttribute("aria-hidden") === "true") return;
      const heading = /^h([1-6])$/.exec(tag);
      if (heading) {
        flush();
        const title = squash(inlineOf(el, this.base)).trim();
        if (title) this.push(`${prefix}${"#".repeat(Number(heading[1]))} ${title}`);
      } else if (tag === "pre") {
        flush();
        const lang = /language-([\w+-]+)/.exec(el.querySelector("code")?.className ?? "")?.[1] ?? "";
        const code = (el.textContent ?? "").replace(/\n+$/, "");
        if (code.trim()) this.push(`${prefix}\`\`\`${lang}\n${code}\n\`\`\``);
      } else if (tag === "ul" || tag === "ol") {
        flush();
        this.list(el, tag === "ol", prefix, 0);
      } else if (tag === "blockquote") {
        flush();
        this.block(el, `${prefix}> `);
      } else if (tag === "hr") {
        flush();
        this.push(`${prefix}---`);
      } else if (tag === "table") {
        flush();
        this.table(el, prefix);
      } else if (BLOCKS.has(tag) || tag === "li" || tag === "body" || tag === "html") {
        flush();
        this.block(el, prefix);
      } else {
        run += inlineNode(el, this.base);
      }
    });
    flush();
  }

  // A table as Markdown rows, the first row as the header.
  private table(el: Element, prefix: string): void {
    const rows = Array.from(el.querySelectorAll("tr"))
      .map((tr) => Array.from(tr.children).filter((c) => /^t[dh]$/i.test(c.tagName)).map((c) => squash(inlineOf(c, this.base)).trim().replace(/\|/g, "\\|")))
      .filter((cells) => cells.length > 0);
    if (rows.length === 0) return;
    const lines = rows.map((cells) => `${prefix}| ${cells.join(" | ")} |`);
    lines.splice(1, 0, `${prefix}|${" --- |".repeat(rows[0]!.length)}`);
    this.push(lines.join("\n"));
  }

  private list(el: Element, ordered: boolean, prefix: string, depth: number): void {
    this.push(this.listLines(el, ordered, prefix, depth).join("\n"));
  }

  private listLines(el: Element, ordered: boolean, prefix: string, depth: number): string[] {
    const indent = "  ".repeat(depth);
    const lines: string[] = [];
    let n = 1;
    for (const item of Array.from(el.children)) {
      if (item.tagName.toLowerCase() !== "li") continue;
      let own = "";
      const nested: Element[] = [];
      item.childNodes.forEach((c) => {
        const t = c.nodeType === 1 ? (c as Element).tagName.toLowerCase() : "";
        if (t === "ul" || t === "ol") nested.push(c as Element);
        else own += inlineNode(c, this.base);
      });
      const marker = ordered ? `${n++}.` : "-";
      lines.push(`${prefix}${indent}${marker} ${squash(own).trim()}`);
      for (const sub of nested) lines.push(...this.listLines(sub, sub.tagName.toLowerCase() === "ol", prefix, depth + 1));
    }
    return lines;
  }
}

function titleOf(doc: Document): string {
  const title = squash(doc.querySelector("title")?.textContent ?? "").trim();
  if (title) return title;
  return squash(doc.querySelector("h1")?.textContent ?? "").trim();
}

// The page's article or main part when it holds most of the text, else the whole body.
function contentRoot(doc: Document): Element | null {
  const body = doc.body;
  const part = doc.querySelector("article") ?? doc.querySelector("main");
  if (!part || !body) return body;
  const length = (el: Element) => squash(el.textContent ?? "").trim().length;
  return length(part) >= length(body) * MAIN_PART_SHARE ? part : body;
}

export function htmlToMarkdown(html: string, pageUrl: string): MarkdownPage {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const el of Array.from(doc.querySelectorAll("script, style, noscript, template"))) el.remove();
  const title = titleOf(doc);
  const root = contentRoot(doc);
  const writer = new Writer(pageUrl);
  if (root) writer.block(root);
  const markdown = writer.text();
  const scriptShell = html.length >= SHELL_MIN_HTML && markdown.length < SHELL_MAX_TEXT && SHELL_MARKERS.some((m) => m.test(html));
  return { title, markdown, scriptShell };
}
