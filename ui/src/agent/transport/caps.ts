// Capability records of models and the decisions taken from them: which wire style a call
// uses, whether tools may be offered, the output-token parameter and limit, the reasoning
// effort a style accepts and Claude's thinking shape.
import { CAP_NUMBER_FIELDS, CAP_TEXT_FIELDS, normaliseCapRecord } from "../../api/cap_cache";
import { t } from "../../i18n";
import { WIRE_STYLES, type EffortLevel, type MaxTokensParam, type ThinkingShape, type WireStyle } from "./types";

type NumberField = (typeof CAP_NUMBER_FIELDS)[number];
type TextField = (typeof CAP_TEXT_FIELDS)[number];
export type CapFields = { [K in NumberField]: number } & { [K in TextField]: string };
export type CapRecord = Partial<CapFields> & { by_format?: Partial<Record<WireStyle, Partial<CapFields>>> };

export function normaliseCap(raw: unknown): CapRecord {
  return normaliseCapRecord(raw) as CapRecord;
}

// The record as seen by one wire style: its `by_format` entry overrides the base fields that
// it knows (a normalised entry's unknowns, 0 and "", leave the base value).
export function capForStyle(cap: CapRecord | undefined, style: WireStyle): Partial<CapFields> {
  const base: Partial<CapFields> = { ...(cap ?? {}) };
  delete (base as CapRecord).by_format;
  const own = cap?.by_format?.[style];
  if (!own) return base;
  const out: Record<string, unknown> = { ...base };
  for (const [k, v] of Object.entries(own)) if (v !== 0 && v !== "" && v !== undefined) out[k] = v;
  return out as Partial<CapFields>;
}

function isStyle(v: string): v is WireStyle {
  return (WIRE_STYLES as readonly string[]).includes(v);
}

export interface FormatChoice {
  format: WireStyle;
  // The round note when the wanted style has no channel here.
  note?: string;
}

export function resolveFormat(cap: CapRecord | undefined, requested?: string | null): FormatChoice {
  const wanted = (requested ?? "").trim().toLowerCase();
  let choice: string;
  if (wanted && wanted !== "auto") choice = wanted;
  else if (cap?.preferred_format) choice = cap.preferred_format.trim().toLowerCase();
  else choice = fromFormats(cap?.formats ?? "");
  if (isStyle(choice)) return { format: choice };
  return { format: "openai", note: formatNote(choice, "openai") };
}

function fromFormats(formats: string): WireStyle {
  const listed = new Set(formats.split(",").map((f) => f.trim().toLowerCase()));
  for (const style of ["claude", "gemini", "responses"] as const) if (listed.has(style)) return style;
  return "openai";
}

export function formatNote(requested: string, format: WireStyle): string {
  return t("runtime:transport.formatNote", { requested, format });
}

export function toolsUnsupported(cap: CapRecord | undefined, style: WireStyle): boolean {
  return capForStyle(cap, style).tools === -1;
}

export function maxTokensParam(cap: CapRecord | undefined): MaxTokensParam | undefined {
  const p = cap?.max_tokens_param;
  return p === "max_tokens" || p === "max_completion_tokens" || p === "none" ? p : undefined;
}

// ---- output-token limit ----------------------------------------------------------------------

export const DEFAULT_CLAUDE_LIKE_LIMIT = 32000;
export const MIN_FITTED_LIMIT = 4096;
const TRUSTED_SOURCES = new Set(["probed", "verified", "official", "stored"]);
const KNOWN_SOURCES = new Set(["probed", "verified", "official", "family", "stored"]);

export interface OutputLimitInput {
  cap?: CapRecord;
  style: WireStyle;
  model: string;
  requested?: number;
  contextWindow?: number;
  inputTokens?: number;
}

export interface OutputLimit {
  value?: number;
  source?: "user" | "probed" | "verified" | "official" | "family" | "stored" | "default";
  ceiling?: number;
  fitted?: boolean;
}

export function isClaudeLike(model: string): boolean {
  const name = model.slice(model.lastIndexOf("/") + 1).toLowerCase();
  return name.startsWith("claude") || name.startsWith("doubao");
}

