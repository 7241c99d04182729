// The visual stage: shows one preview document in a sandboxed frame of the preview scheme,
// brings a new version to the front once it has loaded (the previous one stays underneath for
// the fade), and answers what its frames ask: local files (only those the page names), links
// for the system browser, file actions and error reports. A frame that could not cut its
// route to the native bridge stops the stage for good.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { platform } from "../platform/adapter";
import { nativeDirect } from "../platform/native";
import { PREVIEW_BOOT_SCRIPT } from "./boot_script";
import {
  docFrameUrl,
  envelope,
  isEnvelope,
  isOpenableUrl,
  pageFilePaths,
  PREVIEW_ORIGIN,
  type FileAnswer,
  type FileRequest,
  type FrameMessage,
  type PreviewTheme,
} from "./host";

export const FADE_MS = 180;
export const FRONT_FALLBACK_MS = 2500;
export const DROP_AFTER_MS = 220;
const ERROR_MESSAGE_MAX = 2000;

export interface StageDoc {
  // The stored document's id and its complete HTML.
  id: string;
  html: string;
}

export interface FrameError {
  kind: string;
  message: string;
  source?: string;
  line?: number;
  col?: number;
}

export interface FileAction {
  action: "open" | "menu";
  path: string;
  line?: number;
  rect?: { x: number; y: number; w: number; h: number };
}

export interface StageProps {
  doc: StageDoc | null;
  theme: PreviewTheme;
  onError?: (docId: string, error: FrameError) => void;
  onOpenUrl?: (url: string) => void;
  onFileRequest?: (request: FileRequest) => Promise<FileAnswer>;
  onFileAction?: (action: FileAction) => void;
  // Texts of the stage's own states.
  texts: { bridgeFailed: string };
}

// Where a document is kept for its frame: the native store (loaded by address), else inlined.
export interface DocumentHost {
  put(doc: StageDoc): Promise<void>;
  drop(id: string): void;
  // The frame's address, or its srcdoc when there is no preview scheme.
  frame(doc: StageDoc, theme: PreviewTheme, frameNumber: number): { src: string } | { srcdoc: string };
}

