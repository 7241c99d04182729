// Reasoning effort per model, kept in the per-model parameters: the empty value is the default
// "medium", "off" turns thinking off.
import type { ModelCap } from "../../agent/catalogue";

export const EFFORT_CHOICES = ["low", "medium", "high", "xhigh", "max"] as const;
export type EffortChoice = (typeof EFFORT_CHOICES)[number] | "off";
export const DEFAULT_EFFORT: EffortChoice = "medium";
const EFFORT_KEY = "reasoningEffort";

type Params = Record<string, unknown> | undefined;

export function effortOf(modelParams: Params, model: string): EffortChoice {
  const own = modelParams?.[model];
  const stored = own && typeof own === "object" ? (own as Record<string, unknown>)[EFFORT_KEY] : undefined;
  if (stored === "off") return "off";
  return (EFFORT_CHOICES as readonly unknown[]).includes(stored) ? (stored as EffortChoice) : DEFAULT_EFFORT;
}

// The stored value of a choice: "medium" is stored as the empty value.
export function storedEffort(choice: EffortChoice): string {
  return choice === DEFAULT_EFFORT ? "" : choice;
}

export function withEffort(modelParams: Params, model: string, choice: EffortChoice): Record<string, unknown> {
  const own = modelParams?.[model];
  const base = own && typeof own === "object" ? { ...(own as Record<string, unknown>) } : {};
  base[EFFORT_KEY] = storedEffort(choice);
  return { ...(modelParams ?? {}), [model]: base };
}

// The control exists only when the model takes an effort setting.
export function effortAdjustable(cap: ModelCap | null | undefined): boolean {
  return !!cap && cap.reasoning !== -1 && cap.reasoning_param === 1;
}
