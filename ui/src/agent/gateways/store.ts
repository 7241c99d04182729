// The model gateways store: the list of gateways (without keys), their creation from a base
// URL and a key, refreshes, updates, removal, key replacement and capability probes, kept in
// "gateways.json". Keys go straight to the native key store and never stay on this side: the
// store keeps only the native key status ({present, hint}). After every save the native route
// registry is told the routes, so requests can reach exactly the gateways' own origins.
import { t } from "../../i18n";
import { createStore, type Store } from "../../stores/store";
import { DEFAULT_QUOTA_PER_UNIT, costOfCall, type PriceRecord } from "./billing_expr";
import {
  GatewayAuthError,
  KEYLESS_KINDS,
  RELAY_KINDS,
  detectGateway,
  fetchBalance,
  fetchPanelPrices,
  fetchUpstreamGroup,
  fetchUpstreamLog,
  knownVendor,
  listModels,
  normaliseBase,
  priceFromPanel,
  recommendedModels,
  scrubCredentials,
  type GatewayNet,
} from "./discovery";
import { GatewayError, deriveGatewayId, normaliseProxy, uniqueGatewayName, type ProxyChoice } from "./ids";
import { probeModel, type CapabilityRecord } from "./probe";
import { joinProxyPassword, proxySecretKey, splitProxyPassword } from "./proxy_secret";
import { referencePrice } from "./reference_prices";
import {
  CAP_REVISION,
  MAX_NOTES,
  MAX_RETIRED,
  type GatewayModel,
  type GatewayRecord,
  type GatewayView,
  type KeyStatus,
  type LedgerEntry,
  type Progress,
  type StepId,
  type StepReporter,
} from "./types";

export const GATEWAYS_FILE = "gateways.json";
export const LEDGER_FILE = "gateway-ledger.json";
export const PROBE_CONCURRENCY = 8;
export const PROBE_SAVE_DELAY_MS = 400;
export const LEDGER_PER_GATEWAY = 400;
export const MAX_MULTIPLIER = 1000;
const STEPS: StepId[] = ["connect", "models", "prices", "balance"];

export interface GatewaysDocument {
  gateways: GatewayRecord[];
  retiredIds: string[];
}

export interface GatewayStoreDeps {
  // Whether the interface runs on a native host (gateways cannot be reached otherwise).
  native: boolean;
  invoke: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
  net: GatewayNet;
  read: () => Promise<Partial<GatewaysDocument> | null | undefined>;
  write: (doc: GatewaysDocument) => Promise<void>;
  // The spend ledger's file ("gateway-ledger.json", key "entries").
  ledger?: { read: () => Promise<unknown>; write: (entries: LedgerEntry[]) => Promise<void> };
  now?: () => number;
  probeSaveDelayMs?: number;
}

export const LEDGER_WRITE_DELAY_MS = 2000;

export interface GatewaysState {
  loaded: boolean;
  gateways: GatewayView[];
  progress: Record<string, Progress>;
}

export interface CreateOptions {
  name?: string;
  baseUrl: string;
  key: string;
  proxy?: unknown;
  priceMultiplier?: number;
  probe?: "recommended" | "none" | string[];
  waitForProbe?: boolean;
}

export interface UpdateOptions {
  name?: string;
  proxy?: unknown;
  priceMultiplier?: number;
  enabled?: boolean;
  models?: Record<string, { manualPrice?: PriceRecord | null; hidden?: boolean }>;
}

export interface RefreshOptions {
  models?: boolean;
  prices?: boolean;
  caps?: string[] | "recommended";
  wait?: boolean;
}

// Origins a route may reach, each ending in "/".
export function routeBases(g: Pick<GatewayRecord, "baseUrl" | "endpoints">): string[] {
  const out = new Set<string>();
  for (const url of [g.baseUrl, g.endpoints.openai, g.endpoints.claude, g.endpoints.gemini]) {
    if (!url) continue;
    try {
      out.add(new URL(url).origin + "/");
    } catch {
      /* not a URL: no base */
    }
  }
  return [...out];
}

function validRecord(raw: unknown): raw is GatewayRecord {
  if (!raw || typeof raw !== "object") return false;
  const r = raw as GatewayRecord;
  return typeof r.id === "string" && !!r.id && !!r.endpoints && typeof r.endpoints.openai === "string" && !!r.endpoints.openai;
}

function withoutKey(g: GatewayView): GatewayRecord {
  const { key: _key, ...rest } = g;
  return rest;
}

function mergeNotes(a: string[] | undefined, b: string[]): string[] {
  const out = [...new Set([...(a ?? []), ...b])];
  return out.slice(Math.max(0, out.length - MAX_NOTES));
}

