// The backend's operations: method, path and body or query of each. Answers are the
// envelope's `data` unless marked raw (streamed chat and agent replies).
import { api, type ApiClient, type Query, type RequestOptions } from "./client";
import { isMissingEndpoint } from "./errors";
import { normaliseCapRecord, type CapCache } from "./cap_cache";

type Body = Record<string, unknown>;

const get = (c: ApiClient, path: string, query?: Query, o: RequestOptions = {}) => c.call(path, { ...o, query });
const post = (c: ApiClient, path: string, json: unknown = {}, o: RequestOptions = {}) => c.call(path, { ...o, method: "POST", json });
const bearer = (token?: string) => (token ? { Authorization: `Bearer ${token}` } : undefined);

export interface GatewayHooks {
  mergeGroups(groups: unknown[]): unknown[] | Promise<unknown[]>;
  userInfoFor(group: string, user: unknown): unknown | Promise<unknown>;
  isGatewayGroup(group: string): boolean;
}

let gatewayHooks: GatewayHooks | null = null;

export function installGatewayHooks(hooks: GatewayHooks | null): void {
  gatewayHooks = hooks;
}

// The capability cache the account and group answers feed, and the current group of the
// model selection (the group asked about when none is given).
export interface CapHooks {
  cache: CapCache;
  currentGroup?: () => string | undefined;
}

let capHooks: CapHooks | null = null;

export function installCapCache(hooks: CapHooks | null): void {
  capHooks = hooks;
}

