// The user's choice of group, model and parameters, kept per user id on this device (these
// four settings never go to the backend), and applied to the account information. In remote
// mode a provider of the paired executor takes the place of the local storage.
import { uiStorage, type StringStorage } from "../../platform/ui_storage";
import type { GroupModelHistory } from "./choose";
import { modelKind } from "./model_kind";
import { visibleModels } from "./pricing";
import { DEFAULT_GROUP, isGatewayGroup, type CatalogueAccount } from "./types";

export const SELECTION_KEY = "vek-agent.model-selection";
export const SELECTION_UID_KEY = "vek-agent.model-selection.uid";

export interface ModelSelection {
  model?: string;
  groupCode?: string;
  groupModelHistory?: GroupModelHistory;
  modelParams?: Record<string, unknown>;
}

export type UserId = number | string;

export interface SelectionProvider {
  read(uid: UserId): ModelSelection | null;
  save(uid: UserId, patch: ModelSelection): void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function historyOf(v: unknown): GroupModelHistory | undefined {
  if (!isRecord(v)) return undefined;
  const out: GroupModelHistory = {};
  for (const [group, model] of Object.entries(v)) if (typeof model === "string" && model) out[group] = model;
  return out;
}

// Only the four fields, each of its own type; anything else in the stored object is ignored.
export function normaliseSelection(v: unknown): ModelSelection | null {
  if (!isRecord(v)) return null;
  const out: ModelSelection = {};
  if (typeof v.model === "string" && v.model) out.model = v.model;
  if (typeof v.groupCode === "string" && v.groupCode) out.groupCode = v.groupCode;
  const history = historyOf(v.groupModelHistory);
  if (history) out.groupModelHistory = history;
  if (isRecord(v.modelParams)) out.modelParams = v.modelParams;
  return out;
}

function positiveUid(uid: UserId): number | null {
  const n = typeof uid === "number" ? uid : Number(uid);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// The selections of every user of this device in the interface storage.
export class StoredSelections implements SelectionProvider {
  constructor(private storage: () => StringStorage = uiStorage) {}

  private all(): Record<string, unknown> {
    const raw = this.storage().getItem(SELECTION_KEY);
    if (!raw) return {};
    try {
      const parsed: unknown = JSON.parse(raw);
      return isRecord(parsed) ? parsed : {};
    } catch {
      return {};
    }
  }

  read(uid: UserId): ModelSelection | null {
    const id = positiveUid(uid);
    return id === null ? null : normaliseSelection(this.all()[String(id)]);
  }

  save(uid: UserId, patch: ModelSelection): void {
    const id = positiveUid(uid);
    if (id === null) return;
    const all = this.all();
    const merged = normaliseSelection({ ...(normaliseSelection(all[String(id)]) ?? {}), ...patch }) ?? {};
    all[String(id)] = merged;
    this.storage().setItem(SELECTION_KEY, JSON.stringify(all));
    this.rememberUser(id);
  }

  rememberUser(uid: UserId): void {
    const id = positiveUid(uid);
    if (id !== null) this.storage().setItem(SELECTION_UID_KEY, String(id));
  }

  lastUser(): number | null {
    const raw = this.storage().getItem(SELECTION_UID_KEY);
    return raw === null ? null : positiveUid(raw);
  }
}

export const storedSelections = new StoredSelections();
let provider: SelectionProvider | null = null;

// Remote mode installs the executor's selection; null returns to this device's storage.
export function installSelectionProvider(next: SelectionProvider | null): void {
  provider = next;
}

export function selectionProvider(): SelectionProvider {
  return provider ?? storedSelections;
}

// What the server configuration says about groups and models.
export interface GroupPolicy {
  allowedGroups?: readonly string[];
  defaultGroup?: string;
  defaultModel?: string;
  gatewaysEnabled?: boolean;
}

export function groupAllowed(code: string, policy: GroupPolicy): boolean {
  if (!code) return false;
  // Gateway routes are the user's own; only a configuration that turns gateways off refuses them.
  if (isGatewayGroup(code)) return policy.gatewaysEnabled !== false;
  const allowed = policy.allowedGroups ?? [];
  return allowed.length === 0 || allowed.includes(code);
}

// The stored group, else the configured default, when allowed; else the configured default;
// else the first allowed group; else "default".
export function selectedGroup(stored: string | undefined, policy: GroupPolicy, groups: readonly string[] = []): string {
  const first = stored || policy.defaultGroup || "";
  if (groupAllowed(first, policy)) return first;
  if (policy.defaultGroup && groupAllowed(policy.defaultGroup, policy)) return policy.defaultGroup;
  const candidates = [...groups, ...(policy.allowedGroups ?? [])];
  return candidates.find((g) => groupAllowed(g, policy)) ?? DEFAULT_GROUP;
}

function firstChatModel(account: CatalogueAccount, group: string): string {
  return visibleModels(account, { code: group }).find((e) => modelKind(e) === "chat")?.model ?? "";
}

// The account with this device's selection of its user laid over its settings.
export function applyStoredSelection<A extends CatalogueAccount & { id?: UserId }>(
  account: A,
  policy: GroupPolicy = {},
  groups: readonly string[] = [],
  source: SelectionProvider = selectionProvider(),
): A {
  const stored = account.id !== undefined ? source.read(account.id) : null;
  const own = (account.settings ?? {}) as Record<string, unknown>;
  const groupCode = selectedGroup(stored?.groupCode, policy, groups);
  const model = stored?.model || policy.defaultModel || firstChatModel(account, groupCode) || String(own.model ?? "");
  const settings: Record<string, unknown> = { ...own, model, groupCode };
  const history = stored?.groupModelHistory ?? own.groupModelHistory;
  const params = stored?.modelParams ?? own.modelParams;
  if (history !== undefined) settings.groupModelHistory = history;
  if (params !== undefined) settings.modelParams = params;
  if (account.id !== undefined && source === storedSelections) storedSelections.rememberUser(account.id);
  return { ...account, settings };
}
