// The tools that act on the user's backend account: `vek_account`, `vek_usage`, `vek_api_key`,
// `vek_login_sessions` and `vek_device_sign_in`. Reads answer at once; credentials and sign-ins
// change only after the approval card of their kind, and a key's full value is shown once.
import { ApiError, CODE_CHECKIN_DONE } from "../../api/errors";
import type { Approvals } from "../approvals";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { errorText, text } from "./context";

type Row = Record<string, unknown>;

// The backend calls these tools make (the backend client's, or a test's).
export interface AccountBackend {
  accountInfo(group?: string): Promise<{ user: unknown }>;
  groups(): Promise<unknown>;
  checkin(body: Row): Promise<unknown>;
  creditsStats(q: { period?: string; model?: string; source?: string; type?: string }): Promise<unknown>;
  creditsList(filter: Row): Promise<unknown>;
  apiKeyList(): Promise<unknown>;
  apiKeyCreate(fields: Row): Promise<unknown>;
  apiKeyUpdate(fields: Row): Promise<unknown>;
  apiKeyDelete(id: string | number): Promise<unknown>;
  loginSessions(): Promise<unknown>;
  loginSessionRevoke(sid: string): Promise<unknown>;
  loginSessionsRevokeOthers(): Promise<unknown>;
  qrAuthScan(code: string): Promise<unknown>;
  qrAuthApprove(code: string): Promise<unknown>;
}

export interface AccountToolDeps {
  approvals: Approvals;
  backend: () => AccountBackend;
  // Reissues this device's refresh token, so that sign-ins older than the list end too.
  reissueRefreshToken: () => Promise<void>;
}

const PERIODS = ["today", "yesterday", "week", "month"] as const;
const USAGE_TYPES = ["consume", "recharge", "error", "all"] as const;
const DETAIL_DEFAULT = 20;
const DETAIL_MAX = 50;
const TOP_MODELS = 10;
const REVOKE_LIST_MAX = 8;
const USER_AGENT_CHARS = 120;

const rows = (v: unknown): Row[] => {
  const list = Array.isArray(v) ? v : v && typeof v === "object" && Array.isArray((v as Row).items) ? (v as Row).items : [];
  return (list as unknown[]).filter((x): x is Row => !!x && typeof x === "object");
};
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : null);

// A backend failure as the model reads it: the message, with the code of envelope errors.
function backendFailure(err: unknown, error = "backend_error"): ToolResult {
  if (err instanceof ApiError) return failure(`${err.message} (error code ${err.code})`, error);
  return failure(errorText(err), error);
}

async function approve(deps: AccountToolDeps, ctx: ToolRunContext, kind: string, title: string, consequence: string, detail: string, destructive = false): Promise<boolean> {
  return deps.approvals.requestAction({ kind, sessionId: ctx.sessionId, toolId: ctx.toolCallId, title, consequence, detail, destructive }, ctx.signal);
}