export function backend(c: ApiClient = api()) {
  return {
    login: (email: string, passwordMd5: string) => post(c, "/user/login", { email, password: passwordMd5, auto_login: true }),
    logout: () => post(c, "/user/logout"),
    registerConfig: () => get(c, "/user/register-config"),
    riskNativeSession: () => get(c, "/user/risk/native-session"),
    botCode: () => post(c, "/user/bot/code"),
    registerCode: (email: string, botCode: string, botCodeKey: string) => post(c, "/user/registerCode", { email, botCode, botCodeKey }),
    register: (form: Body) => post(c, "/user/register", form),
    forgotCode: (email: string) => post(c, "/user/forgotCode", { email }),
    updatePassword: (email: string, code: string, password: string) => post(c, "/user/updatePassword", { email, code, password }),
    appRefreshToken: () => post(c, "/user/app-refresh-token"),
    appRefreshLogin: (refresh_token: string) => post(c, "/user/app-refresh-login", { refresh_token }),
    appTokenLogin: (token: string) => post(c, "/user/app-token-login", { token }),
    qrAuthCreate: (requester: Body) => post(c, "/user/qr-auth/create", requester),
    qrAuthPoll: (code: string, secret: string) => post(c, "/user/qr-auth/poll", { code, secret }),
    qrAuthScan: (code: string) => post(c, "/user/qr-auth/scan", { code }),
    qrAuthApprove: (code: string) => post(c, "/user/qr-auth/approve", { code }),
    qrAuthReject: (code: string) => post(c, "/user/qr-auth/reject", { code }),
    deviceTokenIssue: (device_id: string, group_code = "", platform = "") =>
      post(c, "/user/device/token", { device_id, group_code, platform }),
    deviceTokenRevoke: (token: string) => post(c, "/user/device/token/revoke", { token }),
    relayTicket: (ticket: Body) => post(c, "/user/relay/ticket", ticket),
    relayPresence: (report: Body) => post(c, "/user/relay/presence", report),
    relayDevices: () => get(c, "/user/relay/devices"),
    relayE2EKey: () => get(c, "/user/relay/e2e-key"),
    userInfo: async (group?: string, options: { caps?: boolean; signal?: AbortSignal } = {}) => {
      const o = { signal: options.signal };
      if (group && gatewayHooks?.isGatewayGroup(group)) {
        const user = await accountWithFallback(c, { group: undefined, models: "0" }, o);
        return gatewayHooks.userInfoFor(group, user);
      }
      return accountWithCaps(c, group, options.caps === true, o);
    },
    accountInfo: async (group?: string) => {
      const gateway = group !== undefined && gatewayHooks?.isGatewayGroup(group);
      try {
        return { user: await get(c, "/vek-agent/info", { group: gateway ? undefined : group, models: "0" }), partial: true };
      } catch (err) {
        if (!isMissingEndpoint(err)) throw err;
        return { user: await get(c, "/user/info", { group: gateway ? undefined : group }), partial: false };
      }
    },
    vekAgentConfig: () => get(c, "/vek-agent/config"),
    modelPerf: () => get(c, "/user/model-perf"),
    vekAgentTasks: () => get(c, "/user/vek-agent/tasks"),
    claimVekAgentTask: (task_key: string) => post(c, "/user/vek-agent/tasks/claim", { task_key }),
    reportVekAgentTask: (task_key: string, token: string) =>
      post(c, "/user/vek-agent/tasks/report", { task_key }, { headers: bearer(token) }),
    vekAgentPrompts: () => get(c, "/vek-agent/prompts"),
    groups: async (caps = true) => {
      let list: unknown;
      try {
        list = await get(c, "/vek-agent/groups", { caps: caps ? "1" : undefined });
      } catch (err) {
        if (!isMissingEndpoint(err)) throw err;
        list = await get(c, "/user/groups", { with_cap: "1" });
      }
      const groups = Array.isArray(list) ? list.map(stripGroupCaps).map(sortGroupModels) : [];
      return gatewayHooks ? gatewayHooks.mergeGroups(groups) : groups;
    },
    updateSettings: (changes: Body) => post(c, "/user/settings/update", changes),
    chat: (body: Body, signal?: AbortSignal) => c.raw("/session/chat", { method: "POST", json: body, signal }),
    agent: (body: Body, signal?: AbortSignal) => c.raw("/session/agent", { method: "POST", json: body, signal }),
    websearchExtract: (query: Body) => post(c, "/session/websearch", { ...query, smart: true, extract_only: true }),
    websearchFetch: (query: Body) => post(c, "/session/websearch", { ...query, fetch: true }),
    agentSearch: (query: Body) => post(c, "/session/agent-search", query),
    readUrl: (request: Body) => post(c, "/session/read-url", request),
    agentSkills: () => get(c, "/session/agent/skills"),
    uploadImage: (file: Blob & { name?: string }) => {
      const form = new FormData();
      form.append("file", file, file.name || "image.png");
      return c.call("/file/image", { method: "POST", formData: form });
    },
    checkin: (body: Body, token?: string) => post(c, "/user/checkin", body, { headers: bearer(token) }),
    creditsList: (filter: Body) => post(c, "/user/credits/list", filter),
    creditsStats: (q: { period?: string; model?: string; source?: string; type?: string; startTime?: string; endTime?: string }) =>
      get(c, "/user/credits/stats", q),
    appVersion: (platform: string) => get(c, "/download/vek-agent/version", { platform }),
    submitFeedback: (feedback: Body) => post(c, "/app/feedback", feedback),
    feedbackList: (page = 1, page_size = 20) => get(c, "/app/feedback/list", { product: "vek-agent", page, page_size }),
    feedbackDetail: (id: string) => get(c, "/app/feedback/detail", { id }),
    feedbackUnread: () => get(c, "/app/feedback/unread", { product: "vek-agent" }),
    feedbackReply: (id: string, content: string) => post(c, "/app/feedback/reply", { id, content }),
    feedbackDropContext: (id: string) => post(c, "/app/feedback/drop-context", { id }),
    pushRegister: (registration: Body) => post(c, "/user/push/register", registration),
    pushUnregister: (registration: Body) => post(c, "/user/push/unregister", registration),
    pushSend: (message: Body, token?: string) => post(c, "/user/push/send", message, { headers: bearer(token) }),
    loginSessions: () => get(c, "/user/logins"),
    loginSessionRevoke: (sid: string) => post(c, "/user/logins/revoke", { sid }),
    loginSessionsRevokeOthers: () => post(c, "/user/logins/revoke-others"),
    loginSessionDescribe: (d: { client: string; device_name: string; platform: string; app_version: string }) =>
      post(c, "/user/logins/describe", d),
    apiKeyList: (current = 0, pageSize = 100) => post(c, "/user/api/list", { current, pageSize }),
    apiKeyCreate: (fields: Body) => post(c, "/user/api/create", fields),
    apiKeyUpdate: (fields: Body) => post(c, "/user/api/update", fields),
    apiKeyDelete: (id: string | number) => c.call("/user/api/delete", { method: "DELETE", json: { id } }),
    inviteStats: () => get(c, "/user/invite/stats"),
    shareCreate: (share: Body) => post(c, "/user/vek-agent/share/create", share),
    shareList: (current = 0, pageSize = 50) =>
      get(c, "/user/vek-agent/share/list", { current: String(current), pageSize: String(pageSize) }),
    shareSummary: (since: string | number, light = false) =>
      get(c, "/user/vek-agent/share/summary", { since, light: light ? "1" : undefined }),
    shareDelete: (id: string) => post(c, "/user/vek-agent/share/delete", { id }),
    sharePublic: (id: string) => get(c, "/share/vek-agent/" + encodeURIComponent(id)),
    shareEvent: (id: string, event: string, vid: string) =>
      post(c, "/share/vek-agent/" + encodeURIComponent(id) + "/event", { event, vid, client: "vek-agent" }),
  };
}

