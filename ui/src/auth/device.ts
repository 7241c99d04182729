// Device identity: a stable device id kept in interface storage and the device name shown to
// other devices and sign-in lists (custom name, else "<who>'s <os>").
import { t } from "../i18n";
import { uiStorage } from "../platform/ui_storage";

export const DEVICE_ID_KEY = "vek-agent.device-id";
export const DEVICE_NAME_MAX_LENGTH = 32;

function newDeviceId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return "dev-" + Math.random().toString(36).slice(2) + Date.now().toString(36);
}

let cachedId: string | null = null;

export function stableDeviceId(): string {
  if (cachedId) return cachedId;
  try {
    const storage = uiStorage();
    let id = storage.getItem(DEVICE_ID_KEY);
    if (!id) {
      id = newDeviceId();
      storage.setItem(DEVICE_ID_KEY, id);
    }
    cachedId = id;
    return id;
  } catch {
    return "unknown-device";
  }
}

export function normaliseDeviceName(name: string): string {
  return name.replace(/\s+/g, " ").trim().slice(0, DEVICE_NAME_MAX_LENGTH).trim();
}

const OS_WORDS: Record<string, string> = { macos: "mac", windows: "windows", linux: "linux", android: "android", ios: "iphone", web: "web" };

export function defaultDeviceName(os: string, email?: string | null): string {
  const word = t(`auth:device.os.${OS_WORDS[os] ?? "other"}`);
  const who = (email ?? "").split("@")[0].trim();
  return normaliseDeviceName(who ? t("auth:device.named", { who, os: word }) : t("auth:device.mine", { os: word }));
}

export function deviceName(custom: string, os: string, email?: string | null): string {
  const own = normaliseDeviceName(custom);
  return own || defaultDeviceName(os, email);
}
