// The rows of the signed-in devices dialog: one per sign-in of the account, read from the
// backend's answer whatever its exact field names, with the texts each row shows.
import { t } from "../../../i18n";

export interface LoginRow {
  sid: string;
  deviceName: string;
  client: string;
  system: string;
  version: string;
  lastActive: number | null;
  lastIp: string;
  lastRegion: string;
  signedIn: number | null;
  firstIp: string;
  firstRegion: string;
  method: string;
  current: boolean;
}

export const LOGIN_METHODS = ["password", "register", "github", "google", "app_token", "refresh", "reset_password", "legacy"] as const;

const str = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");

function pick(o: Record<string, unknown>, keys: string[]): unknown {
  for (const k of keys) if (o[k] !== undefined && o[k] !== null && o[k] !== "") return o[k];
  return undefined;
}

// Seconds or milliseconds since the epoch, or a date text; null when there is none.
export function timeOf(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v) && v > 0) return v < 1e12 ? v * 1000 : v;
  if (typeof v === "string" && v.trim()) {
    const n = Number(v);
    if (Number.isFinite(n) && n > 0) return timeOf(n);
    const parsed = Date.parse(v);
    return Number.isNaN(parsed) ? null : parsed;
  }
  return null;
}

export function loginRows(answer: unknown): LoginRow[] {
  const a = answer as Record<string, unknown> | unknown[] | null;
  const list = Array.isArray(a) ? a : Array.isArray(a?.items) ? a.items : Array.isArray(a?.list) ? a.list : Array.isArray(a?.sessions) ? a.sessions : [];
  return (list as unknown[])
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
    .map((r) => ({
      sid: str(pick(r, ["sid", "id", "session_id"])),
      deviceName: str(pick(r, ["device_name", "deviceName", "name"])),
      client: str(pick(r, ["client"])),
      system: str(pick(r, ["platform", "system", "os"])),
      version: str(pick(r, ["app_version", "appVersion", "version"])),
      lastActive: timeOf(pick(r, ["last_active_at", "last_active", "last_seen_at", "updated_at"])),
      lastIp: str(pick(r, ["last_ip", "lastIp"])),
      lastRegion: str(pick(r, ["last_region", "lastRegion"])),
      signedIn: timeOf(pick(r, ["created_at", "login_at", "signed_in_at"])),
      firstIp: str(pick(r, ["ip", "first_ip", "login_ip"])),
      firstRegion: str(pick(r, ["region", "first_region", "login_region"])),
      method: str(pick(r, ["method", "login_method", "login_type"])),
      current: pick(r, ["current", "is_current", "this_device"]) === true,
    }))
    .filter((r) => r.sid !== "");
}

// "Name (client · system)", or "Unknown device".
export function deviceLabel(r: LoginRow): string {
  const detail = [r.client, r.system].filter(Boolean).join(" · ");
  if (!r.deviceName) return detail ? `${t("settings:devices.unknownDevice")} (${detail})` : t("settings:devices.unknownDevice");
  return detail ? `${r.deviceName} (${detail})` : r.deviceName;
}

export function methodName(method: string): string {
  return (LOGIN_METHODS as readonly string[]).includes(method) ? t(`settings:devices.methods.${method}`) : t("settings:devices.methods.unknown");
}

export function lastActiveText(at: number | null, now: number): string {
  if (at === null) return "—";
  const age = Math.max(0, now - at);
  if (age < 2 * 60_000) return t("settings:devices.justNow");
  if (age < 3600_000) return t("settings:devices.minutesAgo", { count: Math.floor(age / 60_000) });
  if (age < 86400_000) return t("settings:devices.hoursAgo", { count: Math.floor(age / 3600_000) });
  return new Date(at).toLocaleString();
}

export function place(ip: string, region: string): string {
  return [ip, region].filter(Boolean).join(" · ");
}
