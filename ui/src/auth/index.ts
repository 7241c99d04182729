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
import { DocumentFile } from "../stores/document_file";
import { backend, installCapCache, installGatewayHooks } from "../api/backend";
import { CAP_CACHE_FILE, CAP_CACHE_LEGACY_KEY, CapCache, type CapCacheDocument } from "../api/cap_cache";
import { ModelCaps } from "../api/model_caps";
import { linkCapabilityCache } from "../query/backend_queries";
import { t } from "../i18n";
import { toaster, TOAST_WITH_ACTIONS_MS } from "../util/toasts";
import { applyStoredSelection, selectionProvider } from "../agent/catalogue/selection";
import { currentGroupOf } from "../agent/catalogue/picker";
import { isGatewayGroup } from "../agent/catalogue/types";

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

// The gateway code (its store, discovery, probes, billing expressions) loads when an account
// first asks about a gateway group or a gateway's key, not with the sign-in page.
const gateways = () => import("../agent/gateways");

function installGatewayGroups(): void {
  const hooks = async () => (await gateways()).gatewayGroupHooks();
  installGatewayHooks({
    isGatewayGroup,
    mergeGroups: async (groups) => (await hooks()).mergeGroups(groups),
    userInfoFor: async (group, user) => (await hooks()).userInfoFor(group, user),
  });
}

async function checkGatewayRoute(id: string): Promise<void> {
  await (await gateways()).checkGatewayRoute(id);
}

let caps: CapCache | null = null;
let modelCaps: ModelCaps | null = null;

// The capability cache of model groups, fed by the account and group answers.
export function capCache(): CapCache {
  if (!caps) {
    const file = new DocumentFile<unknown>(CAP_CACHE_FILE, CAP_CACHE_LEGACY_KEY, () => null);
    caps = new CapCache({ load: () => file.load(), write: (doc: CapCacheDocument) => file.write(doc) });
    installCapCache({ cache: caps });
    installGatewayGroups();
    const cache = caps;
    linkCapabilityCache({
      setUser: (uid) => cache.setUserId(uid),
      clear: () => cache.clear(),
      fresh: (groups, maxAgeMs) => !cache.refreshDue(groups, maxAgeMs),
    });
  }
  return caps;
}

// The capability record of a model, waiting for the group's capabilities when none are cached.
export function ensureModelCap<F>(group: string, model: string, fallback: F, signal?: AbortSignal) {
  if (!modelCaps) {
    modelCaps = new ModelCaps({
      cache: capCache(),
      userId: () => (auth().user?.id as string | number | undefined) ?? null,
      fetchCaps: (g, s) => backend(s ? api().withSignal(s) : api()).userInfo(g, { caps: true }),
    });
  }
  return modelCaps.ensureModelCap(group, model, fallback, signal);
}

export function auth(): AuthStore {
  if (!shared) {
    const diskLink = diskUserLink(configCache);
    capCache();
    shared = new AuthStore(new AuthService(api(), secrets(), { onNotRemembered: reportNotRemembered }), {
      clearQueries: () => queryCache.clear(),
      dropDeviceTokens: (revoke) => clearDeviceTokens(revoke ? api() : undefined),
      describe: describeThisLogin,
      saveSelection: (user, selection) => {
        if (user.id !== undefined) selectionProvider().save(user.id, selection);
      },
      applySelection: (user) => applyStoredSelection(user, {}, [currentGroupOf(user)]),
      ...diskLink,
      setUserId: (id) => {
        diskLink.setUserId?.(id);
        capCache().setUserId(id ?? null);
      },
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
      checkGateway: checkGatewayRoute,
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