function localTime(v: unknown): string {
  const n = num(v);
  const d = n !== null ? new Date(n < 1e12 ? n * 1000 : n) : typeof v === "string" ? new Date(v) : null;
  if (!d || Number.isNaN(d.getTime())) return "unknown time";
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

// ---- vek_account ----

function modelNames(user: Row): string[] {
  const list = Array.isArray(user.models) ? user.models : [];
  return list.map((m) => (typeof m === "string" ? m : str((m as Row)?.model))).filter((m) => m !== "");
}

export function vekAccountTool(deps: AccountToolDeps): ToolHandler {
  return async (args) => {
    const section = text(args.section).trim() || "overview";
    try {
      if (section === "overview") {
        const user = ((await deps.backend().accountInfo()).user ?? {}) as Row;
        return {
          ok: true,
          content: [
            `Account: ${str(user.email) || "unknown"} (uid ${str(user.id) || "unknown"})`,
            `Credit balance: ${str(user.credits) || "0"}`,
            `Today's check-in: ${user.checkin_today === true ? "done" : "not yet"}`,
            `Invite code: ${str(user.aff_code) || "none"}`,
            `Available models: ${modelNames(user).length}`,
          ].join("\n"),
        };
      }
      if (section === "groups") return groupsAnswer(await deps.backend().groups());
      if (section === "models") return modelsAnswer(deps, text(args.group).trim());
      if (section === "checkin") return await checkinAnswer(deps);
      return failure(`Unknown section "${section}". Use one of: overview / groups / models / checkin.`, "bad_section");
    } catch (err) {
      return backendFailure(err);
    }
  };
}

function groupsAnswer(groups: unknown): ToolResult {
  const list = rows(groups);
  if (list.length === 0) return { ok: true, content: "No model groups available" };
  const lines = list.map((g) => {
    let head = str(g.code);
    if (g.default === true || g.is_default === true) head += " (default)";
    const parts = [str(g.name), num(g.ratio ?? g.multiplier) !== null ? `multiplier ${num(g.ratio ?? g.multiplier)}` : "", Array.isArray(g.models) ? `${g.models.length} model(s)` : ""];
    const rest = parts.filter((p) => p !== "").join(" · ");
    return rest ? `${head}: ${rest}` : head;
  });
  return { ok: true, content: lines.join("\n") };
}

async function modelsAnswer(deps: AccountToolDeps, group: string): Promise<ToolResult> {
  if (!group) {
    const user = ((await deps.backend().accountInfo()).user ?? {}) as Row;
    const names = modelNames(user);
    return { ok: true, content: `Models of the current group (${str(user.group) || "default"}): ${names.join(", ") || "none"}\nOther groups have other models; pass group to list one of them.` };
  }
  const groups = rows(await deps.backend().groups());
  const hit = groups.find((g) => str(g.code) === group);
  if (!hit) return failure(`No available model group "${group}". Available: ${groups.map((g) => str(g.code)).join(", ") || "none"}`, "unknown_group");
  const models = Array.isArray(hit.models) ? hit.models.map(str).filter((m) => m !== "") : [];
  return { ok: true, content: `Models of group ${group}: ${models.join(", ") || "none"}` };
}

async function checkinAnswer(deps: AccountToolDeps): Promise<ToolResult> {
  try {
    const answer = ((await deps.backend().checkin({})) ?? {}) as Row;
    return { ok: true, content: `Check-in succeeded; this tier grants +${str(answer.credits) || "0"} credits. Current balance: ${str(answer.balance) || "unknown"}` };
  } catch (err) {
    if (err instanceof ApiError && err.code === CODE_CHECKIN_DONE) return { ok: true, content: "Already checked in today; no need to check in again." };
    throw err;
  }
}

// ---- vek_usage ----

export function vekUsageTool(deps: AccountToolDeps): ToolHandler {
  return async (args) => {
    const period = text(args.period).trim() || "week";
    if (!(PERIODS as readonly string[]).includes(period)) return failure(`period must be one of ${PERIODS.join(", ")}.`, "bad_period");
    const type = text(args.type).trim() || "consume";
    if (!(USAGE_TYPES as readonly string[]).includes(type)) return failure(`type must be one of ${USAGE_TYPES.join(", ")}.`, "bad_type");
    const model = text(args.model).trim();
    const source = text(args.source).trim();
    try {
      if (args.detail === true || args.detail === "true") {
        const limit = Math.min(DETAIL_MAX, Math.max(1, Math.floor(num(args.limit) ?? DETAIL_DEFAULT)));
        const list = rows(await deps.backend().creditsList({ pageSize: limit, current: 1, model: model || undefined, source: source || undefined, type }));
        if (list.length === 0) return { ok: true, content: "No ledger entries." };
        const lines = list.slice(0, limit).map((e) => {
          const parts = [localTime(e.created_at ?? e.time), str(e.model) || "-", `${str(e.credits) || "0"} credits`];
          if (num(e.tokens) !== null) parts.push(`${num(e.tokens)} tokens`);
          if (e.failed === true || str(e.status) === "error") parts.push("failed");
          return parts.join(" · ");
        });
        return { ok: true, content: `Newest ${lines.length} ledger entries:\n${lines.join("\n")}` };
      }
      const stats = ((await deps.backend().creditsStats({ period, model: model || undefined, source: source || undefined, type })) ?? {}) as Row;
      const filters = [model && `model ${model}`, source && `source ${source}`, `type ${type}`].filter(Boolean).join(", ");
      const verb = type === "recharge" ? "credited" : "consumed";
      const lines = [`Period ${period} · ${filters}`, `${num(stats.requests) ?? 0} request(s), ${verb} ${num(stats.credits) ?? 0} credits, ${num(stats.failed) ?? 0} failed`];
      const models = rows(stats.models).sort((a, b) => (num(b.credits) ?? 0) - (num(a.credits) ?? 0)).slice(0, TOP_MODELS);
      for (const m of models) lines.push(`${str(m.model)}: ${num(m.requests) ?? 0} request(s) / ${num(m.credits) ?? 0} credits`);
      return { ok: true, content: lines.join("\n") };
    } catch (err) {
      return backendFailure(err);
    }
  };
}

// ---- vek_api_key ----

const TOKENS_TEXT = "tokens must be a number: -1 = unlimited, 0 = quota exhausted (disabled), anything else is the credit cap.";

function quotaText(q: number | null): string {
  if (q === null || q < 0) return "quota unlimited";
  return q === 0 ? "quota 0 (disabled)" : `quota ${q}`;
}

function keySummary(k: Row): string {
  const parts = [`#${str(k.id)} ${str(k.name) || "(unnamed)"}`, `group ${str(k.group) || "default"}`];
  if (str(k.key)) parts.push(`${str(k.key)} (hint only)`);
  const models = str(k.models);
  parts.push(models ? `model whitelist ${models}` : "model whitelist none (all models)");
  parts.push(k.unlimited_quota === true ? "quota unlimited" : quotaText(num(k.quota)));
  if (k.admin === true) parts.push("admin key");
  return parts.join(" · ");
}

function modelsArg(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  if (Array.isArray(v)) return v.map(str).filter((m) => m !== "").join("|");
  return str(v).trim();
}

export function vekApiKeyTool(deps: AccountToolDeps): ToolHandler {
  return async (args, ctx) => {
    const action = text(args.action).trim() || "list";
    let tokens: number | null = null;
    if (args.tokens !== undefined && args.tokens !== null) {
      tokens = num(args.tokens);
      if (tokens === null) return failure(TOKENS_TEXT, "bad_tokens");
    }
    try {
      if (action === "list") {
        const keys = rows(await deps.backend().apiKeyList());
        if (keys.length === 0) return { ok: true, content: "No API keys yet." };
        return {
          ok: true,
          content:
            `${keys.length} key(s):\n${keys.map(keySummary).join("\n")}\n` +
            "Full key values are never listed: the platform stores only a hash. Ask the user for a key they saved, or create a new one.",
        };
      }
      if (action === "create") return await createKey(deps, ctx, args, tokens);
      if (action === "update") return await updateKey(deps, ctx, args, tokens);
      if (action === "delete") return await deleteKey(deps, ctx, args);
      return failure(`Unknown action ${action}; available: list / create / update / delete`, "bad_action");
    } catch (err) {
      return backendFailure(err);
    }
  };
}

async function createKey(deps: AccountToolDeps, ctx: ToolRunContext, args: Row, tokens: number | null): Promise<ToolResult> {
  const title = text(args.title).trim();
  if (!title) return failure("title (the key name) is required", "missing_title");
  const group = text(args.group_code).trim();
  const models = modelsArg(args.models) ?? "";
  const detail = [`Name: ${title}`, `Group: ${group || "default"}`, `Models: ${models || "unlimited"}`, quotaText(tokens)].join("\n");
  if (!(await approve(deps, ctx, "api_key", `Create API key "${title}"`, "Creates a credential that can spend this account's credits.", detail))) {
    return failure("The user declined to create the API key.", "rejected");
  }
  const fields: Row = { name: title, group, models, unlimited_quota: tokens === null || tokens < 0, quota: tokens !== null && tokens >= 0 ? tokens : 0 };
  const made = ((await deps.backend().apiKeyCreate(fields)) ?? {}) as Row;
  const id = str(made.id);
  const value = str(made.key);
  const lines = [`Created key #${id} "${title}" in group ${group || "default"}.`];
  if (value) {
    lines.push(
      `Full value: ${value}`,
      "Pass it to programs through run_shell's env, not on the command line (command lines show up in process lists).",
      "This is the only time the value is shown: the user must save it now.",
    );
  } else {
    lines.push("The backend did not return the full value; delete this key and create another to get one.");
  }
  if (str(made.warning)) lines.push(`Warning: ${str(made.warning)}`);
  return { ok: true, content: lines.join("\n"), meta: { id, title, group: group || "default", value } };
}

function keyId(args: Row): string | null {
  const id = num(args.id);
  return id !== null && Number.isInteger(id) ? String(id) : null;
}

async function findKey(deps: AccountToolDeps, id: string): Promise<Row | undefined> {
  return rows(await deps.backend().apiKeyList()).find((k) => str(k.id) === id);
}

async function updateKey(deps: AccountToolDeps, ctx: ToolRunContext, args: Row, tokens: number | null): Promise<ToolResult> {
  const id = keyId(args);
  if (!id) return failure("id of the key to update is required", "missing_id");
  const title = text(args.title).trim();
  const group = text(args.group_code).trim();
  const models = modelsArg(args.models);
  if (!title && !group && models === null && tokens === null) return failure("No fields to update", "no_changes");
  const current = await findKey(deps, id);
  if (!current) return failure(`Key #${id} not found. List the keys first and use an id from that list.`, "not_found");
  const changes: string[] = [];
  if (title) changes.push(`name → ${title}`);
  if (group) changes.push(`group → ${group}`);
  if (models !== null) changes.push(`model whitelist → ${models || "unlimited"}`);
  if (tokens !== null) changes.push(`quota → ${tokens < 0 ? "unlimited" : tokens}`);
  if (!(await approve(deps, ctx, "api_key", `Change API key #${id}`, "Changes a credential of this account.", `${keySummary(current)}\n\n${changes.join("\n")}`))) {
    return failure("The user declined to change the API key.", "rejected");
  }
  // An update overwrites the whole row: every field not given keeps its current value.
  const row: Row = { ...current, id: Number(id) };
  if (title) row.name = title;
  if (group) row.group = group;
  if (models !== null) row.models = models;
  if (tokens !== null) {
    row.unlimited_quota = tokens < 0;
    row.quota = tokens < 0 ? 0 : tokens;
  }
  delete row.key;
  await deps.backend().apiKeyUpdate(row);
  return { ok: true, content: `Updated key #${id}: ${changes.join(", ")}`, meta: { id } };
}

async function deleteKey(deps: AccountToolDeps, ctx: ToolRunContext, args: Row): Promise<ToolResult> {
  const id = keyId(args);
  if (!id) return failure("id of the key to delete is required", "missing_id");
  const current = await findKey(deps, id);
  if (!current) return failure(`Key #${id} not found. List the keys first and use an id from that list.`, "not_found");
  if (!(await approve(deps, ctx, "api_key", `Delete API key #${id}`, "Programs using this key stop working.", keySummary(current), true))) {
    return failure("The user declined to delete the API key.", "rejected");
  }
  await deps.backend().apiKeyDelete(Number(id));
  return { ok: true, content: `Deleted key #${id}`, meta: { id } };
}

// ---- vek_login_sessions ----

function place(ip: unknown, region: unknown): string {
  return [str(ip), str(region)].filter((x) => x !== "").join(" ");
}

function deviceName(s: Row): string {
  const name = str(s.device_name);
  const about = [str(s.client), str(s.os), str(s.version)].filter((x) => x !== "").join(" ");
  if (!name && !about) return "unknown device";
  return about ? `"${name || "device"}" (${about})` : `"${name}"`;
}

function sessionLine(s: Row): string {
  const parts = [`${s.current === true ? "[this device] " : ""}sid ${str(s.sid)}`, deviceName(s)];
  const last = place(s.last_ip, s.last_region);
  parts.push(`last active ${localTime(s.last_active_at)}${last ? ` from ${last}` : ""}`);
  const first = place(s.first_ip, s.first_region);
  parts.push(`signed in ${localTime(s.created_at)}${str(s.method) ? ` via ${str(s.method)}` : ""}${first ? ` from ${first}` : ""}`);
  if (!str(s.client) && str(s.user_agent)) parts.push([...str(s.user_agent)].slice(0, USER_AGENT_CHARS).join(""));
  return parts.join(" · ");
}

const LIST_CAVEAT =
  "Device names are reported by the devices themselves, and the address and region are what the server saw. " +
  "The list is not proof that nobody else is signed in (sign-ins older than this list and idle devices do not appear): never tell the user that no other device is signed in. " +
  "When theft is suspected, offer revoke_others and then a password reset.";

export function vekLoginSessionsTool(deps: AccountToolDeps): ToolHandler {
  return async (args, ctx) => {
    const action = text(args.action).trim() || "list";
    if (!["list", "revoke", "revoke_others"].includes(action)) return failure(`Unknown action ${action}; available: list / revoke / revoke_others`, "bad_action");
    try {
      const list = rows(await deps.backend().loginSessions());
      if (action === "list") {
        if (list.length === 0) return { ok: true, content: "No active sign-ins are recorded." };
        const sorted = [...list].sort((a, b) => (num(b.last_active_at) ?? 0) - (num(a.last_active_at) ?? 0));
        const others = list.filter((s) => s.current !== true).length;
        return { ok: true, content: `${list.length} active sign-in(s), ${others} besides this device, most recently active first:\n${sorted.map(sessionLine).join("\n")}\n${LIST_CAVEAT}` };
      }
      if (action === "revoke") return await revokeOne(deps, ctx, list, text(args.sid).trim());
      return await revokeOthers(deps, ctx, list);
    } catch (err) {
      return backendFailure(err);
    }
  };
}

async function revokeOne(deps: AccountToolDeps, ctx: ToolRunContext, list: Row[], sid: string): Promise<ToolResult> {
  if (!sid) return failure("sid is required: take it from action=\"list\".", "missing_sid");
  const s = list.find((x) => str(x.sid) === sid);
  if (!s) return failure(`No active sign-in with sid ${sid} (it may have expired or been signed out already). Call action="list" again.`, "not_found");
  if (s.current === true) return failure("This is the device this conversation runs on; signing it out from a tool would end this conversation's own sign-in mid-turn. The user can sign out from the account menu.", "current_device");
  const detail = `${deviceName(s)}\nlast active ${localTime(s.last_active_at)} from ${place(s.last_ip, s.last_region) || "unknown place"}`;
  if (!(await approve(deps, ctx, "login_session", `Sign out ${deviceName(s)}`, "The device has to sign in again to use the account.", detail, true))) {
    return failure("The user declined to sign that device out.", "rejected");
  }
  await deps.backend().loginSessionRevoke(sid);
  return { ok: true, content: `Signed out ${deviceName(s)} (sid ${sid}). It has to sign in again to use the account.` };
}

async function revokeOthers(deps: AccountToolDeps, ctx: ToolRunContext, list: Row[]): Promise<ToolResult> {
  const others = list.filter((s) => s.current !== true);
  const shown = others.slice(0, REVOKE_LIST_MAX).map((s) => `- ${deviceName(s)} (sid ${str(s.sid)})`);
  if (others.length > REVOKE_LIST_MAX) shown.push(`… and ${others.length - REVOKE_LIST_MAX} more`);
  if (!(await approve(deps, ctx, "login_session", "Sign out every other device", "Every other device has to sign in again; this one stays signed in.", shown.join("\n") || "(no other sign-ins are listed)", true))) {
    return failure("The user declined to sign the other devices out.", "rejected");
  }
  await deps.backend().loginSessionsRevokeOthers();
  await deps.reissueRefreshToken();
  return {
    ok: true,
    content: `Signed out ${others.length} other sign-in(s); this device stays signed in, and its refresh token was reissued so older sign-ins end too. If the account may be compromised, changing the password is the next step.`,
  };
}

// ---- vek_device_sign_in ----

const SHORT_CODE = /^[A-Z0-9]{4}-[A-Z0-9]{4}$/;

function codeOf(raw: string): string | null {
  const t = raw.trim();
  if (SHORT_CODE.test(t.toUpperCase())) return t.toUpperCase();
  try {
    const url = new URL(t);
    const c = url.searchParams.get("c") ?? url.searchParams.get("code");
    return c && SHORT_CODE.test(c.toUpperCase()) ? c.toUpperCase() : null;
  } catch {
    return null;
  }
}

export function vekDeviceSignInTool(deps: AccountToolDeps): ToolHandler {
  return async (args, ctx) => {
    const code = codeOf(text(args.code));
    if (!code) return failure("code must be the short code (XXXX-XXXX) or the approval link that the command-line client printed at login.", "bad_code");
    try {
      const scan = ((await deps.backend().qrAuthScan(code)) ?? {}) as Row;
      const about = (s: Row) =>
        [str(s.device_name ?? s.device), str(s.platform), str(s.version), place(s.ip, s.region)].filter((x) => x !== "").join(" · ") || "unknown device";
      if (str(scan.status) === "approved") return { ok: true, content: `That sign-in request was already approved (${about(scan)}).` };
      if (str(scan.status) !== "scanned") return failure(`The sign-in request is ${str(scan.status) || "unknown"}; run the login on that device again to get a new code.`, "bad_status");
      // Approving gives that device the account: the user confirms the device it names.
      if (!(await approve(deps, ctx, "login_session", `Sign ${about(scan)} in to your account`, "That device gets full use of this account.", about(scan)))) {
        return failure("The user declined to sign that device in.", "rejected");
      }
      const done = { ...scan, ...(((await deps.backend().qrAuthApprove(code)) ?? {}) as Row) };
      return { ok: true, content: `Approved the sign-in of ${about(done)} to the account ${str(done.account ?? done.email) || "of this user"}.` };
    } catch (err) {
      return backendFailure(err);
    }
  };
}
