// Platform facts the interface adapts to: the capability record (web defaults until the
// host answers `platform_capabilities`), the form factor and the attributes on the root.
import { platform } from "./adapter";

export interface PlatformCapabilities {
  os: string;
  family: string;
  canRunPython: boolean;
  canRunShell: boolean;
  shellSandboxEnforced: boolean;
  canSnapshotProcesses: boolean;
  canRunBackgroundTasks: boolean;
  canPickWorkspaceDir: boolean;
  canRevealInFileManager: boolean;
  hasTray: boolean;
  canAttachFiles: boolean;
  hasDisplay: boolean;
  canPickFilePaths: boolean;
}

export const WEB_CAPABILITIES: PlatformCapabilities = {
  os: "web",
  family: "web",
  canRunPython: false,
  canRunShell: false,
  shellSandboxEnforced: false,
  canSnapshotProcesses: false,
  canRunBackgroundTasks: false,
  canPickWorkspaceDir: false,
  canRevealInFileManager: false,
  hasTray: false,
  canAttachFiles: false,
  hasDisplay: false,
  canPickFilePaths: false,
};

export type FormFactor = "phone" | "tablet" | "desktop";

let current: PlatformCapabilities = { ...WEB_CAPABILITIES };
const listeners = new Set<(caps: PlatformCapabilities) => void>();

export function capabilities(): PlatformCapabilities {
  return current;
}

export function onCapabilities(listener: (caps: PlatformCapabilities) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Keeps the last record when the host fails; listeners hear every refresh either way.
export async function refreshCapabilities(): Promise<PlatformCapabilities> {
  const p = platform();
  if (p.kind === "native") {
    try {
      current = { ...WEB_CAPABILITIES, ...(await p.native<Partial<PlatformCapabilities>>("platform_capabilities")) };
    } catch (err) {
      console.warn("[platform] capabilities refresh failed", err);
    }
  }
  for (const l of [...listeners]) l(current);
  return current;
}

export async function platformOs(): Promise<string> {
  if (current.os === "web" && platform().kind === "native") await refreshCapabilities();
  return current.os;
}

const PHONE_SHORT_SIDE = 600;

// The short side uses the tallest height seen at this width, so a soft keyboard that
// shrinks the height does not change the form factor.
export function formFactorOf(family: string, width: number, tallestHeight: number): FormFactor {
  if (family !== "mobile") return "desktop";
  return Math.min(width, tallestHeight) < PHONE_SHORT_SIDE ? "phone" : "tablet";
}

export function mobilePlatformFromAgent(userAgent: string, touchPoints: number): "ios" | "android" | null {
  if (userAgent.includes("Android")) return "android";
  if (/iPhone|iPad|iPod/.test(userAgent) || (userAgent.includes("Macintosh") && touchPoints > 0)) return "ios";
  return null;
}

let lastWidth = -1;
let tallest = 0;
let formFactor: FormFactor = "desktop";
const formListeners = new Set<(f: FormFactor) => void>();

export function currentFormFactor(): FormFactor {
  return formFactor;
}

export function onFormFactor(listener: (f: FormFactor) => void): () => void {
  formListeners.add(listener);
  return () => formListeners.delete(listener);
}

export function applyPlatformAttributes(root: HTMLElement = document.documentElement): void {
  const caps = current;
  let os: string | null = caps.family === "mobile" ? caps.os : null;
  if (caps.os === "web") os = mobilePlatformFromAgent(navigator.userAgent, navigator.maxTouchPoints ?? 0);
  if (formFactor === "desktop") root.removeAttribute("data-form-factor");
  else root.setAttribute("data-form-factor", formFactor);
  if (os === "ios" || os === "android") root.setAttribute("data-platform", os);
  else root.removeAttribute("data-platform");
  if (formFactor === "phone") root.setAttribute("data-family", "mobile");
  else root.removeAttribute("data-family");
}

function recomputeFormFactor(): void {
  const width = window.innerWidth;
  if (width !== lastWidth) {
    lastWidth = width;
    tallest = 0;
  }
  tallest = Math.max(tallest, window.innerHeight);
  const next = formFactorOf(current.family, width, tallest);
  if (next === formFactor) return;
  formFactor = next;
  applyPlatformAttributes();
  for (const l of [...formListeners]) l(next);
}

export function startFormFactorTracking(): void {
  recomputeFormFactor();
  window.addEventListener("resize", recomputeFormFactor);
  window.addEventListener("orientationchange", recomputeFormFactor);
  onCapabilities(() => {
    recomputeFormFactor();
    applyPlatformAttributes();
  });
  applyPlatformAttributes();
}
