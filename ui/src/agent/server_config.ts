// The backend's client configuration: which model groups the account may use, the default
// group and model, telemetry switches and whether model gateways are on. Cached in interface
// storage so that the start-up before the first answer uses the last one; a failed fetch keeps
// what is known.
import { isGatewayGroup } from "./catalogue/types";
import { backend } from "../api/backend";
import { uiStorage, type StringStorage } from "../platform/ui_storage";

export const SERVER_CONFIG_KEY = "vek-agent.server-config";

export interface TelemetryConfig {
  enabled: boolean;
  sampleRate: number;
  disabledEvents: string[];
  flushIntervalS: number;
}

export interface ServerConfig {
  allowedGroups: string[];
  defaultGroup: string;
  defaultModel: string;
  telemetry: TelemetryConfig | null;
  gatewaysEnabled: boolean;
}

export function defaultServerConfig(): ServerConfig {
  return { allowedGroups: [], defaultGroup: "", defaultModel: "", telemetry: null, gatewaysEnabled: false };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

function strings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : [];
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function positive(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : fallback;
}

function readTelemetry(v: unknown): TelemetryConfig | null {
  if (!isObject(v)) return null;
  return {
    enabled: typeof v.enabled === "boolean" ? v.enabled : true,
    sampleRate: positive(v.sample_rate ?? v.sampleRate, 1),
    disabledEvents: strings(v.disabled_events ?? v.disabledEvents),
    flushIntervalS: positive(v.flush_interval_s ?? v.flushIntervalS, 30),
  };
}

// The backend's answer (snake_case fields, gateways under `gateways.enabled`) in its normal form.
export function normaliseServerConfig(raw: unknown): ServerConfig {
  const v = isObject(raw) && isObject(raw.data) && !("allowed_groups" in raw) ? raw.data : raw;
  if (!isObject(v)) return defaultServerConfig();
  const gateways = isObject(v.gateways) ? v.gateways : null;
  return {
    allowedGroups: strings(v.allowed_groups),
    defaultGroup: text(v.default_group),
    defaultModel: text(v.default_model),
    telemetry: readTelemetry(v.telemetry),
    gatewaysEnabled: gateways?.enabled === true,
  };
}

// A cached record (the normal form) laid over the defaults.
function readCached(raw: string | null): ServerConfig {
  if (!raw) return defaultServerConfig();
  try {
    const v = JSON.parse(raw) as unknown;
    if (!isObject(v)) return defaultServerConfig();
    const base = defaultServerConfig();
    return {
      allowedGroups: v.allowedGroups === undefined ? base.allowedGroups : strings(v.allowedGroups),
      defaultGroup: text(v.defaultGroup),
      defaultModel: text(v.defaultModel),
      telemetry: readTelemetry(v.telemetry),
      gatewaysEnabled: v.gatewaysEnabled === true,
    };
  } catch {
    return defaultServerConfig();
  }
}

// With allowed groups, the backend's groups in their order (each once), then every gateway
// group; otherwise all of them.
export function filterGroups<G extends { code: string }>(groups: readonly G[], config: ServerConfig): G[] {
  if (config.allowedGroups.length === 0) return [...groups];
  const out: G[] = [];
  for (const code of new Set(config.allowedGroups)) {
    const found = groups.find((g) => g.code === code && !isGatewayGroup(g.code));
    if (found) out.push(found);
  }
  return [...out, ...groups.filter((g) => isGatewayGroup(g.code))];
}

export function groupAllowed(code: string, config: ServerConfig, gatewayAccepts: (code: string) => boolean): boolean {
  if (isGatewayGroup(code)) return config.gatewaysEnabled && gatewayAccepts(code);
  return config.allowedGroups.length === 0 || config.allowedGroups.includes(code);
}

export class ServerConfigStore {
  private current: ServerConfig = defaultServerConfig();
  private version = 0;
  private lastFetch = -Infinity;
  private listeners = new Set<(config: ServerConfig) => void>();

  constructor(
    private storage: () => StringStorage,
    private fetchConfig: () => Promise<unknown>,
    private now: () => number = Date.now,
  ) {}

  get(): ServerConfig {
    return this.current;
  }

  getVersion(): number {
    return this.version;
  }

  subscribe(listener: (config: ServerConfig) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  loadCached(): ServerConfig {
    this.current = readCached(this.storage().getItem(SERVER_CONFIG_KEY));
    return this.current;
  }

  async refresh(): Promise<void> {
    this.lastFetch = this.now();
    let next: ServerConfig;
    try {
      next = normaliseServerConfig(await this.fetchConfig());
    } catch {
      return;
    }
    if (JSON.stringify(next) === JSON.stringify(this.current)) return;
    this.current = next;
    this.version++;
    for (const l of [...this.listeners]) l(next);
    this.storage().setItem(SERVER_CONFIG_KEY, JSON.stringify(next));
  }

  // Nothing when the last fetch started less than `intervalMs` ago; else whether it changed.
  async refreshIfDue(intervalMs: number): Promise<boolean> {
    if (this.now() - this.lastFetch < intervalMs) return false;
    const before = this.version;
    await this.refresh();
    return this.version !== before;
  }
}

let shared: ServerConfigStore | null = null;

// The application's configuration over the backend client and interface storage, read from
// the cache on first use (after start-up prepared interface storage).
export function serverConfig(): ServerConfigStore {
  if (!shared) {
    shared = new ServerConfigStore(uiStorage, () => backend().vekAgentConfig());
    shared.loadCached();
  }
  return shared;
}
