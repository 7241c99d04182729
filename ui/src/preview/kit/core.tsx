// The core bundle of the preview kit: React, its DOM renderer and the component kit, put in
// the page-global registry `__vaKit` under the specifiers islands import, with the kit sheet
// and the `island` function that runs one compiled island and renders what it exports.
import * as React from "react";
import * as ReactDOM from "react-dom";
import * as ReactDOMClient from "react-dom/client";
import * as jsxRuntime from "react/jsx-runtime";
import * as ui from "./components";
import kitSheet from "./kit.css?raw";
import type { IslandModule, KitRegistry } from "./registry";

const ISLAND_ERROR_FALLBACK = "This part of the page could not be shown.";

function islandErrorText(): string {
  const text = window.__vaKitText?.islandError;
  return typeof text === "string" && text ? text : ISLAND_ERROR_FALLBACK;
}

// Errors may come from another realm (a frame's own Error), so no instanceof.
function messageOf(err: unknown): string {
  const message = typeof err === "object" && err !== null ? (err as { message?: unknown }).message : undefined;
  return typeof message === "string" && message ? message : String(err);
}

// An island that failed says so in its place; the console line reaches the host's error list.
function showIslandError(index: number, element: Element | null, err: unknown): void {
  const message = messageOf(err);
  console.error(`Island ${index}: ${message}`);
  if (!element) return;
  element.setAttribute("data-va-island-state", "error");
  const title = document.createElement("div");
  title.textContent = islandErrorText();
  const detail = document.createElement("div");
  detail.className = "va-island-error-detail";
  detail.textContent = message;
  element.replaceChildren(title, detail);
}

class IslandBoundary extends React.Component<{ onError: (err: unknown) => void; children: React.ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(err: unknown) {
    this.props.onError(err);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

function kitRequire(specifier: string): object {
  const kit = window.__vaKit;
  const found = kit?.modules[specifier];
  if (!found) throw new Error(`"${specifier}" is not loaded in this page's UI kit`);
  return found;
}

function island(index: number, code: IslandModule, target?: string | null): void {
  const placeholder = document.querySelector(`[data-va-island="${index}"]`);
  const host = target ? document.getElementById(target) : placeholder;
  if (!host) {
    showIslandError(index, placeholder, new Error(`data-target "${target}" names no element of this page`));
    return;
  }
  const module = { exports: {} as Record<string, unknown> };
  try {
    code(module.exports, kitRequire, module);
  } catch (err) {
    showIslandError(index, host, err);
    return;
  }
  const exported = module.exports;
  const Component = (exported.default ?? (typeof exported === "function" ? exported : undefined)) as React.ComponentType | undefined;
  placeholder?.setAttribute("data-va-island-state", "ready");
  // An island without a default export drew what it wanted itself.
  if (typeof Component !== "function" && !(typeof Component === "object" && Component !== null)) return;
  host.setAttribute("data-va-island-state", "ready");
  ReactDOMClient.createRoot(host).render(
    <IslandBoundary onError={(err) => showIslandError(index, host, err)}>
      <Component />
    </IslandBoundary>,
  );
}

function installSheet(): void {
  if (document.querySelector("style[data-va-kit-base]")) return;
  const style = document.createElement("style");
  style.setAttribute("data-va-kit-base", "");
  style.textContent = kitSheet;
  const head = document.head ?? document.documentElement;
  head.insertBefore(style, head.firstChild);
}

// A second core.js in the same page keeps the first: two Reacts in one page break hooks.
if (!window.__vaKit) {
  const registry: KitRegistry = {
    bundles: ["core"],
    modules: {
      react: React,
      "react/jsx-runtime": jsxRuntime,
      "react-dom": ReactDOM,
      "react-dom/client": ReactDOMClient,
      "@va/ui": ui,
    },
    lib: { React, ReactDOM, jsxRuntime },
    require: kitRequire,
    island,
  };
  Object.defineProperty(window, "__vaKit", { value: registry, writable: false, configurable: false, enumerable: false });
  installSheet();
}
