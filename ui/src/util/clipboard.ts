// Clipboard writing and external links for every screen: the shell's clipboard plugin inside
// the native host, else the web clipboard, else a hidden text area with the copy command.
// Also makes the web clipboard's writeText go through the plugin inside the host.
import { invoke, isNativeHost } from "../platform/bridge";

export const CLIPBOARD_WRITE_TEXT = "plugin:clipboard-manager|write_text";
export const OPENER_OPEN_URL = "plugin:opener|open_url";

type WriteText = (text: string) => Promise<void>;

export interface ClipboardDeps {
  // The plugin writer, present only inside the native host.
  plugin: WriteText | null;
  // The browser's own writeText (kept from before the host replaced it).
  web: WriteText | null;
  document: Document | null;
}

let originalWebWrite: WriteText | null = null;

function webClipboard(): Clipboard | null {
  return typeof navigator !== "undefined" && navigator.clipboard ? navigator.clipboard : null;
}

const pluginWrite: WriteText = (text) => invoke<void>(CLIPBOARD_WRITE_TEXT, { text });

function defaultDeps(): ClipboardDeps {
  const clip = webClipboard();
  const web = originalWebWrite ?? (clip && typeof clip.writeText === "function" ? clip.writeText.bind(clip) : null);
  return {
    plugin: isNativeHost() ? pluginWrite : null,
    web,
    document: typeof document !== "undefined" ? document : null,
  };
}

function reasonOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// The last resort: a selected read-only text area and the copy command; whatever had the
// focus gets it back so that a copy button does not steal the caret from the composer.
function copyWithTextArea(doc: Document, text: string): void {
  const previous = doc.activeElement as HTMLElement | null;
  const area = doc.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "-9999px";
  area.style.opacity = "0";
  doc.body.appendChild(area);
  try {
    area.focus();
    area.select();
    if (typeof doc.execCommand !== "function") throw new Error("copy command unavailable");
    if (!doc.execCommand("copy")) throw new Error("copy command refused");
  } finally {
    area.remove();
    if (previous && typeof previous.focus === "function" && previous !== doc.body) previous.focus();
  }
}

export async function writeClipboardText(text: string, deps: ClipboardDeps = defaultDeps()): Promise<void> {
  const reasons: string[] = [];
  if (deps.plugin) {
    try {
      return await deps.plugin(text);
    } catch (err) {
      reasons.push("plugin: " + reasonOf(err));
    }
  }
  if (deps.web) {
    try {
      return await deps.web(text);
    } catch (err) {
      reasons.push("web clipboard: " + reasonOf(err));
    }
  } else {
    reasons.push("web clipboard: unavailable");
  }
  if (deps.document?.body) {
    try {
      return copyWithTextArea(deps.document, text);
    } catch (err) {
      reasons.push("copy command: " + reasonOf(err));
    }
  } else {
    reasons.push("copy command: no document");
  }
  throw new Error("clipboard write failed (" + reasons.join("; ") + ")");
}

// For callers that only show "Copied" or not.
export async function tryWriteClipboardText(text: string, deps?: ClipboardDeps): Promise<boolean> {
  try {
    await writeClipboardText(text, deps);
    return true;
  } catch {
    return false;
  }
}

// Inside the native host, code that calls navigator.clipboard.writeText (libraries included)
// reaches the plugin; the browser's own function is kept as the plugin's fallback.
export function installClipboardSupport(): void {
  const clip = webClipboard();
  if (!isNativeHost() || !clip || originalWebWrite) return;
  if (typeof clip.writeText === "function") originalWebWrite = clip.writeText.bind(clip);
  try {
    Object.defineProperty(clip, "writeText", { configurable: true, writable: true, value: pluginWrite });
  } catch (err) {
    console.warn("[clipboard] writeText not replaced", err);
  }
}

export interface OpenLinkDeps {
  native: boolean;
  openUrl: (url: string) => Promise<unknown>;
  openTab: (url: string) => void;
}

function defaultOpenDeps(): OpenLinkDeps {
  return {
    native: isNativeHost(),
    openUrl: (url) => invoke(OPENER_OPEN_URL, { url }),
    openTab: (url) => void window.open(url, "_blank", "noopener,noreferrer"),
  };
}

// Opens an http(s) address outside the interface; any other scheme is refused (false).
export async function openExternalLink(url: string, deps: OpenLinkDeps = defaultOpenDeps()): Promise<boolean> {
  if (!/^https?:\/\//i.test(url.trim())) return false;
  if (deps.native) await deps.openUrl(url.trim());
  else deps.openTab(url.trim());
  return true;
}
