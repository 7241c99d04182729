// Addresses as the model writes them, made into ones a browser tab opens.
const LOCAL_NAMES = ["localhost", "127.0.0.1", "0.0.0.0", "[::1]"];

export function normaliseUrl(raw: string): string {
  const url = raw.trim();
  if (/^[a-z][a-z0-9+.-]*:/i.test(url) && !/^[a-z0-9.-]+:\d+(\/|$)/i.test(url)) return url;
  if (url.startsWith("//")) return `https:${url}`;
  const host = url.split(/[/:?#]/, 1)[0]!.toLowerCase();
  const bracketed = url.startsWith("[") ? url.slice(0, url.indexOf("]") + 1).toLowerCase() : "";
  if (LOCAL_NAMES.includes(host) || LOCAL_NAMES.includes(bracketed)) return `http://${url}`;
  return `https://${url}`;
}

// The host of an address, or "" when it has none.
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}
