// Applies the appearance settings to the document (dark class, theme, layout and brand
// attributes, font variables) and the window's launch background, only when they changed.
// The "system" theme follows the desktop's colour scheme, also when it changes while running.
import { platform } from "../platform/adapter";
import { setWebviewZoom } from "../platform/window";
import { fontStack } from "./fonts";
import type { Settings, SettingsStore } from "./settings";

const DEFAULT_BODY = 15;
const DEFAULT_CODE = 13;

// The desktop's colour scheme: the "(prefers-color-scheme: dark)" media query.
export type ColourScheme = Pick<MediaQueryList, "matches" | "addEventListener" | "removeEventListener">;

export function systemColourScheme(): ColourScheme | null {
  return typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;
}

// The desktop's scheme counts only for the "system" theme.
export function appearanceSignature(s: Settings, family: string, systemDark = false): string {
  const scheme = s.theme === "system" ? (systemDark ? "dark" : "light") : "";
  return [s.theme, scheme, s.visualTheme, s.brand, s.bodyFontSize, s.codeFontSize, s.uiFont, s.codeFont, s.uiZoom, s.pinchZoom, family].join("|");
}

function hexColour(css: string): string | null {
  const m = css.match(/rgba?\((\d+),\s*(\d+),\s*(\d+)/);
  if (!m) return null;
  return "#" + [m[1], m[2], m[3]].map((n) => Number(n).toString(16).padStart(2, "0")).join("");
}

let lastBackground: string | null = null;
// The web view starts at 100 %; only a change is sent.
let lastZoom = 1;

export function applyAppearance(s: Settings, systemDark: boolean, root: HTMLElement = document.documentElement): void {
  const dark = s.theme === "dark" || (s.theme === "system" && systemDark);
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
  // The fonts go in as font-family stacks; the page's rules read them with their defaults.
  setVar("--ui-font", s.uiFont === "system" ? null : fontStack("sans", s.uiFont));
  setVar("--code-font", s.codeFont === "jetbrains-mono" ? null : fontStack("mono", s.codeFont));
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

export function trackAppearance(store: SettingsStore, family: () => string, scheme = systemColourScheme()): () => void {
  let last = "";
  const apply = () => {
    const s = store.store.get();
    const systemDark = !!scheme?.matches;
    const sig = appearanceSignature(s, family(), systemDark);
    if (sig === last) return;
    last = sig;
    applyAppearance(s, systemDark);
  };
  apply();
  const unsubscribe = store.store.subscribe(apply);
  scheme?.addEventListener("change", apply);
  return () => {
    unsubscribe();
    scheme?.removeEventListener("change", apply);
  };
}
