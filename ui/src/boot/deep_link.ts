// Deep links handed to the interface: QR sign-in codes, share links and token sign-in.
// Parsing is pure; the caller performs the action it returns.
import { uiStorage } from "../platform/ui_storage";

export const LAST_DEEP_LINK_KEY = "vek-agent.deepLink.lastHandled";

export type DeepLinkAction =
  | { kind: "qr"; code: string }
  | { kind: "share"; id: string }
  | { kind: "token"; token: string }
  | { kind: "ignore" };

const QR_CODE = /^[2-9A-Z]{8}$/;
const TOKEN = /^[0-9a-fA-F]{32,128}$/;

export function normaliseQrCode(raw: string): string {
  return raw.trim().toUpperCase().replace(/[-_\s]/g, "").replace(/0/g, "O").replace(/1/g, "I");
}

function decodedSegment(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

export function parseDeepLink(url: string): DeepLinkAction {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return { kind: "ignore" };
  }
  if ((u.protocol === "http:" || u.protocol === "https:") && u.pathname.replace(/\/+$/, "") === "/qr" && u.searchParams.has("c")) {
    const code = normaliseQrCode(u.searchParams.get("c") ?? "");
    return QR_CODE.test(code) ? { kind: "qr", code } : { kind: "ignore" };
  }
  if (u.protocol === "vekagent:") {
    const host = u.host || u.pathname.replace(/^\/+/, "").split("/")[0];
    if (host === "share") {
      const id = (u.host ? u.pathname : u.pathname.replace(/^\/+share/, "")).replace(/^\/+|\/+$/g, "");
      const decoded = id ? decodedSegment(id) : null;
      return decoded ? { kind: "share", id: decoded } : { kind: "ignore" };
    }
    if (host === "auth") {
      const token = u.searchParams.get("token") ?? "";
      return TOKEN.test(token) ? { kind: "token", token } : { kind: "ignore" };
    }
  }
  return { kind: "ignore" };
}

export interface DeepLinkHandlers {
  navigate(path: string, search?: Record<string, string>): void;
  tokenSignIn(token: string): Promise<void>;
}

export async function handleDeepLink(url: string, h: DeepLinkHandlers): Promise<void> {
  uiStorage().setItem(LAST_DEEP_LINK_KEY, url);
  const action = parseDeepLink(url);
  if (action.kind === "qr") h.navigate("/qr-auth", { c: action.code });
  // Encoded again: an id holding "/" or "?" stays one path segment of the route.
  else if (action.kind === "share") h.navigate(`/share/${encodeURIComponent(action.id)}`);
  else if (action.kind === "token") await h.tokenSignIn(action.token);
}

export function lastHandledDeepLink(): string | null {
  return uiStorage().getItem(LAST_DEEP_LINK_KEY);
}