export class GatewayStore {
  readonly store: Store<GatewaysState> = createStore<GatewaysState>({ loaded: false, gateways: [], progress: {} });
  private retired: string[] = [];
  private chain: Promise<unknown> = Promise.resolve();
  private loading: Promise<void> | null = null;
  private jobs = new Map<string, { promise: Promise<void>; abort: AbortController }>();
  private probeSaveTimer: ReturnType<typeof setTimeout> | null = null;
  private ledger: LedgerEntry[] = [];
  private ledgerTimer: ReturnType<typeof setTimeout> | null = null;
  private extraRoutes = new Map<string, { id: string; bases: string[]; proxy: ProxyChoice }>();
  // Custom proxy passwords by gateway id (kept in the secret store, not in the records), and
  // the ids whose stored password must be written or deleted by the next save.
  private proxyPasswords = new Map<string, string>();
  private proxySecretsDirty = new Set<string>();

  constructor(private deps: GatewayStoreDeps) {}

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  // ---- reading ------------------------------------------------------------------------------

  list(): GatewayView[] {
    return this.store.get().gateways;
  }

  find(id: string): GatewayView | undefined {
    return this.list().find((g) => g.id === id);
  }

  findByGroup(code: string): GatewayView | undefined {
    return code.startsWith(GROUP_PREFIX) ? this.find(code.slice(GROUP_PREFIX.length)) : undefined;
  }

  progressOf(id: string): Progress | undefined {
    return this.store.get().progress[id];
  }

  // The connection in progress: a gateway being created, not stored yet.
  pendingCreation(): [string, Progress] | undefined {
    return Object.entries(this.store.get().progress).find(([id, p]) => p.creating && !this.find(id));
  }

  retiredIds(): string[] {
    return [...this.retired];
  }

  // ---- loading and saving -------------------------------------------------------------------

  load(): Promise<void> {
    if (!this.loading) this.loading = this.serial(() => this.readAll());
    return this.loading;
  }

  reload(): Promise<void> {
    this.loading = this.serial(() => this.readAll());
    return this.loading;
  }

  private async readAll(): Promise<void> {
    let doc: Partial<GatewaysDocument> | null | undefined = null;
    try {
      doc = await this.deps.read();
    } catch {
      doc = null;
    }
    const records = Array.isArray(doc?.gateways) ? doc!.gateways.filter(validRecord) : [];
    this.retired = Array.isArray(doc?.retiredIds) ? doc!.retiredIds.filter((x): x is string => typeof x === "string").slice(-MAX_RETIRED) : [];
    try {
      const entries = await this.deps.ledger?.read();
      if (Array.isArray(entries)) this.ledger = entries.filter((e): e is LedgerEntry => !!e && typeof e === "object" && typeof (e as LedgerEntry).gatewayId === "string");
    } catch {
      /* an unreadable ledger starts empty */
    }
    const migrate = this.deps.native ? await this.readProxyPasswords(records) : false;
    this.store.set({ loaded: true, gateways: records.map((r) => ({ ...r, models: Array.isArray(r.models) ? r.models : [], key: { present: false } })) });
    if (!this.deps.native) return;
    // A file written before passwords moved to the secret store is rewritten without them.
    const rewritten = migrate && (await this.save().then(() => true, () => false));
    if (!rewritten) {
      await this.syncRoutes();
      await this.readKeyStatuses();
    }
    this.resumeProbes();
  }

  // Strips passwords found in stored proxy URLs (to be moved to the secret store) and reads the
  // others' passwords from it; true when a stored URL still carried one.
  private async readProxyPasswords(records: GatewayRecord[]): Promise<boolean> {
    this.proxyPasswords.clear();
    this.proxySecretsDirty.clear();
    let migrate = false;
    for (const r of records) {
      if (r.proxy?.mode !== "custom" || typeof r.proxy.url !== "string") continue;
      const { url, password } = splitProxyPassword(r.proxy.url);
      if (password) {
        r.proxy = { mode: "custom", url };
        this.proxyPasswords.set(r.id, password);
        this.proxySecretsDirty.add(r.id);
        migrate = true;
        continue;
      }
      try {
        const stored = await this.deps.invoke<string | null>("secret_get", { key: proxySecretKey(r.id) });
        if (typeof stored === "string" && stored) this.proxyPasswords.set(r.id, stored);
      } catch {
        /* an unreadable secret store: the proxy is used without a password */
      }
    }
    return migrate;
  }