function inlineBoot(html: string, theme: PreviewTheme): string {
  const safe = PREVIEW_BOOT_SCRIPT.replace(/<\/script/gi, "<\\/script");
  const attr = JSON.stringify(theme).replace(/&/g, "&amp;").replace(/"/g, "&quot;");
  const tag = `<script data-mode="doc" data-theme="${attr}">${safe}</script>`;
  const doctype = /<!doctype[^>]*>/i.exec(html);
  if (!doctype) return tag + html;
  const at = doctype.index + doctype[0].length;
  return html.slice(0, at) + tag + html.slice(at);
}

export const nativeDocumentHost: DocumentHost = {
  put: async (doc) => {
    await nativeDirect("preview_put", { id: doc.id, html: doc.html });
  },
  drop: (id) => void nativeDirect("preview_drop", { id }).catch(() => {}),
  frame: (doc, theme, n) => ({ src: docFrameUrl(doc.id, theme, n) }),
};

export const inlineDocumentHost: DocumentHost = {
  put: async () => {},
  drop: () => {},
  frame: (doc, theme) => ({ srcdoc: inlineBoot(doc.html, theme) }),
};

export function defaultDocumentHost(): DocumentHost {
  return platform().kind === "native" ? nativeDocumentHost : inlineDocumentHost;
}

interface Frame {
  number: number;
  doc: StageDoc;
  target: { src: string } | { srcdoc: string };
  paths: Set<string>;
  front: boolean;
  y?: number;
}

function fileDataMessage(id: unknown, answer: FileAnswer): { message: FrameMessage; transfer: Transferable[] } {
  if (!answer.ok) return { message: envelope("file-data", { id, ok: false, reason: answer.reason }), transfer: [] };
  if ("bytes" in answer) {
    const copy = answer.bytes.slice();
    return { message: envelope("file-data", { id, ok: true, bytes: copy.buffer, mime: answer.mime }), transfer: [copy.buffer] };
  }
  if ("text" in answer) return { message: envelope("file-data", { id, ok: true, text: answer.text, from: answer.from }), transfer: [] };
  return { message: envelope("file-data", { id, ok: true }), transfer: [] };
}

// Preview documents have the preview scheme's origin; inlined ones (no native host) the page's.
// Messages are heard from, and answers sent to, a frame that still shows that origin.
function frameOrigin(frame: Frame): string {
  return "src" in frame.target ? PREVIEW_ORIGIN : window.location.origin;
}

function errorOf(m: FrameMessage): FrameError {
  const out: FrameError = { kind: String(m.kind ?? "js"), message: String(m.message ?? "").slice(0, ERROR_MESSAGE_MAX) };
  if (typeof m.source === "string") out.source = m.source;
  if (typeof m.line === "number") out.line = m.line;
  if (typeof m.col === "number") out.col = m.col;
  return out;
}

// The interface's own menus listen on its document: a press in a frame closes them too.
function replay(m: FrameMessage): void {
  if (m.type === "escape") {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    return;
  }
  const init = { bubbles: true, button: typeof m.button === "number" ? m.button : 0 };
  const event = m.type === "pointerdown" && typeof PointerEvent === "function" ? new PointerEvent("pointerdown", init) : new MouseEvent(m.type, init);
  document.body.dispatchEvent(event);
}

export function VisualStage({ doc, theme, onError, onOpenUrl, onFileRequest, onFileAction, texts, host }: StageProps & { host?: DocumentHost }) {
  const docHost = useRef<DocumentHost>(host ?? defaultDocumentHost()).current;
  const [frames, setFrames] = useState<Frame[]>([]);
  const [bridgeFailed, setBridgeFailed] = useState(false);
  const windows = useRef(new Map<number, Window>());
  const counter = useRef(0);
  const latest = useRef({ frames, theme, onError, onOpenUrl, onFileRequest, onFileAction });
  latest.current = { frames, theme, onError, onOpenUrl, onFileRequest, onFileAction };

  const bringToFront = useCallback((number: number) => {
    setFrames((list) => {
      const target = list.find((f) => f.number === number);
      if (!target || target.front) return list;
      const before = list.find((f) => f.front);
      if (before?.y !== undefined) windows.current.get(number)?.postMessage(envelope("restore", { y: before.y }), "*");
      return list.map((f) => ({ ...f, front: f.number === number }));
    });
    // The old frames stay underneath for the fade, then go.
    setTimeout(() => setFrames((list) => {
      const keep = list.filter((f) => f.front || f.number > number);
      for (const f of list) if (!keep.includes(f)) windows.current.delete(f.number);
      return keep;
    }), FADE_MS + DROP_AFTER_MS);
  }, []);

  // A new document: stored, then loaded in a new frame that comes forward once loaded.
  useEffect(() => {
    if (!doc || bridgeFailed) return;
    let live = true;
    const number = ++counter.current;
    const theme = latest.current.theme;
    docHost.put(doc).then(
      () => {
        if (!live) return;
        setFrames((list) => [...list, { number, doc, target: docHost.frame(doc, theme, number), paths: pageFilePaths(doc.html), front: false }]);
        setTimeout(() => live && bringToFront(number), FRONT_FALLBACK_MS);
      },
      (err: unknown) => live && latest.current.onError?.(doc.id, { kind: "host", message: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
  }, [doc, docHost, bridgeFailed, bringToFront]);

  // Documents leave the store with their frames.
  const stored = useRef(new Set<string>());
  useEffect(() => {
    const now = new Set(frames.map((f) => f.doc.id));
    for (const id of stored.current) if (!now.has(id) && id !== doc?.id) docHost.drop(id);
    stored.current = new Set([...now, ...(doc ? [doc.id] : [])]);
  }, [frames, doc, docHost]);
  useEffect(() => () => {
    for (const id of stored.current) docHost.drop(id);
  }, [docHost]);

  // The theme follows the interface.
  useEffect(() => {
    for (const w of windows.current.values()) w.postMessage(envelope("theme", { theme }), "*");
  }, [theme]);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (!isEnvelope(e.data)) return;
      let number = -1;
      for (const [n, w] of windows.current) if (w === e.source) number = n;
      const frame = latest.current.frames.find((f) => f.number === number);
      if (!frame) return;
      // A frame that left its document for another page asks for nothing.
      if (e.origin !== frameOrigin(frame)) return;
      const m = e.data;
      const w = e.source as Window;
      const cb = latest.current;
      switch (m.type) {
        case "bridge":
          if (m.ok !== true) setBridgeFailed(true);
          break;
        case "loaded":
          bringToFront(number);
          break;
        case "scroll":
          if (typeof m.y === "number") frame.y = m.y;
          break;
        case "error":
          cb.onError?.(frame.doc.id, errorOf(m));
          break;
        case "open":
          if (isOpenableUrl(m.url)) cb.onOpenUrl?.(m.url.trim());
          break;
        case "pointerdown":
        case "click":
        case "escape":
          replay(m);
          break;
        case "file-request": {
          const request: FileRequest = {
            path: String(m.path ?? ""),
            kind: m.kind === "bytes" || m.kind === "text" ? m.kind : "stat",
            ...(typeof m.lines === "string" ? { lines: m.lines } : {}),
          };
          const ask = cb.onFileRequest ?? (async () => ({ ok: false, reason: "missing" }) as const);
          // Only the paths this frame's own document names are read.
          const answer = frame.paths.has(request.path) ? ask(request) : Promise.resolve({ ok: false, reason: "missing" } as const);
          void answer
            .catch(() => ({ ok: false, reason: "missing" }) as const)
            .then((a) => {
              const { message, transfer } = fileDataMessage(m.id, a);
              w.postMessage(message, frameOrigin(frame), transfer);
            });
          break;
        }
        case "file-open":
        case "file-menu":
          if (typeof m.path === "string" && m.path) {
            const line = typeof m.line === "number" && m.line > 0 ? m.line : undefined;
            const rect = m.type === "file-menu" ? { x: Number(m.x) || 0, y: Number(m.y) || 0, w: Number(m.w) || 0, h: Number(m.h) || 0 } : undefined;
            cb.onFileAction?.({ action: m.type === "file-open" ? "open" : "menu", path: m.path, ...(line ? { line } : {}), ...(rect ? { rect } : {}) });
          }
          break;
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [bringToFront]);

  if (bridgeFailed) {
    return (
      <div className="flex h-full items-center justify-center px-8 text-center text-[13px] text-red-600" data-stage-refused="">
        {texts.bridgeFailed}
      </div>
    );
  }
  return (
    <div className="relative h-full w-full overflow-hidden" data-visual-stage="">
      {frames.map((f) => (
        <StageFrame key={f.number} frame={f} register={(w) => (w ? windows.current.set(f.number, w) : windows.current.delete(f.number))} />
      ))}
    </div>
  );
}

function StageFrame({ frame, register }: { frame: Frame; register: (w: Window | null) => void }) {
  const ref = useRef<HTMLIFrameElement>(null);
  // The window is known before the frame's first script runs, so its first message is heard.
  useLayoutEffect(() => {
    register(ref.current?.contentWindow ?? null);
    return () => register(null);
  }, [register]);
  return (
    <iframe
      ref={ref}
      title="visual"
      sandbox="allow-scripts allow-same-origin"
      referrerPolicy="no-referrer"
      data-doc-id={frame.doc.id}
      data-front={frame.front ? "" : undefined}
      className="absolute inset-0 h-full w-full border-0"
      style={{ opacity: frame.front ? 1 : 0, transition: `opacity ${FADE_MS}ms ease`, zIndex: frame.front ? 1 : 0, background: "transparent" }}
      {...frame.target}
    />
  );
}
