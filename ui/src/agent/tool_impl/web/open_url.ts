// open_url: a page read by the first reader that can (GitHub, the local fetch, PDF text, the
// backend's reader, a headless render), finished for the model (long pages saved to a file)
// and returned with one read source; failures say what to do instead.
import { failure, type ToolHandler, type ToolResult } from "../../pipeline";
import { errorText, fetchedPage, fetchPage, httpStatusOf, type WebEnv } from "./deps";
import { readGithub } from "./github_reader";
import { htmlToMarkdown } from "./html_markdown";
import { finishPage } from "./page_save";
import { isSearchResultsPage, looksBlocked } from "./page_text";
import { failed, pageOf, type ReadFailure, type ReadOutcome, type ReadPage } from "./reader";
import { renderHeadless } from "./render";

export const MIN_PDF_CHARS = 200;
export const MIN_READER_CHARS = 500;
export const UNREAD_NOTE =
  "(You did not actually read this page: do not list it as a primary source, and label anything you take from it, such as a search snippet, as unverified.)";

const isGithubHost = (url: string) => {
  try {
    return /(^|\.)github(usercontent)?\.com$/.test(new URL(url).hostname.toLowerCase());
  } catch {
    return false;
  }
};

export function searchPageRefusal(url: string): string {
  return `${url} is a search-engine results page; open_url is not a search engine. Use search_web with the query instead, then open_url the result links you want to read.`;
}

export function crossHostText(url: string, target: string): string {
  return `${url} redirected to another host: ${target}. For safety it was not followed automatically; call open_url again with the new address if you need it.`;
}

async function readLocal(env: WebEnv, url: string, signal?: AbortSignal): Promise<ReadOutcome> {
  let fetched;
  try {
    fetched = fetchedPage(await fetchPage(env, url, signal), url);
  } catch (err) {
    const message = errorText(err);
    const status = httpStatusOf(message) ?? undefined;
    const nonText = message.includes("not text content");
    return failed({ message, ...(status ? { status, final: status === 404 || status === 410 } : {}), nonText });
  }
  if (fetched.crossHostRedirect) return failed({ message: crossHostText(url, fetched.crossHostRedirect), final: true });
  let title = "";
  let text = fetched.body;
  if (fetched.isHtml) {
    const md = htmlToMarkdown(fetched.body, fetched.finalUrl);
    if (md.scriptShell) return failed({ message: `${url} is drawn by script`, noBody: "the page is an application shell rendered by script" });
    title = md.title;
    text = md.markdown;
  }
  if (!text.trim()) return failed({ message: `${url} has an empty body`, noBody: "the body is empty" });
  return pageOf({ title, finalUrl: fetched.finalUrl, text, via: "local", contentType: fetched.contentType, bytes: fetched.bytes, isHtml: fetched.isHtml, sourceCut: fetched.truncated });
}

async function readPdf(env: WebEnv, url: string): Promise<ReadOutcome> {
  try {
    const got = await env.native("web_fetch_pdf_text", { url });
    const text = typeof got.text === "string" ? got.text.trim() : "";
    if (text.length < MIN_PDF_CHARS) return failed({ message: `${url}: the PDF holds no extractable text`, noBody: "the PDF has no text layer" });
    const bytes = typeof got.bytes === "number" ? got.bytes : 0;
    return pageOf({ title: "", finalUrl: url, text, via: "pdf", contentType: "application/pdf", bytes, isHtml: false, sourceCut: false });
  } catch (err) {
    return failed({ message: errorText(err) });
  }
}

function readerText(data: unknown): { title: string; text: string; url: string; reader: string } {
  const d = (data && typeof data === "object" ? data : {}) as Record<string, unknown>;
  const s = (v: unknown) => (typeof v === "string" ? v : "");
  return { title: s(d.title), text: s(d.content) || s(d.text) || s(d.markdown), url: s(d.url) || s(d.finalUrl), reader: s(d.reader) || "reader" };
}

async function readBackend(env: WebEnv, url: string): Promise<ReadOutcome> {
  try {
    const got = readerText(await env.backend.readUrl({ url }));
    if (got.text.length < MIN_READER_CHARS || looksBlocked(got.text)) return failed({ message: `the backend reader got no usable text for ${url}` });
    const bytes = new TextEncoder().encode(got.text).length;
    return pageOf({ title: got.title, finalUrl: got.url || url, text: got.text, via: `server-${got.reader}`, contentType: "text/markdown", bytes, isHtml: true, sourceCut: false });
  } catch (err) {
    return failed({ message: errorText(err) });
  }
}

