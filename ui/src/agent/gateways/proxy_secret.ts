// The password of a gateway's custom proxy lives in the native secret store, never in
// "gateways.json": the stored URL keeps scheme, user, host and port, and the password is put
// back only into the routes handed to the native registry. The split works on the text itself
// (no URL reformatting), so the URL the user typed is the URL stored, minus ":password".

export const PROXY_SECRET_PREFIX = "gateway-proxy.";

export function proxySecretKey(gatewayId: string): string {
  return PROXY_SECRET_PREFIX + gatewayId;
}

interface Authority {
  start: number; // index of the first authority character
  at: number; // index of the "@" ending the user info, or -1
}

function authorityOf(url: string): Authority | null {
  const scheme = url.indexOf("://");
  if (scheme < 0) return null;
  const start = scheme + 3;
  let end = url.length;
  for (const stop of ["/", "?", "#"]) {
    const i = url.indexOf(stop, start);
    if (i >= 0 && i < end) end = i;
  }
  return { start, at: url.lastIndexOf("@", end - 1) >= start ? url.lastIndexOf("@", end - 1) : -1 };
}

// The URL without its password, and the password (still percent-encoded) when there was one.
export function splitProxyPassword(url: string): { url: string; password?: string } {
  const a = authorityOf(url);
  if (!a || a.at < 0) return { url };
  const colon = url.indexOf(":", a.start);
  if (colon < 0 || colon > a.at) return { url };
  const password = url.slice(colon + 1, a.at);
  const stripped = url.slice(0, colon) + url.slice(a.at);
  return password ? { url: stripped, password } : { url: stripped };
}

// Puts a password back after the user name (an empty user name when the URL has none).
export function joinProxyPassword(url: string, password: string | undefined): string {
  if (!password) return url;
  const a = authorityOf(url);
  if (!a) return url;
  if (a.at < 0) return url.slice(0, a.start) + ":" + password + "@" + url.slice(a.start);
  return url.slice(0, a.at) + ":" + password + url.slice(a.at);
}
