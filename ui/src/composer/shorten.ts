// Long paths in the input are shown shortened: the shortest suffix of whole path components
// that saves at least 12 characters, or the readable part of a stored attachment's name. The
// map from short to full form expands the text again before it is saved or sent.
import { canReference, rewriteReferences } from "./reference_token";

export const SHORTEN_ABOVE_CHARS = 24;
export const SHORTEN_MIN_SAVING = 12;
// "att-", the local time as 14 digits, "-", then the readable part.
const STORED_ATTACHMENT = /^att-\d{14}-(.+)$/;

export type ShortMap = Map<string, string>;

function readableAttachmentPart(name: string): string | null {
  const m = STORED_ATTACHMENT.exec(name);
  return m && m[1].includes("-") ? m[1] : null;
}

function candidates(path: string): string[] {
  const parts = path.split("/");
  const name = parts[parts.length - 1];
  const readable = readableAttachmentPart(name);
  const out: string[] = readable ? [readable] : [];
  for (let i = parts.length - 1; i >= 1; i--) out.push(parts.slice(i).join("/"));
  return out;
}

// The short form of a path, recorded in `map`; the path itself when it stays as it is.
export function shortenPath(path: string, map: ShortMap): string {
  for (const [short, full] of map) if (full === path) return short;
  if (path.length <= SHORTEN_ABOVE_CHARS || path.endsWith("/")) return path;
  for (const c of candidates(path)) {
    if (!c || path.length - c.length < SHORTEN_MIN_SAVING) continue;
    if (map.has(c) || !canReference(c)) continue;
    map.set(c, path);
    return c;
  }
  return path;
}

export function shortenText(text: string, map: ShortMap): string {
  return rewriteReferences(text, (path) => {
    const short = shortenPath(path, map);
    return short === path ? undefined : short;
  });
}

export function expandText(text: string, map: ShortMap): string {
  if (map.size === 0) return text;
  return rewriteReferences(text, (path) => map.get(path));
}
