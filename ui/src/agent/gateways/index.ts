// Model gateways: the shared store wired to the platform (the native key store and route
// registry, the relay fetch, the "gateways.json" document), and what other parts ask of it.
import { installGatewayHooks, type GatewayHooks } from "../../api/backend";
import { platform } from "../../platform/adapter";
import type { KvDocumentHandle } from "../../platform/types";
import { gatewayDescriptor, type GatewayRoute } from "../transport/keys";
import type { GatewaySpend } from "../transport/spend";
import { isGatewayGroup } from "../catalogue/types";
import { gatewayGroups, mergeGatewayGroups } from "./groups";
import { DocumentFile } from "../../stores/document_file";
import { GATEWAYS_FILE, GatewayStore, LEDGER_FILE, type GatewaysDocument } from "./store";
import type { LedgerEntry } from "./types";
import type { GatewayView } from "./types";

export * from "./types";
export { GatewayStore, GATEWAYS_FILE, GROUP_PREFIX, routeBases, type GatewayStoreDeps, type CreateOptions, type UpdateOptions } from "./store";
export { gatewayGroups, mergeGatewayGroups, modelPricing, groupCodeOf } from "./groups";
export { priceLabel, type PriceLabel } from "./price_label";
export { GatewayError, normaliseProxy, deriveGatewayId, type ProxyChoice } from "./ids";

const LEGACY_KEY = "vek-agent.gateways";
const LEGACY_RETIRED_KEY = "vek-agent.gateways.retired";

let shared: GatewayStore | null = null;

export function routeOf(g: GatewayView | undefined): GatewayRoute | undefined {
  if (!g) return undefined;
  return { id: g.id, kind: g.kind, enabled: g.enabled, hasKey: g.key.present, endpoints: g.endpoints, auth: g.auth };
}

function browserDocument(): Partial<GatewaysDocument> {
  try {
    return {
      gateways: JSON.parse(localStorage.getItem(LEGACY_KEY) ?? "[]"),
      retiredIds: JSON.parse(localStorage.getItem(LEGACY_RETIRED_KEY) ?? "[]"),
    };
  } catch {
    return {};
  }
}

export function gatewayStore(): GatewayStore {
  if (shared) return shared;
  const p = platform();
  const native = p.kind === "native" && !!p.http.gatewayFetch;
  let handle: Promise<KvDocumentHandle | null> | null = null;
  const open = () => (handle ??= native ? p.kv.load(GATEWAYS_FILE, { autoSave: false }).catch(() => null) : Promise.resolve(null));
  const ledger = new DocumentFile<LedgerEntry[]>(LEDGER_FILE, "vek-agent.gateway-ledger", () => [], "entries");
  shared = new GatewayStore({
    native,
    ledger: { read: () => ledger.load(), write: (entries) => ledger.write(entries) },
    invoke: (command, args) => p.native(command, args),
    net: { fetch: (input, init) => (p.http.gatewayFetch ? p.http.gatewayFetch(input, init) : Promise.reject(new Error("no gateway fetch"))) },
    read: async () => {
      if (!native) return browserDocument();
      const doc = await open();
      if (!doc) return null;
      return { gateways: await doc.get<GatewaysDocument["gateways"]>("gateways"), retiredIds: await doc.get<string[]>("retiredIds") };
    },
    write: async (value) => {
      if (!native) {
        localStorage?.setItem(LEGACY_KEY, JSON.stringify(value.gateways));
        localStorage?.setItem(LEGACY_RETIRED_KEY, JSON.stringify(value.retiredIds));
        return;
      }
      const doc = await open();
      if (!doc) return;
      await doc.set("gateways", value.gateways);
      await doc.set("retiredIds", value.retiredIds);
      await doc.save();
    },
  });
  return shared;
}

export function _setGatewayStore(store: GatewayStore | null): void {
  shared = store;
}

// The route of a gateway for the model transports.
export function gatewayRoute(id: string): GatewayRoute | undefined {
  return routeOf(gatewayStore().find(id));
}

export const CREDITS_PER_USD = 20000;

// Prices and the ledger of gateway calls, for the model transports.
export function gatewaySpend(): GatewaySpend {
  const store = gatewayStore();
  return {
    price: (id, model, usage) =>
      store.costOf(id, model, {
        p: usage.prompt_tokens,
        c: usage.completion_tokens,
        cr: usage.cache_read_input_tokens ?? 0,
        cc: usage.cache_creation_input_tokens ?? 0,
      }),
    multiplier: (id) => store.find(id)?.priceMultiplier ?? 1,
    creditsPerUsd: () => CREDITS_PER_USD,
    record: (e) =>
      store.recordSpend({
        gatewayId: e.gatewayId,
        requestId: e.requestId,
        at: e.at,
        model: e.model,
        promptTokens: e.promptTokens,
        completionTokens: e.completionTokens,
        costUsd: e.costUsd,
      }),
    used: (id, model) => store.probeOnFirstUse(id, model),
  };
}

// Refuses a gateway that cannot serve a call (missing, turned off, no key) by throwing.
export async function checkGatewayRoute(id: string): Promise<void> {
  await gatewayStore().load();
  gatewayDescriptor(gatewayRoute(id), id);
}

// Gateway groups join the backend's group list and answer the account questions of their own.
export function installGatewayGroups(): void {
  installGatewayHooks(gatewayGroupHooks());
}

export function gatewayGroupHooks(): GatewayHooks {
  return {
    isGatewayGroup,
    mergeGroups: async (groups) => {
      await gatewayStore().load();
      return mergeGatewayGroups(groups as never, gatewayStore().list());
    },
    userInfoFor: async (group, user) => {
      await gatewayStore().load();
      const g = gatewayGroups(gatewayStore().list()).find((x) => x.code === group);
      const base = user && typeof user === "object" ? (user as Record<string, unknown>) : {};
      if (!g) return { ...base, group, groupModels: [], groupPricing: {} };
      const gw = gatewayStore().findByGroup(group);
      const models = Object.fromEntries(g.models.map((m) => [m, { model: m, cap: gw?.models.find((x) => x.id === m)?.cap ?? null }]));
      return { ...base, group, models, allModels: g.models, groupModels: g.models, groupPricing: g.pricing };
    },
  };
}