function outputCeiling(cap: CapRecord | undefined, style: WireStyle): { value: number; source: string } | undefined {
  const own = cap?.by_format?.[style];
  if (own && own.max_output_check === "enforced" && (own.max_output_tokens ?? 0) > 1) {
    return { value: own.max_output_tokens!, source: "probed" };
  }
  const value = cap?.max_output_tokens ?? 0;
  if (value <= 1) return undefined;
  const raw = cap?.max_output_source ?? "";
  const source = KNOWN_SOURCES.has(raw) ? raw : "stored";
  if (cap?.max_output_check === "registry_rejected" && source !== "probed") return undefined;
  return { value, source };
}

// Room left in the window for the answer: window − input − a margin of 2 % (at least 2048).
export function roomInWindow(window: number, input: number): number {
  return window - input - Math.max(2048, Math.ceil(window * 0.02));
}

export function fitOutputLimit(input: OutputLimitInput): OutputLimit {
  const ceiling = outputCeiling(input.cap, input.style);
  const claudeLike = input.style === "claude" || isClaudeLike(input.model);
  let out: OutputLimit;
  if (input.requested && input.requested > 0) {
    out = { value: ceiling ? Math.min(input.requested, ceiling.value) : input.requested, source: "user" };
  } else if (ceiling && (claudeLike || TRUSTED_SOURCES.has(ceiling.source))) {
    out = { value: ceiling.value, source: ceiling.source as OutputLimit["source"] };
  } else if (claudeLike) {
    out = { value: ceiling ? Math.min(ceiling.value, DEFAULT_CLAUDE_LIKE_LIMIT) : DEFAULT_CLAUDE_LIKE_LIMIT, source: "default" };
  } else {
    out = {};
  }
  if (ceiling) out.ceiling = ceiling.value;
  if (out.value !== undefined && input.contextWindow && input.inputTokens !== undefined) {
    const room = roomInWindow(input.contextWindow, input.inputTokens);
    if (room < out.value) {
      out.value = Math.max(room, MIN_FITTED_LIMIT);
      out.fitted = true;
    }
  }
  return out;
}

// ---- reasoning effort ------------------------------------------------------------------------

export const EFFORT_LEVELS: readonly EffortLevel[] = ["low", "medium", "high", "xhigh", "max"];

export function supportsReasoningParam(cap: CapRecord | undefined, style: WireStyle): boolean {
  const c = capForStyle(cap, style);
  return c.reasoning_param === 1 && c.reasoning !== -1;
}

// The user's setting as a level: "off" is "none"; no setting is "medium" where the style takes
// a reasoning parameter.
export function requestedEffort(setting: string | undefined, cap: CapRecord | undefined, style: WireStyle): EffortLevel | undefined {
  if (setting === "off" || setting === "none") return "none";
  if (setting && (EFFORT_LEVELS as readonly string[]).includes(setting)) return setting as EffortLevel;
  return supportsReasoningParam(cap, style) ? "medium" : undefined;
}

export function effectiveEffort(style: WireStyle, cap: CapRecord | undefined, setting: string | undefined, fast = false): EffortLevel | undefined {
  let effort = requestedEffort(setting, cap, style);
  if (effort === undefined) return undefined;
  if (fast && effort !== "none" && effort !== "low") effort = "low";
  const c = capForStyle(cap, style);
  switch (style) {
    case "claude":
      if (effort === "none") return undefined;
      return c.reasoning === 1 && c.reasoning_param === 1 && (c.reasoning_style === "thinking_block" || c.reasoning_style === "thinking_redacted")
        ? effort
        : undefined;
    case "responses":
    case "gemini":
      if (effort === "none") return "none";
      return supportsReasoningParam(cap, style) ? effort : undefined;
    case "openai":
      if (effort === "none") return undefined;
      return c.reasoning_param === 1 && c.reasoning === 1 ? effort : undefined;
  }
}

// One level lower after a rejected effort; nothing below "low".
export function lowerEffort(effort: EffortLevel | undefined): EffortLevel | undefined {
  const i = effort ? EFFORT_LEVELS.indexOf(effort) : -1;
  return i > 0 ? EFFORT_LEVELS[i - 1] : undefined;
}

export function thinkingShape(cap: CapRecord | undefined): ThinkingShape {
  return capForStyle(cap, "claude").reasoning_shape === "enabled" ? "enabled" : "adaptive";
}
