// The interface's one sign-in store and device-token service, wired to the shared backend
// client, the secret store and the query cache (cleared on every change of account).
import { api, type ApiClient } from "../api/client";
import { appVersion } from "../platform/adapter";
import { capabilities } from "../platform/capabilities";
import { queryCache } from "../query/cache";
import { settings } from "../stores/settings";
import { AuthStore } from "./auth_store";
import { deviceName, stableDeviceId } from "./device";
import { DeviceTokens } from "./device_tokens";
import { secrets } from "./secrets";
import { AuthService, type Account, type LoginDescription } from "./service";
import { diskUserLink } from "./disk_user";
import { configCache } from "../stores/config_cache";
import { t } from "../i18n";
import { toaster, TOAST_WITH_ACTIONS_MS } from "../util/toasts";
import { applyStoredSelection, currentGroupOf, selectionProvider } from "../agent/catalogue";

export { stableDeviceId } from "./device";
export { DeviceTokenError } from "./device_tokens";

export const LOGIN_CLIENT = "Vek Agent";

let shared: AuthStore | null = null;
let tokens: DeviceTokens | null = null;

// The description of a sign-in: the version only when it is a release number.
export function loginDescription(customName: string, os: string, email: string | null, version: string): LoginDescription {
  return { client: LOGIN_CLIENT, device_name: deviceName(customName, os, email), platform: os, app_version: /^\d/.test(version) ? version : "" };
}

async function describeThisLogin(user: Account): Promise<LoginDescription> {
  const version = await appVersion().catch(() => "");
  const email = typeof user.email === "string" ? user.email : null;
  return loginDescription(settings().store.get().remoteDeviceName, capabilities().os, email, version);
}

// A sign-in the keyring could not keep: said once, and long enough to be read.
export function reportNotRemembered(): void {
  toaster.push("warn", t("auth:keyring.notRemembered"), {
    description: t("auth:keyring.notRememberedDetail"),
    key: "keyring-not-remembered",
    duration: TOAST_WITH_ACTIONS_MS,
  });
}

export function auth(): AuthStore {
  if (!shared) {
    shared = new AuthStore(new AuthService(api(), secrets(), { onNotRemembered: reportNotRemembered }), {
      clearQueries: () => queryCache.clear(),
      dropDeviceTokens: (revoke) => clearDeviceTokens(revoke ? api() : undefined),
      describe: describeThisLogin,
      saveSelection: (user, selection) => {
        if (user.id !== undefined) selectionProvider().save(user.id, selection);
      },
      applySelection: (user) => applyStoredSelection(user, {}, [currentGroupOf(user)]),
      ...diskUserLink(configCache),
    });
  }
  return shared;
}

export function deviceTokens(): DeviceTokens {
  if (!tokens) {
    tokens = new DeviceTokens({
      secrets: secrets(),
      deviceId: stableDeviceId,
      os: () => capabilities().os ?? "",
      reauthenticate: () => auth().onUnauthorized(),
    });
  }
  return tokens;
}

// The model key of a group: a device token, or a gateway route's pseudo key.
export function resolveRuntimeToken(client: ApiClient, group: string): Promise<string> {
  return deviceTokens().resolve(client, group);
}

export function renewRuntimeToken(client: ApiClient, group: string): Promise<string | null> {
  return deviceTokens().renew(client, group);
}

export function clearDeviceTokens(client?: ApiClient): Promise<void> {
  return deviceTokens().clear(client);
}
