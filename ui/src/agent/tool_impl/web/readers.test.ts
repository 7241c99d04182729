// @vitest-environment jsdom
// The reader chain and search steps whose native answers the loopback suite cannot produce
// (PDF text, redirect links of real search engines, a failed snapshot write, a source cut at
// the fetch limit), over a scripted native surface.
import { describe, expect, it } from "vitest";
import type { ToolRunContext } from "../../pipeline";
import { webEnv, type WebBackend, type WebNative } from "./deps";
import { openUrlTool } from "./open_url";
import { TRUNCATED_NOTE, WHOLE_PAGE_MAX_CHARS } from "./page_save";
import { repoCloneTool } from "./repo_clone";
import { RESOLVE_AT_ONCE, searchWebTool } from "./search_web";

type Handler = (args: Record<string, any>) => unknown;

function surface(commands: Record<string, Handler>, backend: Partial<WebBackend> = {}, desktop = false) {
  const calls: string[] = [];
  const native = (async (name: string, args: Record<string, any>) => {
    calls.push(`${name} ${args.url ?? args.filename ?? ""}`.trim());
    const h = commands[name];
    if (!h) throw new Error(`Command ${name} not found`);
    return h(args);
  }) as unknown as WebNative;
  const none = async () => {
    throw new Error("no backend in this suite");
  };
  const env = webEnv({ native, desktop: () => desktop, backend: { agentSearch: none, websearchFetch: none, readUrl: none, ...backend } });
  return { env, calls };
}

const ctx: ToolRunContext = { sessionId: "s", toolCallId: "c", offeredTools: ["open_url", "search_web"] };
const page = (body: string, extra: Record<string, unknown> = {}) => ({ finalUrl: "https://docs.example/a", status: 200, contentType: "text/plain", body, bytes: body.length, truncated: false, isHtml: false, crossHostRedirect: null, ...extra });
const notText = (type: string) => () => {
  throw new Error(`NOT_SUPPORTED: not text content (Content-Type: ${type}); this tool only reads web pages and text. Download binaries with run_shell instead`);
};

describe("PDF answers", () => {
  it("a PDF the local fetch refuses is read as text when it holds at least 200 characters", async () => {
    const text = "Tide report. ".repeat(20);
    const s = surface({ web_fetch: notText("application/pdf"), web_fetch_pdf_text: () => ({ text, bytes: 9000 }) });
    const r = await openUrlTool(s.env)({ url: "https://docs.example/report" }, ctx);
    expect(r).toMatchObject({ ok: true, content: `Source: https://docs.example/report\n\n${text.trim()}`, meta: { via: "pdf", bytes: 9000, contentType: "application/pdf" } });
    expect(s.calls).toEqual(["web_fetch https://docs.example/report", "web_fetch_pdf_text https://docs.example/report"]);
  });

  it("a PDF without enough text has no readable body; other binaries are not tried as PDFs", async () => {
    const s = surface({ web_fetch: notText("application/pdf"), web_fetch_pdf_text: () => ({ text: "scan", bytes: 10 }) });
    const r = await openUrlTool(s.env)({ url: "https://docs.example/scan.pdf" }, ctx);
    expect(r.content.startsWith("https://docs.example/scan.pdf opened successfully but has no readable body (the PDF has no text layer).")).toBe(true);
    const zip = surface({ web_fetch: notText("application/zip") });
    const z = await openUrlTool(zip.env)({ url: "https://docs.example/a.zip" }, ctx);
    expect(z.error).toBe("not_text");
    expect(zip.calls).toEqual(["web_fetch https://docs.example/a.zip"]);
  });
});

describe("long pages", () => {
  it("when saving fails the text is cut at 24000 characters with a note", async () => {
    const body = "word ".repeat(6000);
    const s = surface({
      web_fetch: () => page(body),
      webpage_write_snapshot: () => {
        throw new Error("disk full");
      },
    });
    const r = await openUrlTool(s.env)({ url: "https://docs.example/a" }, ctx);
    expect(r.ok).toBe(true);
    expect(r.content).toBe(`Source: https://docs.example/a\n\n${body.slice(0, WHOLE_PAGE_MAX_CHARS)}\n\n${TRUNCATED_NOTE}`);
    expect(r.meta).toMatchObject({ truncated: true, savedTo: null, totalChars: body.length });
  });

  it("a source cut at the fetch limit is said so beside the saved file; plain text gets no heading index", async () => {
    const body = "# Not indexed\n" + "line of text\n".repeat(3000);
    const s = surface({ web_fetch: () => page(body, { truncated: true }), webpage_write_snapshot: (a) => `/home/u/.vek-agent/webpages/${a.filename}` });
    const r = await openUrlTool(s.env)({ url: "https://docs.example/a" }, ctx);
    expect(r.content).toContain("[Even the source was cut at the 10 MB fetch limit, so the saved page is incomplete too.]");
    expect(r.content).not.toContain("Headings of the saved file");
    expect(r.meta).toMatchObject({ truncated: true });
    expect(s.calls[1]).toMatch(/^webpage_write_snapshot page-\d{14}-docs-example-a-[0-9a-z]{4}\.md$/);
  });
});

