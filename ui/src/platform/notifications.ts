// Desktop notifications: the native notifier when the host has one, else the shell's
// notification plugin; the browser's Notification API in the web form.
import { listen } from "./bridge";
import { t } from "../i18n";
import { platform } from "./adapter";

export type PermissionState = "granted" | "denied" | "prompt" | "unsupported";

export interface AppNotification {
  id: string;
  title: string;
  body?: string;
  sound?: boolean;
  threadId?: string;
  extra?: Record<string, string>;
  category?: string;
}

const LARGE_BODY_CHARS = 60;
let nativeAvailable: Promise<boolean> | null = null;
let refused = false;

function hasNativeNotifier(): Promise<boolean> {
  if (!nativeAvailable) {
    const p = platform();
    nativeAvailable =
      p.kind === "native" ? p.native<boolean>("notify_native_available").then(Boolean, () => false) : Promise.resolve(false);
  }
  return nativeAvailable;
}

async function pluginPermission(): Promise<PermissionState> {
  try {
    if (await platform().native<boolean>("plugin:notification|is_permission_granted")) return "granted";
    return refused ? "denied" : "prompt";
  } catch {
    return "unsupported";
  }
}

export async function permission(): Promise<PermissionState> {
  if (platform().kind === "web") {
    if (typeof Notification === "undefined") return "unsupported";
    return Notification.permission === "default" ? "prompt" : (Notification.permission as PermissionState);
  }
  if (await hasNativeNotifier()) {
    try {
      return await platform().native<PermissionState>("notify_permission");
    } catch {
      /* the plugin path below */
    }
  }
  return pluginPermission();
}

export async function request(): Promise<PermissionState> {
  if (platform().kind === "web") {
    if (typeof Notification === "undefined") return "unsupported";
    const r = await Notification.requestPermission();
    return r === "default" ? "prompt" : (r as PermissionState);
  }
  if (await hasNativeNotifier()) {
    try {
      return await platform().native<PermissionState>("notify_request");
    } catch {
      /* the plugin path below */
    }
  }
  try {
    const r = await platform().native<string>("plugin:notification|request_permission");
    refused = r !== "granted";
    return r === "granted" ? "granted" : "denied";
  } catch {
    return "unsupported";
  }
}

export async function show(n: AppNotification): Promise<boolean> {
  const p = platform();
  if (p.kind === "web") {
    if (typeof Notification === "undefined" || Notification.permission !== "granted") return false;
    new Notification(n.title, { body: n.body, tag: n.id });
    return true;
  }
  if (await hasNativeNotifier()) {
    const payload = {
      id: n.id,
      title: n.title,
      body: n.body ?? null,
      sound: n.sound ?? false,
      threadId: n.threadId ?? null,
      actionLabel: t("common:action.open"),
      extra: n.extra ?? {},
    };
    // The native notifier answers null once the desktop's notification service accepted the
    // notification, and an error text otherwise: only a failure may fall back to the plugin,
    // or a delivered notification would be shown twice.
    try {
      await p.native("notify_show", { payload });
      return true;
    } catch {
      /* the plugin path below */
    }
  }
  if ((await pluginPermission()) !== "granted") return false;
  const options: Record<string, unknown> = { title: n.title, body: n.body, group: n.threadId, extra: n.extra };
  if (n.sound) options.sound = "default";
  if (n.body && n.body.length > LARGE_BODY_CHARS) options.largeBody = n.body;
  try {
    await p.native("plugin:notification|notify", { options });
    return true;
  } catch {
    return false;
  }
}

export function onActivated(handler: (extra: Record<string, string>) => void): () => void {
  return listen("notification-activated", (payload) => handler((payload as Record<string, string>) ?? {}));
}

export function setBadge(count: number): void {
  if (platform().kind === "native") platform().native("badge_sync", { count }).catch(() => {});
}

export function requestAttention(): void {
  if (platform().kind === "native") platform().native("request_attention").catch(() => {});
}