async function readRendered(env: WebEnv, url: string): Promise<ReadOutcome> {
  const got = await renderHeadless(env, url);
  if ("failure" in got) return got;
  if (got.page.text.length < MIN_READER_CHARS || looksBlocked(got.page.text)) return failed({ message: `the rendered page of ${url} has no usable text` });
  return got;
}

function isPdf(url: string, f: ReadFailure): boolean {
  return f.nonText === true && (/application\/pdf/i.test(f.message) || /\.pdf($|[?#])/i.test(url));
}

// The readers in order; the first page wins and a final failure stops. Otherwise the model
// hears of the page that opened without a readable body, else of the local fetch's failure
// (its HTTP status carries the advice); the backend reader and the render only fall through.
export async function readPage(env: WebEnv, url: string, signal?: AbortSignal): Promise<ReadOutcome> {
  if (env.desktop()) {
    const gh = await readGithub(env, url);
    if (gh && ("page" in gh || gh.failure.final)) return gh;
  }
  const local = await readLocal(env, url, signal);
  if ("page" in local || local.failure.final) return local;
  let reported = local.failure;
  if (isPdf(url, local.failure)) {
    const pdf = await readPdf(env, url);
    if ("page" in pdf) return pdf;
    if (pdf.failure.noBody) reported = pdf.failure;
  }
  // A binary answer is no page a browser would draw: it is never rendered.
  const readers = local.failure.nonText ? [readBackend] : [readBackend, readRendered];
  for (const reader of readers) {
    if (signal?.aborted) break;
    const got = await reader(env, url);
    if ("page" in got) return got;
  }
  return failed(reported);
}

function hintFor(url: string, f: ReadFailure): string {
  if (f.github) return "";
  if (f.status === 401 || f.status === 403 || f.status === 429) {
    return " The site refuses automated fetches: do not retry with variations of the address. Use the search snippet as unverified evidence, or browser_use to open the page in a real browser.";
  }
  if (f.status === 404) {
    const github = isGithubHost(url) ? " For GitHub, open the repository page (https://github.com/<owner>/<repo>) to see its real paths, or use repo_clone." : "";
    return ` The address was most likely guessed; do not guess further addresses.${github}`;
  }
  if (f.nonText) return " This is not a web page: download it with curl into the workspace (run_shell) and read it with read_file.";
  return "";
}

export function failureResult(url: string, f: ReadFailure): ToolResult {
  const head = f.noBody ? `${url} opened successfully but has no readable body (${f.noBody}).` : f.message + hintFor(url, f);
  const code = f.noBody ? "no_readable_body" : f.status ? `http_${f.status}` : f.nonText ? "not_text" : "read_failed";
  return failure(`${head}\n\n${UNREAD_NOTE}`, code, { url, ...(f.status ? { status: f.status } : {}) });
}

async function pageResult(env: WebEnv, page: ReadPage): Promise<ToolResult> {
  const done = await finishPage(env, page);
  const head = page.title ? `# ${page.title}\nSource: ${page.finalUrl}` : `Source: ${page.finalUrl}`;
  return {
    ok: true,
    content: `${head}\n\n${done.body}`,
    meta: {
      finalUrl: page.finalUrl,
      bytes: page.bytes,
      truncated: done.truncated || page.sourceCut,
      contentType: page.contentType,
      savedTo: done.savedTo,
      totalChars: done.totalChars,
      totalLines: done.totalLines,
      via: page.via,
    },
    sources: [{ url: page.finalUrl, title: page.title || page.finalUrl, read: true }],
  };
}

export function openUrlTool(env: WebEnv): ToolHandler {
  return async (args, ctx) => {
    const url = typeof args.url === "string" ? args.url.trim() : "";
    if (!url) return failure('INVALID_ARGUMENT: missing url: expected an http(s) address (the parameter name is "url")', "INVALID_ARGUMENT");
    if (isSearchResultsPage(url)) return failure(searchPageRefusal(url), "search_results_page", { url });
    const got = await readPage(env, url, ctx.signal);
    return "page" in got ? pageResult(env, got.page) : failureResult(url, got.failure);
  };
}
