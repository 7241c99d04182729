// The page-global kit registry `__vaKit` that the three bundles fill: the modules islands may
// import, by the specifier they import them under, and the libraries the later bundles share
// with core (one React per page, or hooks break).
import type * as ReactNs from "react";
import type * as ReactDomNs from "react-dom";
import type * as JsxRuntimeNs from "react/jsx-runtime";

export type KitBundleName = "core" | "icons" | "charts";

// A compiled island: CommonJS-shaped code that imports through `require` and exports its
// component as `default`.
export type IslandModule = (exports: Record<string, unknown>, require: (specifier: string) => unknown, module: { exports: Record<string, unknown> }) => void;

export interface KitRegistry {
  bundles: KitBundleName[];
  modules: Record<string, object>;
  lib: { React: typeof ReactNs; ReactDOM: typeof ReactDomNs; jsxRuntime: typeof JsxRuntimeNs };
  require(specifier: string): object;
  island(index: number, code: IslandModule, target?: string | null): void;
}

declare global {
  interface Window {
    __vaKit?: KitRegistry;
    __vaKitText?: Record<string, string>;
  }
}

export function registerBundle(bundle: KitBundleName, modules: Record<string, object>): void {
  const kit = window.__vaKit;
  if (!kit) throw new Error(`UI kit ${bundle}.js refused to load: load core.js first`);
  if (kit.bundles.includes(bundle)) return;
  Object.assign(kit.modules, modules);
  kit.bundles.push(bundle);
}