  // The proxy choice to keep in the record (without a password); the password goes to the
  // secret store on the next save. A URL saved unchanged (still without its password) keeps
  // the stored one; any other URL without a password drops it.
  private adoptProxy(id: string, choice: ProxyChoice, previous?: ProxyChoice): ProxyChoice {
    const had = this.proxyPasswords.has(id);
    if (choice.mode !== "custom") {
      if (had) this.forgetProxyPassword(id);
      return choice;
    }
    const { url, password } = splitProxyPassword(choice.url);
    if (password) {
      this.proxyPasswords.set(id, password);
      this.proxySecretsDirty.add(id);
    } else if (had && !(previous?.mode === "custom" && previous.url === url)) this.forgetProxyPassword(id);
    return { mode: "custom", url };
  }

  private forgetProxyPassword(id: string): void {
    this.proxyPasswords.delete(id);
    this.proxySecretsDirty.add(id);
  }

  // The proxy choice the native registry needs: the stored URL with its password put back.
  private fullProxy(id: string, choice: ProxyChoice): ProxyChoice {
    return choice.mode === "custom" ? { mode: "custom", url: joinProxyPassword(choice.url, this.proxyPasswords.get(id)) } : choice;
  }

  // Whether a gateway's custom proxy has a password (kept in the secret store).
  hasProxyPassword(id: string): boolean {
    return this.proxyPasswords.has(id);
  }

  // Writes and deletes the changed passwords; a password that cannot be stored fails the save
  // before the file is written.
  private async flushProxySecrets(): Promise<void> {
    for (const id of [...this.proxySecretsDirty]) {
      const key = proxySecretKey(id);
      const password = this.proxyPasswords.get(id);
      if (password) await this.deps.invoke("secret_set", { key, value: password });
      else await this.deps.invoke("secret_delete", { key }).catch(() => undefined);
      this.proxySecretsDirty.delete(id);
    }
  }

  private async save(): Promise<void> {
    const doc: GatewaysDocument = { gateways: this.list().map(withoutKey), retiredIds: [...this.retired] };
    if (this.deps.native) await this.flushProxySecrets();
    await this.deps.write(doc);
    if (!this.deps.native) return;
    await this.syncRoutes();
    await this.readKeyStatuses();
  }

  private routes(): Array<{ id: string; bases: string[]; proxy: ProxyChoice }> {
    const out = new Map(this.list().map((g) => [g.id, { id: g.id, bases: routeBases(g), proxy: this.fullProxy(g.id, g.proxy) }]));
    for (const [id, r] of this.extraRoutes) out.set(id, r);
    return [...out.values()];
  }

  async syncRoutes(): Promise<void> {
    if (!this.deps.native) return;
    await this.deps.invoke("gateway_sync", { routes: this.routes() });
  }

  private async keyStatus(id: string): Promise<KeyStatus> {
    try {
      const s = await this.deps.invoke<{ present?: unknown; hint?: unknown }>("gateway_key_status", { id });
      return { present: s?.present === true, hint: typeof s?.hint === "string" ? s.hint : undefined };
    } catch {
      return { present: false };
    }
  }

  private async readKeyStatuses(): Promise<void> {
    const statuses = await Promise.all(this.list().map(async (g) => [g.id, await this.keyStatus(g.id)] as const));
    const byId = new Map(statuses);
    this.store.set((s) => ({ gateways: s.gateways.map((g) => (byId.has(g.id) ? { ...g, key: byId.get(g.id)! } : g)) }));
  }

  // One operation at a time, in call order.
  private serial<T>(fn: () => Promise<T>): Promise<T> {
    const run = this.chain.then(fn, fn);
    this.chain = run.catch(() => undefined);
    return run;
  }

  private put(record: GatewayView): void {
    this.store.set((s) => {
      const i = s.gateways.findIndex((g) => g.id === record.id);
      const gateways = [...s.gateways];
      if (i < 0) gateways.push(record);
      else gateways[i] = record;
      return { gateways };
    });
  }

  private patch(id: string, fn: (g: GatewayView) => GatewayView): void {
    this.store.set((s) => ({ gateways: s.gateways.map((g) => (g.id === id ? fn(g) : g)) }));
  }

  // ---- progress -----------------------------------------------------------------------------

  private startProgress(id: string, creating?: Progress["creating"]): StepReporter {
    this.store.set((s) => ({ progress: { ...s.progress, [id]: { steps: STEPS.map((step) => ({ id: step, status: "pending" })), creating } } }));
    return (step, status, detail) =>
      this.store.set((s) => {
        const p = s.progress[id];
        if (!p) return {};
        const shown = detail?.error === undefined ? detail : { ...detail, error: scrubCredentials(detail.error) };
        return { progress: { ...s.progress, [id]: { ...p, steps: p.steps.map((x) => (x.id === step ? { id: step, status, ...(shown ?? {}) } : x)) } } };
      });
  }

  private endProgress(id: string): void {
    this.store.replace((s) => {
      const progress = { ...s.progress };
      delete progress[id];
      return { ...s, progress };
    });
  }

  // ---- operations ---------------------------------------------------------------------------

