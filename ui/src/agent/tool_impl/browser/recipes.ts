// Saved recipes: locator-based step lists per site, kept in "browser-recipes.json" as one
// entry per host that maps names to recipes.
import type { Locator } from "./locator";

export const RECIPES_FILE = "browser-recipes.json";
export const RECIPE_ACTIONS = ["goto", "click", "fill", "select", "key", "wait_for", "extract", "eval"] as const;
export const NAME_RULE = /^[A-Za-z0-9_-]{1,40}$/;
export const MAX_RECIPE_STEPS = 50;

export interface RecipeStep {
  action: string;
  url?: string;
  target?: Locator;
  value?: string;
  key?: string;
  text?: string;
  as?: string;
  attr?: string;
  all?: boolean;
  expression?: string;
  timeout_ms?: number;
}

export interface Recipe {
  name: string;
  host: string;
  description: string;
  params: string[];
  steps: RecipeStep[];
  savedAt: number;
}

export type RecipeBookData = Record<string, Record<string, Recipe>>;

// Where the book is kept; tests give a memory of their own.
export interface RecipeBookStore {
  read(): Promise<RecipeBookData>;
  write(data: RecipeBookData): Promise<void>;
}

export function memoryRecipeStore(initial: RecipeBookData = {}): RecipeBookStore {
  let data = structuredClone(initial);
  return { read: async () => structuredClone(data), write: async (next) => void (data = structuredClone(next)) };
}

export function kvRecipeStore(): RecipeBookStore {
  const doc = async () => (await import("../../../platform/adapter")).platform().kv.load(RECIPES_FILE, { autoSave: false });
  return {
    read: async () => {
      const d = await doc();
      const out: RecipeBookData = {};
      for (const [host, value] of await d.entries()) if (value && typeof value === "object") out[host] = value as Record<string, Recipe>;
      return out;
    },
    write: async (data) => {
      const d = await doc();
      await d.clear();
      for (const [host, recipes] of Object.entries(data)) if (Object.keys(recipes).length) await d.set(host, recipes);
      await d.save();
    },
  };
}

// The "{{name}}" placeholders of a recipe's step values.
export function paramsOf(steps: readonly RecipeStep[]): string[] {
  const names = new Set<string>();
  const text = JSON.stringify(steps);
  for (const m of text.matchAll(/\{\{([A-Za-z0-9_-]+)\}\}/g)) names.add(m[1]!);
  return [...names];
}

// Fills the placeholders; values are escaped as JSON string content so that they stay data.
export function fillParams(steps: readonly RecipeStep[], params: Record<string, string>): RecipeStep[] {
  const text = JSON.stringify(steps).replace(/\{\{([A-Za-z0-9_-]+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? JSON.stringify(params[name]).slice(1, -1) : whole,
  );
  return JSON.parse(text) as RecipeStep[];
}

// A step for the run's listing: action and what it acts on.
export function stepText(step: RecipeStep, describe: (l: Locator) => string): string {
  const parts = [step.action];
  if (step.url) parts.push(step.url);
  if (step.target) parts.push(describe(step.target));
  if (step.key) parts.push(step.key);
  if (step.value !== undefined) parts.push(`= ${JSON.stringify(step.value)}`);
  if (step.text) parts.push(JSON.stringify(step.text));
  if (step.expression) parts.push(step.expression.slice(0, 60));
  return parts.join(" ");
}
