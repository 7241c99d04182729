// Render check of a visual page: loads the prepared page in a hidden sandboxed frame and
// collects what its scripts complain about while it renders. The preview host's preparation,
// document store and frame addresses are passed in, so this module only runs the frame.
export const RENDER_CHECK_ISLAND_ERROR = "Island error";
export const RENDER_CHECK_SETTLE_MS = 600;
export const RENDER_CHECK_LIMIT_MS = 5000;

// A frame loaded from the preview scheme has that scheme's origin and keeps it; a srcdoc page
// would share the interface's own origin (and could reach its bridge), so it gets an opaque one.
const FRAME_SANDBOX = "allow-scripts allow-same-origin";
const SRCDOC_SANDBOX = "allow-scripts";
const PREVIEW_DOCUMENT_ADDRESS = /(?:vekpreview:\/\/localhost|http:\/\/vekpreview\.localhost)\/doc\/[A-Za-z0-9_-]+(?:\?[^\s)"'`]*)?/g;

export type FrameSource = { src: string } | { srcdoc: string };

export interface RenderCheckHost {
  // Full preparation of the page (kit, islands, theme) with the given island error text.
  prepare(html: string, islandErrorText: string): Promise<string>;
  put(id: string, html: string): Promise<void>;
  drop(id: string): Promise<void> | void;
  // The document frame address with the current theme, or the srcdoc page without a core.
  frameSource(id: string, frameNumber: number): FrameSource;
}

export interface RenderCheckEnv {
  window: Window;
  document: Document;
  now: () => number;
}

let checks = 0;

function defaultEnv(): RenderCheckEnv {
  return { window, document, now: () => Date.now() };
}

export interface FrameErrorMessage {
  kind?: unknown;
  message?: unknown;
  line?: unknown;
}

export function renderErrorLine(e: FrameErrorMessage): string {
  const kind = typeof e.kind === "string" && e.kind ? e.kind : "js";
  const message = String(e.message ?? "").replace(PREVIEW_DOCUMENT_ADDRESS, "document");
  const line = Number(e.line);
  const where = e.line !== undefined && e.line !== null && e.line !== "" && Number.isFinite(line) && line > 0 ? ` (line ${line})` : "";
  return `[${kind}] ${message}${where}`;
}

function hiddenFrame(doc: Document, source: FrameSource): HTMLIFrameElement {
  const frame = doc.createElement("iframe");
  frame.setAttribute("sandbox", "src" in source ? FRAME_SANDBOX : SRCDOC_SANDBOX);
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  Object.assign(frame.style, {
    position: "fixed", left: "-10000px", top: "0", width: "800px", height: "600px",
    border: "0", opacity: "0", pointerEvents: "none",
  });
  if ("src" in source) frame.src = source.src;
  else frame.srcdoc = source.srcdoc;
  return frame;
}

function isEnvelope(data: unknown): data is { __va: 1; type: string } & Record<string, unknown> {
  return !!data && typeof data === "object" && (data as { __va?: unknown }).__va === 1 && typeof (data as { type?: unknown }).type === "string";
}

// Resolves with the error lines the page reported (empty when none): 600 ms after the page
// loaded, at once when the frame could not be secured, after 5 s at the latest.
export async function checkVisualRender(html: string, host: RenderCheckHost, env: RenderCheckEnv = defaultEnv()): Promise<string[]> {
  const count = ++checks;
  const id = `chk_${env.now().toString(36)}_${count}`;
  const prepared = await host.prepare(html, RENDER_CHECK_ISLAND_ERROR);
  await host.put(id, prepared);
  let frame: HTMLIFrameElement;
  try {
    frame = hiddenFrame(env.document, host.frameSource(id, count));
  } catch (err) {
    await host.drop(id);
    throw err;
  }
  const lines: string[] = [];

  return new Promise<string[]>((resolve) => {
    let settle: ReturnType<typeof setTimeout> | undefined;
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      env.window.removeEventListener("message", onMessage);
      clearTimeout(settle);
      clearTimeout(limit);
      frame.remove();
      Promise.resolve()
        .then(() => host.drop(id))
        .catch((err) => console.warn("[render-check] document not dropped", err));
      resolve(lines);
    };
    const onMessage = (event: MessageEvent) => {
      if (!frame.contentWindow || event.source !== frame.contentWindow || !isEnvelope(event.data)) return;
      const data = event.data;
      if (data.type === "bridge" && data.ok === false) end();
      else if (data.type === "error") lines.push(renderErrorLine(data as FrameErrorMessage));
      else if (data.type === "loaded" && settle === undefined) settle = setTimeout(end, RENDER_CHECK_SETTLE_MS);
    };
    const limit = setTimeout(end, RENDER_CHECK_LIMIT_MS);
    env.window.addEventListener("message", onMessage);
    env.document.body.appendChild(frame);
  });
}