  createGateway(o: CreateOptions): Promise<GatewayView> {
    return this.serial(() => this.create(o)).then(async (record) => {
      if (o.waitForProbe) await this.jobs.get(record.id)?.promise;
      return this.find(record.id) ?? record;
    });
  }

  private async create(o: CreateOptions): Promise<GatewayView> {
    if (!this.deps.native) throw new GatewayError("host", t("settings:gateways.errors.host"));
    const key = (o.key ?? "").trim();
    const keyless = KEYLESS_KINDS.has(knownVendor(o.baseUrl)?.kind ?? "openai");
    if (!key && !keyless) throw new GatewayError("key", t("settings:gateways.errors.emptyKey"));
    const base = normaliseBase(o.baseUrl);
    const id = deriveGatewayId(base.root, [...this.list().map((g) => g.id), ...this.retired]);
    const proxy = normaliseProxy(o.proxy);
    const multiplier = o.priceMultiplier ?? 1;
    if (!(multiplier > 0 && multiplier <= MAX_MULTIPLIER)) throw new GatewayError("multiplier", t("settings:gateways.errors.multiplier"));
    const report = this.startProgress(id, { name: o.name, baseUrl: o.baseUrl });
    let keyStored = false;
    try {
      if (key) {
        await this.deps.invoke("gateway_key_set", { id, key });
        keyStored = true;
      }
      this.extraRoutes.set(id, { id, bases: [base.origin + "/"], proxy });
      await this.syncRoutes();
      report("connect", "running");
      let detected;
      try {
        detected = await detectGateway(this.deps.net, id, base.root);
        report("connect", "done", { info: [detected.kind, detected.version].filter(Boolean).join(" ") });
      } catch (err) {
        report("connect", "failed", { error: (err as Error).message });
        throw err;
      }
      const now = this.now();
      let record: GatewayRecord = {
        id,
        name: uniqueGatewayName(o.name?.trim() || detected.suggestedName, this.list().map((g) => g.name)),
        kind: detected.kind,
        baseUrl: detected.baseUrl,
        endpoints: detected.endpoints,
        auth: detected.auth,
        models: [],
        proxy,
        priceMultiplier: multiplier,
        enabled: true,
        createdAt: now,
        updatedAt: now,
      };
      if (detected.version) record.version = detected.version;
      if (detected.systemName) record.systemName = detected.systemName;
      if (detected.quotaPerUnit) record.quotaPerUnit = detected.quotaPerUnit;
      this.extraRoutes.set(id, { id, bases: routeBases(record), proxy });
      await this.syncRoutes();
      record = await this.refreshRecord(record, { models: true, prices: true }, report);
      if (!record.models.length) throw new GatewayError("noModels", t("settings:gateways.errors.noModels"));
      if (!o.name?.trim() && record.upstreamGroup) record.name = uniqueGatewayName(`${record.name} · ${record.upstreamGroup}`, this.list().map((g) => g.name));
      const ids = record.models.map((m) => m.id);
      const chosen = o.probe === "none" ? [] : Array.isArray(o.probe) ? o.probe.filter((m) => ids.includes(m)) : recommendedModels(ids);
      if (chosen.length) record.probe = { gating: true, startedAt: this.now(), total: chosen.length, pending: Object.fromEntries(chosen.map((m) => [m, "queued" as const])) };
      this.extraRoutes.delete(id);
      record.proxy = this.adoptProxy(id, proxy);
      this.put({ ...record, key: { present: keyStored } });
      await this.save();
      if (chosen.length) this.startProbeJob(id);
      return this.find(id)!;
    } catch (err) {
      this.extraRoutes.delete(id);
      // Nothing of a failed creation stays: not the record, not its proxy password.
      this.store.set((s) => ({ gateways: s.gateways.filter((g) => g.id !== id) }));
      this.proxyPasswords.delete(id);
      this.proxySecretsDirty.delete(id);
      if (keyStored) await this.deps.invoke("gateway_key_delete", { id }).catch(() => undefined);
      await this.syncRoutes().catch(() => undefined);
      throw this.mapError(err, key);
    } finally {
      this.endProgress(id);
    }
  }

  // The error a user sees; an upstream that echoes the key it was given never gets it shown.
  private mapError(err: unknown, key?: string): Error {
    const hide = (text: string) => scrubCredentials(text, key);
    if (err instanceof GatewayAuthError) return new GatewayError("auth", t("settings:gateways.errors.auth", { detail: hide(err.detail || `HTTP ${err.status}`) }));
    const text = err instanceof Error ? err.message : String(err);
    if (text.includes("GATEWAY_KEY_TOO_LONG_WINDOWS")) return new GatewayError("keyTooLong", t("settings:gateways.errors.keyTooLong", { max: 1280 }));
    const shown = hide(text);
    if (shown !== text) return new GatewayError(err instanceof GatewayError ? err.code : "failed", shown);
    return err instanceof Error ? err : new Error(text);
  }