describe("search redirect links", () => {
  it("resolves the links of search and reader services natively, at most six at once, and keeps a link that does not resolve", async () => {
    let running = 0;
    let most = 0;
    const results = Array.from({ length: 9 }, (_, i) => ({ title: `T${i}`, url: `https://www.google.com/url?q=https://site${i}.example/`, snippet: "" }));
    results.push({ title: "plain", url: "https://plain.example/", snippet: "" });
    const s = surface(
      {
        web_resolve_url: async (a) => {
          running++;
          most = Math.max(most, running);
          await new Promise((r) => setTimeout(r, 5));
          running--;
          if (String(a.url).includes("site3")) throw new Error("DNS resolution failed");
          return String(a.url).replace("https://www.google.com/url?q=", "");
        },
      },
      { agentSearch: async () => ({ results }) },
    );
    const r = await searchWebTool(s.env)({ query: "tides" }, ctx);
    const urls = JSON.parse(r.content).results.map((h: { url: string }) => h.url);
    expect(urls).toEqual([
      "https://site0.example/",
      "https://site1.example/",
      "https://site2.example/",
      "https://www.google.com/url?q=https://site3.example/",
      ...[4, 5, 6, 7, 8].map((i) => `https://site${i}.example/`),
      "https://plain.example/",
    ]);
    expect(most).toBe(RESOLVE_AT_ONCE);
    expect(s.calls.filter((c) => c.startsWith("web_resolve_url"))).toHaveLength(9);
  });
});

describe("repo_clone answers", () => {
  it("names the path, the reuse, the top level and the README's first 60 lines", async () => {
    const readme = Array.from({ length: 70 }, (_, i) => `readme line ${i + 1}`).join("\n");
    const answer = { path: "/home/u/.vek-agent/repos/octo-tides", reused: true, topLevel: ["src/", "README.md"], readmeName: "README.md", readmeHead: readme };
    const s = surface({ repo_download: () => answer }, {}, true);
    const tagged = await repoCloneTool(s.env)({ repo: "octo/tides", ref: "v1.2" }, ctx);
    expect(tagged).toMatchObject({ ok: true, meta: { path: answer.path, repo: "octo/tides", ref: "v1.2", reused: true } });
    expect(tagged.content).toBe(
      [
        "Repository octo/tides @ v1.2 is at:",
        answer.path,
        "(reused the copy downloaded within the last day)",
        "",
        "Top-level:",
        "  src/",
        "  README.md",
        "",
        "README.md (first 60 lines):",
        readme.split("\n").slice(0, 60).join("\n"),
        "",
        `Explore it with grep and read_file on ${answer.path} rather than open_url.`,
      ].join("\n"),
    );
    const head = await repoCloneTool(surface({ repo_download: () => ({ ...answer, reused: false }) }, {}, true).env)({ repo: "octo/tides", ref: "HEAD" }, ctx);
    expect(head.content.startsWith(`Repository octo/tides is at:\n${answer.path}\n\nTop-level:`)).toBe(true);
  });
});

describe("unforeseen errors", () => {
  it("become failed results, never exceptions", async () => {
    const { webToolHandlers } = await import(".");
    const native = (async () => ({})) as unknown as WebNative;
    const backend = { agentSearch: async () => ({ results: [{ title: "t", url: "https://a.example/" }] }), websearchFetch: async () => ({}), readUrl: async () => ({}) };
    const broken = () => {
      throw new TypeError("platform check broke");
    };
    const handlers = webToolHandlers({ native, backend, desktop: broken });
    for (const [name, args] of [["open_url", { url: "https://a.example/" }], ["search_web", { query: "tide" }], ["repo_clone", { repo: "o/r" }]] as const) {
      expect(await handlers[name]!(args, ctx)).toEqual({ ok: false, error: "tool_failed", content: `${name} failed: platform check broke` });
    }
  });
});

describe("headless render", () => {
  const article = `<html><head><title>Tides</title></head><body><article><h1>Tides</h1><p>${"The tide turns twice a day at the harbour. ".repeat(20)}</p></article></body></html>`;
  const shell = `<html><head><title>App</title></head><body><div id="root"></div><script>${"window.x=1;".repeat(3000)}</script></body></html>`;

  it("a script-drawn page whose backend reading is an interstitial is read from the rendered DOM", async () => {
    const s = surface(
      { web_fetch: () => page(shell, { isHtml: true, contentType: "text/html" }), web_render_dom: () => article },
      { readUrl: async () => ({ title: "x", content: `Just a moment... ${"checking ".repeat(100)}` }) },
    );
    const r = await openUrlTool(s.env)({ url: "https://docs.example/a" }, ctx);
    expect(r).toMatchObject({ ok: true, meta: { via: "browser" } });
    expect(r.content).toContain("The tide turns twice a day at the harbour.");
    expect(s.calls).toEqual(["web_fetch https://docs.example/a", "web_render_dom https://docs.example/a"]);
  });

  it("a render that fails leaves the earlier reader's outcome", async () => {
    const s = surface({
      web_fetch: () => page(shell, { isHtml: true, contentType: "text/html" }),
      web_render_dom: () => {
        throw new Error("no Chrome / Edge / Chromium installed for headless rendering");
      },
    });
    const r = await openUrlTool(s.env)({ url: "https://docs.example/a" }, ctx);
    expect(r.ok).toBe(false);
    expect(r.content).toContain("opened successfully but has no readable body (the page is an application shell rendered by script)");
    expect(r.content).not.toContain("headless");
  });
});
