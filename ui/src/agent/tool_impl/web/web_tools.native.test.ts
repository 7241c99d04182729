// @vitest-environment jsdom
// The web research tools against the real native commands of a `vekctl` child, a loopback
// page server started here and the fake backend: search with excerpts and its fallback, the
// page reader chain with its stops and hints, saved long pages, repo_clone's failures, and
// open_url inside a whole turn.
import { existsSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../../platform/adapter";
import { startFakeModel, type FakeModel, type LoggedRequest } from "../../../test_support/fake_model";
import { Approvals } from "../../approvals";
import { ChatStore } from "../../chat/chat_store";
import type { ChatMessage } from "../../chat/types";
import { ConversationService } from "../../repo/service";
import { SqliteConversationRepository } from "../../repo/sqlite_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue } from "../../routing";
import { defaultTools } from "../../runtime";
import { TransportMemory } from "../../transport";
import { backend } from "../../../api/backend";
import { ApiClient } from "../../../api/client";
import { initI18n } from "../../../i18n";
import { setCallOverride } from "../../../platform/native_call";
import { startFakeBackend, type FakeBackend } from "../../../test_support/fake_backend";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../../test_support/vekctl";
import type { ToolRunContext, ToolResult } from "../../pipeline";
import { WEB_TOOL_NAMES, webToolHandlers, type WebToolDeps } from ".";
import { UNREAD_NOTE } from "./open_url";
import { PREVIEW_CHARS } from "./page_save";
import { EXCERPT_NOTE } from "./search_web";

const para = (words: string) => `<p>${words}</p>`;
const ARTICLE = `<!doctype html><html><head><title>Harbour tides</title></head><body><nav>Menu</nav><article>
  <h1>Harbour tides</h1>
  ${para("The weather in the valley is mild this week and the farmers are busy with the harvest of apples and pears.")}
  ${para("High tide at the harbour is at noon today; the tide tables of the harbour master list every tide for the month.")}
  ${para("Parking near the old lighthouse is free on Sundays, and the café by the pier serves fish soup until late.")}
  ${para("The museum on the square opens at ten; its collection of old maps and ship models draws visitors all year round.")}
  ${para("Low tide follows six hours later, when the harbour sand bars show and boats wait at the outer moorings for the flood.")}
  </article></body></html>`;
const LONG_SECTIONS = Array.from({ length: 12 }, (_, i) => `<h2>Section ${i + 1}</h2>${para(`Chapter ${i + 1}. ` + "The tide comes in and goes out again. ".repeat(70))}`).join("");
const LONG = `<html><head><title>Long read</title></head><body><h1>Long read</h1>${LONG_SECTIONS}</body></html>`;
const SHELL = `<html><head><title>App</title></head><body><div id="root"></div><script>${"window.x=1;".repeat(3000)}</script></body></html>`;

let pages: Server;
let site = "";
let fb: FakeBackend;
let runner: Vekctl;
const hits: string[] = [];

function route(path: string): { status: number; type: string; body: string | Buffer; location?: string } {
  switch (path) {
    case "/article":
      return { status: 200, type: "text/html; charset=utf-8", body: ARTICLE };
    case "/long":
      return { status: 200, type: "text/html", body: LONG };
    case "/notes.txt":
      return { status: 200, type: "text/plain", body: "plain notes about the tide" };
    case "/shell":
      return { status: 200, type: "text/html", body: SHELL };
    case "/moment":
      return { status: 200, type: "text/html", body: `<html><body><p>Just a moment... checking your browser before the harbour tide page.</p>${para("tide ".repeat(200))}</body></html>` };
    case "/forbidden":
      return { status: 403, type: "text/html", body: "no robots" };
    case "/gone":
      return { status: 410, type: "text/html", body: "gone" };
    case "/image.png":
      return { status: 200, type: "image/png", body: Buffer.alloc(2048, 7) };
    case "/jump":
      return { status: 302, type: "text/plain", body: "", location: `${site.replace("127.0.0.1", "localhost")}/article` };
    default:
      return { status: 404, type: "text/html", body: "not here" };
  }
}

function backendWith(): WebToolDeps["backend"] {
  return backend(new ApiClient({ fetch: (input, init) => fetch(input, init), base: () => fb.base, language: () => "en-US" }));
}

const tools = (extra: WebToolDeps = {}) => webToolHandlers({ backend: backendWith(), allowLocalForTests: true, desktop: () => true, ...extra });
const ctx: ToolRunContext = { sessionId: "s1", toolCallId: "call-1", offeredTools: ["search_web", "open_url", "repo_clone"] };
const run = (name: string, args: Record<string, unknown>, extra: WebToolDeps = {}): Promise<ToolResult> => tools(extra)[name]!(args, ctx);

async function queue(path: string, ...answers: Array<{ status?: number; answer: unknown }>) {
  await fetch(`${fb.base}/__answers`, { method: "POST", body: JSON.stringify({ method: "POST", path, answers: answers.map((a) => ({ status: 200, ...a })) }) });
}
const envelope = (data: unknown) => ({ answer: { code: 0, msg: "", data, sn: "sn-web" } });
async function backendLog(): Promise<Array<{ path: string; body: string }>> {
  return (await (await fetch(`${fb.base}/__requests`)).json()) as Array<{ path: string; body: string }>;
}

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL) return;
  pages = createServer((req, res) => {
    hits.push(req.url ?? "");
    const r = route(new URL(req.url ?? "/", "http://x").pathname);
    res.writeHead(r.status, { "Content-Type": r.type, ...(r.location ? { Location: r.location } : {}) });
    res.end(r.body);
  });
  await new Promise<void>((resolve) => pages.listen(0, "127.0.0.1", resolve));
  site = `http://127.0.0.1:${(pages.address() as AddressInfo).port}`;
  fb = await startFakeBackend();
  runner = startVekctl();
  setCallOverride((command, args = {}) => runner.invoke(command, args));
});
afterAll(async () => {
  setCallOverride(null);
  if (!HAVE_VEKCTL) return;
  await runner.stop();
  removeHome(runner.home);
  fb.stop();
  await new Promise((resolve) => pages.close(resolve));
});
beforeEach(async () => {
  if (!HAVE_VEKCTL) return;
  hits.length = 0;
  await fetch(`${fb.base}/__answers`, { method: "DELETE" });
  await fetch(`${fb.base}/__requests`, { method: "DELETE" });
});