  refreshGateway(id: string, o: RefreshOptions = {}): Promise<GatewayView> {
    return this.serial(async () => {
      const g = this.find(id);
      if (!g) throw new GatewayError("missing", t("settings:gateways.errors.missing", { id }));
      let record: GatewayRecord = withoutKey(g);
      if (o.models || o.prices) {
        const report = this.startProgress(id);
        try {
          record = await this.refreshRecord(record, { models: o.models, prices: o.prices }, report);
        } catch (err) {
          throw this.mapError(err);
        } finally {
          this.endProgress(id);
        }
      }
      const current = this.find(id) ?? g;
      const next: GatewayView = { ...current, ...record, key: current.key, probe: current.probe };
      this.put(next);
      if (o.caps) this.queueProbes(id, o.caps === "recommended" ? recommendedModels(next.models.filter((m) => !m.hidden).map((m) => m.id)) : o.caps, false);
      await this.save();
      return this.find(id)!;
    }).then(async (g) => {
      if (o.wait) await this.jobs.get(id)?.promise;
      return this.find(id) ?? g;
    });
  }

  // Models and/or prices of a record, each model keeping its probe result and user choices.
  private async refreshRecord(record: GatewayRecord, o: { models?: boolean; prices?: boolean }, report: StepReporter): Promise<GatewayRecord> {
    const net = this.deps.net;
    const out: GatewayRecord = { ...record, models: [...record.models], notes: [...(record.notes ?? [])] };
    const now = this.now();
    report("connect", "done");
    if (o.models) {
      report("models", "running");
      try {
        const listed = await listModels(net, out);
        const old = new Map(out.models.map((m) => [m.id, m]));
        out.models = listed.map((m) => {
          const prev = old.get(m.id);
          const next: GatewayModel = { ...(prev ?? {}), id: m.id };
          if (m.price) {
            next.price = m.price;
            next.priceNote = "upstream";
          }
          return next;
        });
        out.modelsAt = now;
        report("models", "done", { info: String(out.models.length) });
      } catch (err) {
        report("models", "failed", { error: (err as Error).message });
        throw err;
      }
    } else report("models", "skipped");
    if (o.prices) {
      report("prices", "running");
      const notes: string[] = [];
      if (RELAY_KINDS.has(out.kind)) {
        const prices = await fetchPanelPrices(net, out.id, out.baseUrl);
        if (prices.source === "ratio_config" && out.kind === "oneapi") out.kind = "newapi";
        const group = await fetchUpstreamGroup(net, out.id, out.endpoints.openai.replace(/\/+$/, ""));
        if (group) out.upstreamGroup = group;
        const ratios = prices.groupRatios;
        let ratio = 1;
        if (group && typeof ratios[group] === "number") ratio = ratios[group];
        else if (group && prices.source) notes.push(`@group_ratio_missing:${group}`);
        else if (!group && new Set(Object.values(ratios)).size > 1) notes.push("@group_unknown");
        out.upstreamGroupRatio = ratio;
        if (!prices.source) notes.push("@prices_unavailable", ...prices.errors);
        out.models = out.models.map((m) => {
          const rec = prices.records.get(m.id);
          const { price, note } = priceFromPanel(rec, out.quotaPerUnit, ratio);
          const next: GatewayModel = { ...m };
          delete next.price;
          delete next.priceNote;
          if (price) next.price = price;
          if (note) next.priceNote = note;
          if (Array.isArray(rec?.supported_endpoint_types)) next.endpoints = rec!.supported_endpoint_types!.filter((e) => typeof e === "string");
          return next;
        });
        report("prices", prices.source ? "done" : "failed", prices.source ? { info: prices.source } : { error: prices.errors.join("; ") });
      } else if (out.kind !== "openrouter" && out.kind !== "openai-compatible" && out.kind !== "ollama") {
        out.models = out.models.map((m) => {
          const price = referencePrice(m.id);
          return price ? { ...m, price, priceNote: "reference" } : m;
        });
        report("prices", "done", { info: "reference" });
      } else report("prices", out.kind === "openrouter" ? "done" : "skipped");
      out.pricesAt = now;
      out.notes = mergeNotes(out.notes?.filter((n) => !n.startsWith("@group") && n !== "@prices_unavailable" && !n.startsWith("/api/")), notes);
      if (RELAY_KINDS.has(out.kind)) {
        report("balance", "running");
        const usd = await fetchBalance(net, out.id, out.endpoints.openai.replace(/\/+$/, ""), now);
        if (usd !== undefined) out.balance = { usd, at: now };
        report("balance", usd !== undefined ? "done" : "failed", usd !== undefined ? { info: `$${usd}` } : undefined);
      } else report("balance", "skipped");
    } else {
      report("prices", "skipped");
      report("balance", "skipped");
    }
    return out;
  }

