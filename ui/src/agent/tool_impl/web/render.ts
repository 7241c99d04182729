// The headless-browser render step of the page readers. Seam: the browser driver that renders
// a page (native `web_render_dom`) is not part of this build yet, so the step reports itself
// unavailable and the chain ends with the earlier readers' outcome.
import type { WebEnv } from "./deps";
import { failed, type ReadOutcome } from "./reader";

export const RENDER_UNAVAILABLE = "the headless browser render is not available in this build";

export async function renderHeadless(_env: WebEnv, _url: string): Promise<ReadOutcome> {
  return failed({ message: RENDER_UNAVAILABLE });
}
