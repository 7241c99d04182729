// The gateway record as stored (without its key) and the in-memory extras.
import type { PriceRecord } from "./billing_expr";
import type { AuthStyle, Detection, Format, GatewayKind } from "./discovery";
import type { ProxyChoice } from "./ids";
import type { CapabilityRecord } from "./probe";

export const CAP_REVISION = 2;
export const MAX_NOTES = 12;
export const MAX_RETIRED = 200;

export interface GatewayModel {
  id: string;
  price?: PriceRecord;
  priceNote?: string;
  manualPrice?: PriceRecord;
  hidden?: boolean;
  endpoints?: string[];
  cap?: CapabilityRecord;
  capAt?: number;
  capRev?: number;
}

export interface ProbeState {
  gating: boolean;
  startedAt: number;
  total: number;
  pending: Record<string, "queued" | "running">;
}

export interface GatewayRecord {
  id: string;
  name: string;
  kind: GatewayKind;
  baseUrl: string;
  endpoints: Detection["endpoints"];
  auth: Partial<Record<Format, AuthStyle>>;
  version?: string;
  systemName?: string;
  quotaPerUnit?: number;
  models: GatewayModel[];
  proxy: ProxyChoice;
  priceMultiplier: number;
  enabled: boolean;
  createdAt: number;
  updatedAt: number;
  modelsAt?: number;
  pricesAt?: number;
  balance?: { usd: number; at: number };
  upstreamGroup?: string;
  upstreamGroupRatio?: number;
  probe?: ProbeState;
  notes?: string[];
}

export interface KeyStatus {
  present: boolean;
  hint?: string;
}

export type GatewayView = GatewayRecord & { key: KeyStatus };

export type StepId = "connect" | "models" | "prices" | "balance";
export type StepStatus = "pending" | "running" | "done" | "failed" | "skipped";

export interface ProgressStep {
  id: StepId;
  status: StepStatus;
  info?: string;
  error?: string;
}

export interface Progress {
  steps: ProgressStep[];
  // Set while the gateway is being created (not stored yet).
  creating?: { name?: string; baseUrl: string };
}

export type StepReporter = (id: StepId, status: StepStatus, detail?: { info?: string; error?: string }) => void;

export interface LedgerEntry {
  gatewayId: string;
  requestId?: string;
  at: number;
  model: string;
  promptTokens: number;
  completionTokens: number;
  costUsd: number;
  actualUsd?: number;
  actualTier?: string;
}