  updateGateway(id: string, o: UpdateOptions): Promise<GatewayView> {
    return this.serial(async () => {
      const g = this.find(id);
      if (!g) throw new GatewayError("missing", t("settings:gateways.errors.missing", { id }));
      const next: GatewayView = { ...g, models: [...g.models] };
      if (o.name !== undefined) {
        const name = o.name.trim();
        if (!name) throw new GatewayError("name", t("settings:gateways.errors.blankName"));
        next.name = uniqueGatewayName(name, this.list().filter((x) => x.id !== id).map((x) => x.name));
      }
      if (o.proxy !== undefined) next.proxy = this.adoptProxy(id, normaliseProxy(o.proxy), g.proxy);
      if (o.priceMultiplier !== undefined) {
        const m = Number(o.priceMultiplier);
        if (!(m > 0 && m <= MAX_MULTIPLIER)) throw new GatewayError("multiplier", t("settings:gateways.errors.multiplier"));
        next.priceMultiplier = m;
      }
      if (o.enabled !== undefined) next.enabled = !!o.enabled;
      if (o.models) {
        next.models = next.models.map((m) => {
          const change = o.models![m.id];
          if (!change) return m;
          const out: GatewayModel = { ...m };
          if (change.manualPrice === null) delete out.manualPrice;
          else if (change.manualPrice) out.manualPrice = checkedManualPrice(change.manualPrice);
          if (change.hidden !== undefined) {
            if (change.hidden) out.hidden = true;
            else delete out.hidden;
          }
          return out;
        });
      }
      next.updatedAt = this.now();
      this.put(next);
      await this.save();
      return this.find(id)!;
    });
  }

  removeGateway(id: string): Promise<void> {
    return this.serial(async () => {
      this.jobs.get(id)?.abort.abort();
      this.jobs.delete(id);
      this.retired = [...this.retired.filter((r) => r !== id), id].slice(-MAX_RETIRED);
      this.store.set((s) => ({ gateways: s.gateways.filter((g) => g.id !== id) }));
      if (this.proxyPasswords.has(id)) this.forgetProxyPassword(id);
      this.ledger = this.ledger.filter((e) => e.gatewayId !== id);
      this.scheduleLedgerWrite();
      if (this.deps.native) await this.deps.invoke("gateway_key_delete", { id }).catch(() => undefined);
      await this.save();
    });
  }

  // A new key is tried on a staged route first; only a key that lists the models replaces the old.
  setGatewayKey(id: string, key: string): Promise<GatewayView> {
    return this.serial(async () => {
      const g = this.find(id);
      if (!g) throw new GatewayError("missing", t("settings:gateways.errors.missing", { id }));
      const trimmed = key.trim();
      if (!trimmed) throw new GatewayError("key", t("settings:gateways.errors.emptyKey"));
      const staged = `staged-${this.now().toString(36)}`;
      const report = this.startProgress(id);
      try {
        await this.deps.invoke("gateway_key_set", { id: staged, key: trimmed });
        this.extraRoutes.set(staged, { id: staged, bases: routeBases(g), proxy: this.fullProxy(id, g.proxy) });
        await this.syncRoutes();
        const refreshed = await this.refreshRecord({ ...withoutKey(g), id: staged }, { models: true, prices: true }, report);
        if (!refreshed.models.length) throw new GatewayError("noModels", t("settings:gateways.errors.noModels"));
        await this.deps.invoke("gateway_key_set", { id, key: trimmed });
        const current = this.find(id) ?? g;
        this.put({ ...current, ...refreshed, id, key: current.key, probe: current.probe, updatedAt: this.now() });
      } catch (err) {
        throw this.mapError(err, trimmed);
      } finally {
        this.extraRoutes.delete(staged);
        await this.deps.invoke("gateway_key_delete", { id: staged }).catch(() => undefined);
        this.endProgress(id);
      }
      await this.save();
      return this.find(id)!;
    });
  }

  // ---- capability probes --------------------------------------------------------------------

  private queueProbes(id: string, models: string[], gating: boolean): void {
    const g = this.find(id);
    if (!g || !models.length) return;
    const pending = { ...(g.probe?.pending ?? {}) };
    for (const m of models) if (!pending[m]) pending[m] = "queued";
    this.patch(id, (x) => ({ ...x, probe: { gating: x.probe?.gating ?? gating, startedAt: x.probe?.startedAt ?? this.now(), total: Object.keys(pending).length, pending } }));
    this.startProbeJob(id);
  }

