// Applies the appearance settings to the document (dark class, theme, layout and brand
// attributes, font variables) and the window's launch background, only when they changed.
import { platform } from "../platform/adapter";
import { setWebviewZoom } from "../platform/window";
import type { Settings, SettingsStore } from "./settings";

const DEFAULT_BODY = 15;
const DEFAULT_CODE = 13;

export function appearanceSignature(s: Settings, family: string): string {
  return [s.theme, s.visualTheme, s.brand, s.bodyFontSize, s.codeFontSize, s.uiFont, s.codeFont, s.uiZoom, s.pinchZoom, family].join("|");
}

function prefersDark(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches;
}

function hexColour(css: string): string | null {
  const m = css.match(/rgba?\((\d+),\s*(\d+),\s*(\d+)/);
  if (!m) return null;
  return "#" + [m[1], m[2], m[3]].map((n) => Number(n).toString(16).padStart(2, "0")).join("");
}

let lastBackground: string | null = null;
// The web view starts at 100 %; only a change is sent.
let lastZoom = 1;

export function applyAppearance(s: Settings, root: HTMLElement = document.documentElement): void {
  const dark = s.theme === "dark" || (s.theme === "system" && prefersDark());
  root.classList.toggle("dark", dark);
  if (s.visualTheme === "workbench") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", s.visualTheme);
  root.setAttribute("data-layout", s.visualTheme === "codex" ? "codex" : "workbench");
  if (s.brand === "indigo") root.removeAttribute("data-brand");
  else root.setAttribute("data-brand", s.brand);
  const setVar = (name: string, value: string | null) =>
    value === null ? root.style.removeProperty(name) : root.style.setProperty(name, value);
  setVar("--body-font-size", s.bodyFontSize === DEFAULT_BODY ? null : `${s.bodyFontSize}px`);
  setVar("--body-line-height", s.bodyFontSize === DEFAULT_BODY ? null : `${Math.round((s.bodyFontSize * 26) / 15)}px`);
  setVar("--code-font-size", s.codeFontSize === DEFAULT_CODE ? null : `${s.codeFontSize}px`);
  setVar("--code-line-height", s.codeFontSize === DEFAULT_CODE ? null : `${Math.round((s.codeFontSize * 20) / 13)}px`);
  setVar("--ui-font", s.uiFont === "system" ? null : s.uiFont);
  setVar("--code-font", s.codeFont === "jetbrains-mono" ? null : s.codeFont);
  if (platform().kind === "native" && s.uiZoom !== lastZoom) {
    lastZoom = s.uiZoom;
    setWebviewZoom({ value: s.uiZoom }).catch((err) => console.warn("[appearance] zoom change failed", err));
  }
  if (platform().kind === "native" && typeof getComputedStyle === "function") {
    const colour = hexColour(getComputedStyle(document.body).backgroundColor);
    if (colour && colour !== lastBackground) {
      lastBackground = colour;
      platform().native("launch_background_set", { color: colour }).catch(() => {});
    }
  }
}

export function trackAppearance(store: SettingsStore, family: () => string): () => void {
  let last = "";
  const apply = () => {
    const s = store.store.get();
    const sig = appearanceSignature(s, family());
    if (sig === last) return;
    last = sig;
    applyAppearance(s);
  };
  apply();
  return store.store.subscribe(apply);
}
