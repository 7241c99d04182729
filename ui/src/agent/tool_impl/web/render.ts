// The headless-browser render step of the page readers: the native `web_render_dom` loads the
// page once in a throw-away headless browser (every request behind the public-address rule)
// and answers the DOM after its scripts ran, which is then read like a fetched page.
import type { WebEnv } from "./deps";
import { errorText } from "./deps";
import { htmlToMarkdown } from "./html_markdown";
import { failed, pageOf, type ReadOutcome } from "./reader";

export async function renderHeadless(env: WebEnv, url: string): Promise<ReadOutcome> {
  let html: string;
  try {
    const got = await env.native("web_render_dom", { url });
    html = typeof got === "string" ? got : "";
  } catch (err) {
    return failed({ message: `the headless render of ${url} failed: ${errorText(err)}` });
  }
  if (!html.trim()) return failed({ message: `the headless render of ${url} gave an empty page` });
  const md = htmlToMarkdown(html, url);
  const bytes = new TextEncoder().encode(html).length;
  return pageOf({ title: md.title, finalUrl: url, text: md.markdown, via: "browser", contentType: "text/html", bytes, isHtml: true, sourceCut: false });
}