  // Probes a model of a gateway on first use, once.
  probeOnFirstUse(id: string, model: string): void {
    const g = this.find(id);
    const m = g?.models.find((x) => x.id === model);
    if (!g || !m || m.cap || m.capAt || g.probe?.pending[model]) return;
    this.queueProbes(id, [model], false);
  }

  probeJob(id: string): Promise<void> | undefined {
    return this.jobs.get(id)?.promise;
  }

  private startProbeJob(id: string): Promise<void> {
    const running = this.jobs.get(id);
    if (running) return running.promise;
    const abort = new AbortController();
    const promise = this.runProbes(id, abort.signal).finally(() => {
      if (this.jobs.get(id)?.abort === abort) this.jobs.delete(id);
    });
    this.jobs.set(id, { promise, abort });
    return promise;
  }

  private async runProbes(id: string, signal: AbortSignal): Promise<void> {
    const notes: string[] = [];
    let authFailed = false;
    for (;;) {
      const g = this.find(id);
      if (!g?.probe || signal.aborted) break;
      const queued = Object.entries(g.probe.pending).filter(([, s]) => s === "queued").map(([m]) => m);
      if (!queued.length || authFailed) break;
      let next = 0;
      const worker = async () => {
        while (next < queued.length && !authFailed && !signal.aborted) {
          const model = queued[next++];
          this.patch(id, (x) => (x.probe ? { ...x, probe: { ...x.probe, pending: { ...x.probe.pending, [model]: "running" } } } : x));
          let cap: CapabilityRecord | null = null;
          try {
            const cur = this.find(id);
            if (!cur) return;
            const m = cur.models.find((x) => x.id === model);
            cap = await probeModel(this.deps.net, { id, kind: cur.kind, endpoints: cur.endpoints, auth: cur.auth, modelEndpoints: m?.endpoints }, model, signal);
          } catch (err) {
            if (err instanceof GatewayAuthError) {
              authFailed = true;
              notes.push("@probe_auth");
            } else if (!signal.aborted) notes.push(`probe ${model}: ${(err as Error).message}`);
          }
          this.patch(id, (x) => {
            const pending = { ...(x.probe?.pending ?? {}) };
            delete pending[model];
            const models = x.models.map((m) => {
              if (m.id !== model || !cap) return m;
              // An error never replaces a capability that was shown to work.
              if (cap.status === "error" && (m.cap?.status === "ok" || m.cap?.status === "partial")) return m;
              return { ...m, cap, capAt: this.now(), capRev: CAP_REVISION };
            });
            return { ...x, models, probe: x.probe ? { ...x.probe, pending } : undefined };
          });
          this.scheduleProbeSave();
        }
      };
      await Promise.all(Array.from({ length: Math.min(PROBE_CONCURRENCY, queued.length) }, worker));
    }
    if (signal.aborted) return;
    this.patch(id, (x) => {
      const { probe: _probe, ...rest } = x;
      return { ...rest, notes: mergeNotes(x.notes, notes) };
    });
    this.scheduleProbeSave();
    await this.flushProbeSave();
  }

  private scheduleProbeSave(): void {
    if (this.probeSaveTimer) clearTimeout(this.probeSaveTimer);
    this.probeSaveTimer = setTimeout(() => {
      this.probeSaveTimer = null;
      this.serial(() => this.save()).catch(() => undefined);
    }, this.deps.probeSaveDelayMs ?? PROBE_SAVE_DELAY_MS);
  }

  private flushProbeSave(): Promise<void> {
    if (this.probeSaveTimer) {
      clearTimeout(this.probeSaveTimer);
      this.probeSaveTimer = null;
    }
    return this.serial(() => this.save()).catch(() => undefined);
  }

  // Interrupted probes run again; stale capabilities of usable gateways are probed anew.
  private resumeProbes(): void {
    for (const g of this.list()) {
      const again = Object.keys(g.probe?.pending ?? {});
      if (g.enabled && (g.key.present || KEYLESS_KINDS.has(g.kind))) {
        for (const m of g.models) {
          if (m.hidden || !m.cap || (m.cap.status !== "ok" && m.cap.status !== "partial")) continue;
          if ((m.capRev ?? 0) < CAP_REVISION && !again.includes(m.id)) again.push(m.id);
        }
      }
      if (!again.length) continue;
      this.patch(g.id, (x) => ({ ...x, probe: { gating: x.probe?.gating ?? false, startedAt: x.probe?.startedAt ?? this.now(), total: again.length, pending: Object.fromEntries(again.map((m) => [m, "queued" as const])) } }));
      this.startProbeJob(g.id);
    }
  }

