// A read page made ready for the model: a short page whole; a long one saved as a Markdown
// file the model can search, with a preview, where it lies and a heading index of the file.
import { randomBase36 } from "../context";
import type { WebEnv } from "./deps";

export const WHOLE_PAGE_MAX_CHARS = 24_000;
export const PREVIEW_CHARS = 6_000;
const SLUG_MAX = 48;
const INDEX_MAX_LINES = 40;
const INDEX_HEADING_MAX = 80;
export const TRUNCATED_NOTE = "[Page truncated: the content above is incomplete. The page could not be saved for reading in full.]";

export interface PageBody {
  title: string;
  finalUrl: string;
  text: string;
  isHtml: boolean;
  // The source itself was cut at the fetch limit.
  sourceCut: boolean;
}

export interface FinishedPage {
  body: string;
  truncated: boolean;
  savedTo: string | null;
  totalChars: number;
  totalLines: number;
}

const two = (n: number) => String(n).padStart(2, "0");

function localStamp(d: Date): string {
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

function slugOf(url: string): string {
  let source = url;
  try {
    const u = new URL(url);
    source = u.host + u.pathname;
  } catch {
    // the text as given
  }
  return source.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, SLUG_MAX).replace(/-+$/, "");
}

export function snapshotName(url: string, now: Date, random = randomBase36(4).slice(0, 4)): string {
  const slug = slugOf(url);
  return `page-${localStamp(now)}-${slug ? `${slug}-` : ""}${random}.md`;
}

export function snapshotContents(page: Pick<PageBody, "title" | "finalUrl" | "text">): string {
  return `${page.title ? `# ${page.title}\n` : ""}Source: ${page.finalUrl}\n\n${page.text}`;
}

// "L<n> <heading>" for the Markdown headings of the saved file (code blocks skipped).
export function headingIndex(contents: string): string[] {
  const out: string[] = [];
  let fenced = false;
  contents.split("\n").forEach((line, i) => {
    if (/^\s*(```|~~~)/.test(line)) fenced = !fenced;
    if (fenced || !/^#{1,6}\s/.test(line) || out.length >= INDEX_MAX_LINES) return;
    out.push(`L${i + 1} ${line.slice(0, INDEX_HEADING_MAX)}`);
  });
  return out;
}

function lineCount(text: string): number {
  return text === "" ? 0 : text.split("\n").length;
}

export async function finishPage(env: WebEnv, page: PageBody): Promise<FinishedPage> {
  const totalChars = page.text.length;
  const totalLines = lineCount(page.text);
  if (totalChars <= WHOLE_PAGE_MAX_CHARS) return { body: page.text, truncated: false, savedTo: null, totalChars, totalLines };
  const contents = snapshotContents(page);
  let savedTo: string;
  try {
    savedTo = await env.native("webpage_write_snapshot", { filename: snapshotName(page.finalUrl, env.now()), contents });
  } catch {
    return { body: `${page.text.slice(0, WHOLE_PAGE_MAX_CHARS)}\n\n${TRUNCATED_NOTE}`, truncated: true, savedTo: null, totalChars, totalLines };
  }
  const parts = [
    page.text.slice(0, PREVIEW_CHARS),
    `[The full page (${totalChars} characters, ${totalLines} lines) is saved at ${savedTo}. Only the first ${PREVIEW_CHARS} characters are shown above.]`,
  ];
  if (page.sourceCut) parts.push("[Even the source was cut at the 10 MB fetch limit, so the saved page is incomplete too.]");
  parts.push(`Use read_file or grep on ${savedTo} to read the rest instead of fetching the page again.`);
  const index = page.isHtml ? headingIndex(contents) : [];
  if (index.length > 0) parts.push(`Headings of the saved file:\n${index.join("\n")}`);
  return { body: parts.join("\n\n"), truncated: true, savedTo, totalChars, totalLines };
}
