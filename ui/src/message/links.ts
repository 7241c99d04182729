// What a link in an answer is: an address opened in the user's browser, a workspace file, or
// something shown as plain text. Addresses are never opened inside the interface.

export const FILE_LINK_PREFIX = "#file:";

export type LinkTarget =
  | { kind: "external"; url: string }
  | { kind: "file"; path: string; line?: number }
  | { kind: "anchor" }
  | { kind: "text" };

const LEFT_ALONE = /^(https?|mailto|tel|data|javascript|ipc|asset|blob):/i;
const HOST_AND_PATH = /^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}(?::\d{1,5})?\//i;
const FILE_LIKE = /\.[a-z][a-z0-9]{0,7}(?:(?:#L?|:)\d+(?:[-:]\d+)?)?$/i;

// Rewrites a link target written by the model: host-like targets become https addresses and
// file-like targets become file links; everything else stays as it was.
export function rewriteLinkTarget(target: string): string {
  const t = target.trim();
  if (!t || LEFT_ALONE.test(t) || t.startsWith("#") || t.endsWith("/")) return target;
  if (HOST_AND_PATH.test(t)) return `https://${t}`;
  const last = t.split("/").pop() ?? "";
  if (FILE_LIKE.test(last) || t.includes("/")) return `${FILE_LINK_PREFIX}${encodeURIComponent(t)}`;
  return target;
}

// A path with an optional line suffix (":42", "#42", "#L42", ranges keep their first line);
// a Windows drive letter followed by ":" is never read as a line.
export function splitFileLine(raw: string): { path: string; line?: number } {
  const m = /^(.*?)(?:#L?|:)(\d+)(?:[-:]\d+)?$/.exec(raw);
  if (!m || /^[a-z]$/i.test(m[1])) return { path: raw };
  return { path: m[1], line: Number(m[2]) };
}

export function classifyLink(href: string | undefined | null): LinkTarget {
  const h = (href ?? "").trim();
  if (!h) return { kind: "text" };
  if (h.startsWith(FILE_LINK_PREFIX)) {
    let decoded: string;
    try {
      decoded = decodeURIComponent(h.slice(FILE_LINK_PREFIX.length));
    } catch {
      return { kind: "text" };
    }
    return { kind: "file", ...splitFileLine(decoded) };
  }
  if (h.startsWith("#")) return { kind: "anchor" };
  if (/^https?:\/\//i.test(h)) {
    try {
      return { kind: "external", url: new URL(h).href };
    } catch {
      return { kind: "text" };
    }
  }
  return { kind: "text" };
}

// Remote images load only after a click: an image address can carry data out. Inline data
// images hold nothing to send anywhere and show at once.
export type ImageSource = { kind: "inline"; src: string } | { kind: "remote"; src: string; host: string } | { kind: "refused" };

export function classifyImage(src: string | undefined | null): ImageSource {
  const s = (src ?? "").trim();
  if (/^data:image\/(png|jpe?g|gif|webp|avif|bmp);base64,[a-z0-9+/=\s]+$/i.test(s)) return { kind: "inline", src: s };
  if (/^https?:\/\//i.test(s)) {
    try {
      const url = new URL(s);
      return { kind: "remote", src: url.href, host: url.host };
    } catch {
      return { kind: "refused" };
    }
  }
  return { kind: "refused" };
}