  // Stops every probe job (tests and shutdown).
  stopAll(): void {
    for (const job of this.jobs.values()) job.abort.abort();
    this.jobs.clear();
    if (this.probeSaveTimer) clearTimeout(this.probeSaveTimer);
    this.probeSaveTimer = null;
    if (this.ledgerTimer) clearTimeout(this.ledgerTimer);
    this.ledgerTimer = null;
  }

  // ---- spend --------------------------------------------------------------------------------

  priceOf(id: string, model: string): PriceRecord | undefined {
    const m = this.find(id)?.models.find((x) => x.id === model);
    return m?.manualPrice ?? m?.price;
  }

  recordSpend(entry: LedgerEntry): void {
    this.ledger.push(entry);
    const mine = this.ledger.filter((e) => e.gatewayId === entry.gatewayId);
    if (mine.length > LEDGER_PER_GATEWAY) {
      const drop = new Set(mine.slice(0, mine.length - LEDGER_PER_GATEWAY));
      this.ledger = this.ledger.filter((e) => !drop.has(e));
    }
    this.scheduleLedgerWrite();
  }

  // At most one ledger write per delay; failures are ignored.
  private scheduleLedgerWrite(): void {
    if (!this.deps.ledger || this.ledgerTimer) return;
    this.ledgerTimer = setTimeout(() => {
      this.ledgerTimer = null;
      this.deps.ledger!.write([...this.ledger]).catch(() => undefined);
    }, LEDGER_WRITE_DELAY_MS);
  }

  // The gateway's last 200 ledger entries, newest first; with `reconcile`, a relay panel's own
  // request log gives each matched entry what the upstream actually charged.
  async gatewayBill(id: string, o: { reconcile?: boolean } = {}): Promise<Bill> {
    const entries = this.ledger.filter((e) => e.gatewayId === id).slice(-200).reverse().map((e) => ({ ...e }));
    const g = this.find(id);
    if (!o.reconcile || !g || !RELAY_KINDS.has(g.kind) || !this.deps.native) return { entries };
    try {
      const log = await fetchUpstreamLog(this.deps.net, id, g.baseUrl);
      const qpu = g.quotaPerUnit ?? DEFAULT_QUOTA_PER_UNIT;
      const byRequest = new Map(log.filter((l) => l.requestId).map((l) => [l.requestId!, l]));
      const matched = new Set<string>();
      for (const e of entries) {
        const hit = e.requestId ? byRequest.get(e.requestId) : undefined;
        if (!hit) continue;
        matched.add(e.requestId!);
        e.actualUsd = hit.quota / qpu;
        if (hit.tier) e.actualTier = hit.tier;
      }
      const oldest = entries.length ? Math.min(...entries.map((e) => e.at)) : 0;
      const since = Math.floor((oldest - 60_000) / 1000);
      const extra = log.filter((l) => !(l.requestId && matched.has(l.requestId)) && l.createdAt >= since);
      return { entries, unmatched: { count: extra.length, usd: extra.reduce((sum, l) => sum + l.quota / qpu, 0) } };
    } catch (err) {
      return { entries, reconcileError: err instanceof Error ? err.message : String(err) };
    }
  }

  costOf(id: string, model: string, tokens: { p: number; c: number; cr?: number; cc?: number }): { usd: number; tier?: string } | undefined {
    const price = this.priceOf(id, model);
    return price ? costOfCall(price, tokens) : undefined;
  }
}

export const GROUP_PREFIX = "gw:";

// A price the user sets by hand: dollars per million tokens, or per call; each amount a finite
// number of 0 or more (a call price above 0), the input and output prices required.
export function checkedManualPrice(raw: unknown): PriceRecord {
  const refuse = () => new GatewayError("price", t("settings:gateways.errors.price"));
  if (!raw || typeof raw !== "object") throw refuse();
  const p = raw as Record<string, unknown>;
  const amount = (v: unknown, required: boolean): number | undefined => {
    if (v === undefined || v === null) {
      if (required) throw refuse();
      return undefined;
    }
    if (typeof v !== "number" || !Number.isFinite(v) || v < 0) throw refuse();
    return v;
  };
  if (p.billing === "call") {
    const perCall = amount(p.perCall, true)!;
    if (perCall <= 0) throw refuse();
    return { billing: "call", perCall };
  }
  if (p.billing !== "token") throw refuse();
  const out: PriceRecord = { billing: "token", input: amount(p.input, true)!, output: amount(p.output, true)! };
  const cached = amount(p.cached, false);
  const cacheWrite = amount(p.cacheWrite, false);
  if (cached !== undefined) out.cached = cached;
  if (cacheWrite !== undefined) out.cacheWrite = cacheWrite;
  return out;
}

export interface Bill {
  entries: LedgerEntry[];
  // Upstream requests the ledger does not know, from a minute before its oldest entry on.
  unmatched?: { count: number; usd: number };
  reconcileError?: string;
}