type AccountAnswer = { id?: string | number; group?: string; models?: unknown };
type CatalogueEntry = { model?: unknown; cap?: unknown };

function catalogue(user: AccountAnswer): CatalogueEntry[] {
  return Array.isArray(user?.models) ? (user.models as CatalogueEntry[]).filter((m) => m && typeof m === "object") : [];
}

// The account, with capabilities asked for when wanted or when the cached ones of the group are
// missing or stale; fresh ones are normalised and cached, otherwise the cached ones are copied on.
async function accountWithCaps(c: ApiClient, group: string | undefined, asked: boolean, o: RequestOptions): Promise<unknown> {
  const hooks = capHooks;
  if (hooks) await hooks.cache.ready();
  const probeGroup = group ?? hooks?.currentGroup?.() ?? "default";
  let fresh = asked || (hooks ? hooks.cache.refreshDue([probeGroup]) : false);
  let user: AccountAnswer;
  try {
    user = (await get(c, "/vek-agent/info", { group, caps: fresh ? "1" : undefined }, o)) as AccountAnswer;
  } catch (err) {
    if (!isHttpNotFound(err)) throw err;
    user = (await get(c, "/user/info", { group }, o)) as AccountAnswer;
    fresh = true;
  }
  if (!hooks || !user || typeof user !== "object") return user;
  hooks.cache.setUserId(user.id ?? null);
  const cacheGroup = group ?? (typeof user.group === "string" && user.group ? user.group : "default");
  const models = catalogue(user);
  if (fresh) {
    const caps: Record<string, unknown> = {};
    for (const m of models) {
      if (m.cap === undefined) continue;
      m.cap = normaliseCapRecord(m.cap);
      if (typeof m.model === "string") caps[m.model] = m.cap;
    }
    if (Object.keys(caps).length) hooks.cache.put(cacheGroup, caps);
  } else {
    const cached = hooks.cache.group(cacheGroup);
    for (const m of models) if (cached && typeof m.model === "string" && cached.caps[m.model]) m.cap = cached.caps[m.model];
  }
  return user;
}

function isHttpNotFound(err: unknown): boolean {
  return err instanceof Error && "httpStatus" in err && (err as { httpStatus: number }).httpStatus === 404;
}

// A group's capability map goes into the cache; the group is passed on without it.
function stripGroupCaps(group: unknown): unknown {
  if (!group || typeof group !== "object") return group;
  const { caps, ...rest } = group as { caps?: unknown; code?: unknown };
  if (capHooks && caps && typeof caps === "object" && typeof rest.code === "string") capHooks.cache.put(rest.code, caps as Record<string, unknown>);
  return caps === undefined ? group : rest;
}

async function accountWithFallback(c: ApiClient, query: Query, o: RequestOptions): Promise<unknown> {
  try {
    return await get(c, "/vek-agent/info", query, o);
  } catch (err) {
    if (!(err instanceof Error && "httpStatus" in err && (err as { httpStatus: number }).httpStatus === 404)) throw err;
    return get(c, "/user/info", { group: query.group }, o);
  }
}

function sortGroupModels(group: unknown): unknown {
  if (!group || typeof group !== "object") return group;
  const g = group as { models?: unknown };
  if (Array.isArray(g.models) && !g.models.includes("*")) {
    return { ...g, models: [...g.models].sort((a, b) => String(a).localeCompare(String(b))) };
  }
  return group;
}