describe.skipIf(!HAVE_VEKCTL)("search_web", () => {
  it("keeps ten hits without result pages, excerpts the first three pages locally and bills the backend's credits", async () => {
    const more = Array.from({ length: 12 }, (_, i) => ({ title: `Other ${i}`, url: `https://other${i}.example/`, snippet: `snippet ${i}` }));
    await queue(
      "/session/agent-search",
      envelope({
        summary: "High tide is at noon.",
        credits: 2,
        results: [
          { title: "Google", url: "https://www.google.com/search?q=harbour+tide", snippet: "results" },
          { title: "Harbour tides", url: `${site}/article`, snippet: "Tide tables" },
          { title: "Moment", url: `${site}/moment`, snippet: "checking" },
          { title: "Notes", link: `${site}/notes.txt`, content: "short notes" },
          ...more,
        ],
      }),
    );
    const r = await run("search_web", { query: "harbour tide" });
    expect(r.ok).toBe(true);
    const body = JSON.parse(r.content);
    expect(body.query).toBe("harbour tide");
    expect(body.search_engine_summary_unverified).toBe("High tide is at noon.");
    expect(body.results).toHaveLength(10);
    expect(body.results.map((h: { index: number }) => h.index)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(body.results[0]).toMatchObject({ title: "Harbour tides", url: `${site}/article`, snippet: "Tide tables" });
    // The two tide paragraphs, in page order; the valley and parking paragraphs left out.
    expect(body.results[0].excerpt).toBe(
      "High tide at the harbour is at noon today; the tide tables of the harbour master list every tide for the month.\n\n" +
        "Low tide follows six hours later, when the harbour sand bars show and boats wait at the outer moorings for the flood.",
    );
    // A blocked interstitial and a page under 500 characters give no excerpt.
    expect(body.results[1].excerpt).toBeUndefined();
    expect(body.results[2]).toMatchObject({ title: "Notes", snippet: "short notes" });
    expect(body.results[2].excerpt).toBeUndefined();
    expect(body.note).toBe(EXCERPT_NOTE);
    expect(hits.sort()).toEqual(["/article", "/moment", "/notes.txt"]);
    expect(r.sources).toHaveLength(10);
    expect(r.sources!.every((s) => s.read === false)).toBe(true);
    expect(r.meta).toEqual({ provider: "agent-search", excerpts: 1 });
    expect(r.billed).toEqual({ tool: "search_web", model: "google-search", credits: 2 });
    const asked = (await backendLog()).filter((e) => e.path === "/session/agent-search");
    expect(JSON.parse(asked[0]!.body)).toEqual({ query: "harbour tide", engine: "free" });
  });

  it("falls back to the older search when the backend lacks the agent search, and fetches nothing off the desktop", async () => {
    await queue("/session/websearch", envelope({ results: [{ title: "Harbour tides", url: `${site}/article`, snippet: "Tide tables" }] }));
    const r = await run("search_web", { query: "harbour tide" }, { desktop: () => false, searchEngine: () => "google" });
    expect(r.ok).toBe(true);
    const body = JSON.parse(r.content);
    expect(body.results).toEqual([{ index: 1, title: "Harbour tides", url: `${site}/article`, snippet: "Tide tables" }]);
    expect(body.note).toBeUndefined();
    expect(r.meta).toEqual({ provider: "websearch", excerpts: 0 });
    expect(r.billed).toBeUndefined();
    expect(hits).toEqual([]);
    const log = await backendLog();
    expect(JSON.parse(log.find((e) => e.path === "/session/agent-search")!.body)).toEqual({ query: "harbour tide", engine: "google" });
    expect(JSON.parse(log.find((e) => e.path === "/session/websearch")!.body)).toEqual({ query: "harbour tide", queries: ["harbour tide"], summary: false, fetch: true });
  });

  it("other backend failures and an empty query are tool failures with their message", async () => {
    await queue("/session/agent-search", { answer: { code: -10, msg: "", data: null } });
    const r = await run("search_web", { query: "tide" });
    expect(r).toMatchObject({ ok: false, error: "search_failed" });
    expect(r.content).toMatch(/too many requests/i);
    expect(await run("search_web", { query: "  " })).toMatchObject({ ok: false, content: "query is empty" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("open_url", () => {
  it("reads an HTML page locally as Markdown with its title, source and one read source", async () => {
    const r = await run("open_url", { url: `${site}/article` });
    expect(r.ok).toBe(true);
    expect(r.content.startsWith(`# Harbour tides\nSource: ${site}/article\n\n# Harbour tides\n\nThe weather in the valley`)).toBe(true);
    expect(r.content).not.toContain("Menu");
    expect(r.meta).toMatchObject({ finalUrl: `${site}/article`, truncated: false, contentType: "text/html; charset=utf-8", savedTo: null, via: "local" });
    expect(r.meta!.bytes).toBe(Buffer.byteLength(ARTICLE));
    expect(r.sources).toEqual([{ url: `${site}/article`, title: "Harbour tides", read: true }]);
    const plain = await run("open_url", { url: `${site}/notes.txt` });
    expect(plain).toMatchObject({ ok: true, content: `Source: ${site}/notes.txt\n\nplain notes about the tide` });
  });

  it("saves a long page, shows its first 6000 characters and indexes its headings", async () => {
    const r = await run("open_url", { url: `${site}/long` });
    expect(r.ok).toBe(true);
    const savedTo = r.meta!.savedTo as string;
    expect(savedTo).toMatch(/\/\.vek-agent\/webpages\/page-\d{14}-127-0-0-1-\d+-long-[0-9a-z]{4}\.md$/);
    const saved = readFileSync(savedTo, "utf8");
    expect(saved.startsWith(`# Long read\nSource: ${site}/long\n\n# Long read\n\n## Section 1\n\nChapter 1.`)).toBe(true);
    const text = saved.slice(saved.indexOf("\n\n") + 2);
    expect(r.meta).toMatchObject({ truncated: true, via: "local", totalChars: text.length, totalLines: text.split("\n").length });
    expect(text.length).toBeGreaterThan(24_000);
    const [head, rest] = [r.content.slice(0, r.content.indexOf("\n\n[The full page")), r.content.slice(r.content.indexOf("\n\n[The full page"))];
    expect(head).toBe(`# Long read\nSource: ${site}/long\n\n${text.slice(0, PREVIEW_CHARS)}`);
    expect(rest).toContain(`[The full page (${text.length} characters, ${text.split("\n").length} lines) is saved at ${savedTo}.`);
    expect(rest).toContain(`Use read_file or grep on ${savedTo}`);
    const index = rest.slice(rest.indexOf("Headings of the saved file:\n") + "Headings of the saved file:\n".length).split("\n");
    expect(index).toHaveLength(14);
    expect(index[0]).toBe("L1 # Long read");
    const lines = saved.split("\n");
    for (const entry of index) {
      const m = /^L(\d+) (.*)$/.exec(entry)!;
      expect(lines[Number(m[1]) - 1]).toBe(m[2]);
    }
  });

  it.each([
    ["/missing", 404, "The address was most likely guessed; do not guess further addresses."],
    ["/gone", 410, ""],
  ])("HTTP %s ends the chain at the local fetch (%s)", async (path, status, hint) => {
    const r = await run("open_url", { url: `${site}${path}` });
    expect(r).toMatchObject({ ok: false, error: `http_${status}`, meta: { url: `${site}${path}`, status } });
    expect(r.content).toContain(`HTTP ${status}`);
    if (hint) expect(r.content).toContain(hint);
    expect(r.content.endsWith(`\n\n${UNREAD_NOTE}`)).toBe(true);
    expect((await backendLog()).some((e) => e.path === "/session/read-url")).toBe(false);
  });

  it("a refused fetch falls through to the backend's reader", async () => {
    const article = "# Forbidden no more\n\n" + "The reader service fetched this page about the harbour tide. ".repeat(12);
    await queue("/session/read-url", envelope({ title: "Reader copy", content: article, url: `${site}/forbidden`, reader: "tester" }));
    const r = await run("open_url", { url: `${site}/forbidden` });
    expect(r.ok).toBe(true);
    expect(r.content).toBe(`# Reader copy\nSource: ${site}/forbidden\n\n${article}`);
    expect(r.meta).toMatchObject({ via: "server-tester" });
    const asked = (await backendLog()).filter((e) => e.path === "/session/read-url");
    expect(asked.map((e) => JSON.parse(e.body))).toEqual([{ url: `${site}/forbidden` }]);
  });

  it("a 'just a moment' interstitial from the reader falls through to the render step, which is not available yet", async () => {
    await queue("/session/read-url", envelope({ content: "Just a moment... " + "checking your browser ".repeat(40), reader: "tester" }));
    const r = await run("open_url", { url: `${site}/forbidden` });
    expect(r).toMatchObject({ ok: false, error: "http_403" });
    expect(r.content).toContain("HTTP 403");
    expect(r.content).toContain("The site refuses automated fetches: do not retry with variations of the address.");
    expect(r.content).not.toContain("headless render");
    expect(r.content.endsWith(UNREAD_NOTE)).toBe(true);
  });

  it("refuses non-text bodies, other hosts' redirects, script shells, search pages and, without the test switch, loopback", async () => {
    const image = await run("open_url", { url: `${site}/image.png` });
    expect(image).toMatchObject({ ok: false, error: "not_text" });
    expect(image.content).toContain("not text content (Content-Type: image/png)");
    expect(image.content).toContain("download it with curl into the workspace (run_shell) and read it with read_file.");

    const jump = await run("open_url", { url: `${site}/jump` });
    const target = `${site.replace("127.0.0.1", "localhost")}/article`;
    expect(jump.content).toBe(
      `${site}/jump redirected to another host: ${target}. For safety it was not followed automatically; call open_url again with the new address if you need it.\n\n${UNREAD_NOTE}`,
    );
    expect(hits).not.toContain("/article");

    const shell = await run("open_url", { url: `${site}/shell` });
    expect(shell).toMatchObject({ ok: false, error: "no_readable_body" });
    expect(shell.content.startsWith(`${site}/shell opened successfully but has no readable body (the page is an application shell rendered by script).`)).toBe(true);

    const search = await run("open_url", { url: "https://www.bing.com/search?q=tide" });
    expect(search).toMatchObject({ ok: false, error: "search_results_page" });
    expect(search.content).toBe(
      "https://www.bing.com/search?q=tide is a search-engine results page; open_url is not a search engine. Use search_web with the query instead, then open_url the result links you want to read.",
    );

    hits.length = 0;
    const guarded = await run("open_url", { url: `${site}/article` }, { allowLocalForTests: false });
    expect(guarded.ok).toBe(false);
    expect(guarded.content).toContain("refusing to access a non-public address: 127.0.0.1");
    expect(hits).toEqual([]);
    expect(await run("open_url", {})).toMatchObject({ ok: false, error: "INVALID_ARGUMENT" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("repo_clone", () => {
  it("reports the native refusal, needs the desktop and a repository", async () => {
    const r = await run("repo_clone", { repo: "not a repo" });
    expect(r).toMatchObject({ ok: false, error: "download_failed", meta: { repo: "not a repo" } });
    expect(r.content).toBe("Could not download not a repo: INVALID_ARGUMENT: not a GitHub repository: not a repo (use owner/name)");
    const bad = await run("repo_clone", { repo: "octo/tides", ref: "../x" });
    expect(bad.content).toMatch(/^Could not download octo\/tides: INVALID_ARGUMENT: invalid ref/);
    expect(await run("repo_clone", { repo: "octo/tides" }, { desktop: () => false })).toMatchObject({ ok: false, content: "Downloading repositories is only available on desktop" });
    expect(await run("repo_clone", {})).toMatchObject({ ok: false, error: "INVALID_ARGUMENT" });
    expect(existsSync(runner.home)).toBe(true);
  });
});

describe.skipIf(!HAVE_VEKCTL)("open_url in a turn", () => {
  let model: FakeModel;
  beforeAll(async () => {
    model = await startFakeModel();
  });
  afterAll(() => model?.stop());

  it("the model gets the saved long page with its heading index, and the page becomes a read source of the turn", async () => {
    const adapter = createNativeAdapter(runner.invoke);
    const service = new ConversationService({ repository: new SqliteConversationRepository((url) => adapter.sql.load(url)) });
    await service.init();
    const engine = new ConversationTurnEngine({
      conversations: service,
      steering: new SteeringQueue(),
      local: async () => ({
        transport: { key: { modelApiBase: () => model.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory() },
        modelKey: async () => "tok-1",
        handlers: tools(),
        toolNames: WEB_TOOL_NAMES,
        workspace: null,
        sleep: async () => {},
      }),
      params: () => ({ request_format: "openai" }),
    });
    const store = new ChatStore(chatConversations(service), engine, {});
    await model.script({ calls: [{ name: "open_url", arguments: JSON.stringify({ url: `${site}/long` }), id: "call_0" }] }, { text: "The tide comes in [1]." });
    await store.send("web-turn", { question: "What does the long read say?" }, { model: "fake-openai", groupCode: "g" });
    await store.whenIdle("web-turn");
    const requests = (await model.requests()) as LoggedRequest[];
    const toolMessage = (requests[requests.length - 1]!.body.messages as Array<{ role: string; content: string }>).find((m) => m.role === "tool")!;
    expect(toolMessage.content.startsWith(`# Long read\nSource: ${site}/long\n\n# Long read`)).toBe(true);
    expect(toolMessage.content).toMatch(/is saved at \/.*\/webpages\/page-\d{14}-127-0-0-1-\d+-long-[0-9a-z]{4}\.md\./);
    expect(toolMessage.content).toContain("Headings of the saved file:\nL1 # Long read\nL4 # Long read\nL6 ## Section 1");
    const final = store.messages("web-turn").find((m: ChatMessage) => m.role === "assistant")!;
    expect(final.process).toMatchObject({ sources: [expect.objectContaining({ url: `${site}/long`, title: "Long read", read: true, index: 1 })] });
    await service.writesSettled("web-turn");
    store.shutdown();
  });

  it("the default tool set offers and runs the web tools with or without a workspace", () => {
    const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => null, always: { read: () => [], write: () => {} } });
    for (const set of [defaultTools(null, approvals), defaultTools({ id: "w", name: "W", root: "/tmp", roots: ["/tmp"] }, approvals)]) {
      for (const name of WEB_TOOL_NAMES) {
        expect(set.names).toContain(name);
        expect(typeof set.handlers[name]).toBe("function");
      }
    }
  });
});
