// Names of gateways: the id derived from the base URL's host, unique names, and the proxy
// choice in its normal form.

export class GatewayError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly detail?: string,
  ) {
    super(message);
    this.name = "GatewayError";
  }
}

export type ProxyChoice = { mode: "inherit" } | { mode: "direct" } | { mode: "custom"; url: string };

// A slug leaves room in the 64 characters of an id for a "-<n>" suffix.
const MAX_SLUG = 48;

function hostOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).hostname.toLowerCase();
  } catch {
    return "";
  }
}

function isNumericHost(host: string): boolean {
  return /^[0-9.]+$/.test(host) || host.startsWith("[") || host.includes(":");
}

// The id a base URL's host gives, unique among `taken` (existing and retired ids).
export function deriveGatewayId(baseUrl: string, taken: Iterable<string>): string {
  let host = hostOf(baseUrl).replace(/^\[|\]$/g, "");
  let labels: string[];
  if (isNumericHost(host)) labels = host.split(/[.:]+/).filter(Boolean);
  else {
    labels = host.split(".").filter(Boolean);
    if (labels.length >= 2) labels = labels.slice(0, -1);
    while (labels.length > 1 && (labels[0] === "api" || labels[0] === "www")) labels = labels.slice(1);
  }
  host = labels.join("-");
  let base = host.replace(/[^a-z0-9-]+/g, "-").replace(/-+/g, "-").replace(/^-+|-+$/g, "");
  if (!base) base = "gateway";
  base = base.slice(0, MAX_SLUG).replace(/-+$/, "");
  const used = new Set(taken);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!used.has(id)) return id;
  }
}

// A clash gets a blank and the first free number from 2 in parentheses.
export function uniqueGatewayName(name: string, others: Iterable<string>): string {
  const used = new Set(others);
  if (!used.has(name)) return name;
  for (let n = 2; ; n++) {
    const next = `${name} (${n})`;
    if (!used.has(next)) return next;
  }
}

const PROXY_SCHEMES = new Set(["http:", "https:", "socks5:", "socks5h:"]);

export function normaliseProxy(raw: unknown): ProxyChoice {
  if (!raw || typeof raw !== "object") return { mode: "inherit" };
  const p = raw as { mode?: unknown; url?: unknown };
  if (p.mode === "direct") return { mode: "direct" };
  if (p.mode !== "custom") return { mode: "inherit" };
  const text = typeof p.url === "string" ? p.url.trim() : "";
  let url: URL | null = null;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (!url || !PROXY_SCHEMES.has(url.protocol) || !url.hostname) {
    throw new GatewayError("proxy", "The proxy must be an http, https, socks5 or socks5h URL with a host.");
  }
  return { mode: "custom", url: text };
}
