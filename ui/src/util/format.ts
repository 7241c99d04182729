// Short texts of sizes, durations and elapsed time, the host of an address, random ids and the
// input-method guard for key handlers.
const KIB = 1024;
const MIB = 1024 * 1024;

export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

export function formatDuration(ms: number | null | undefined): string {
  if (!ms) return "";
  if (ms < 1000) return `${ms}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m${String(s % 60).padStart(2, "0")}s`;
}

export function hostText(address: string): string {
  let host = "";
  try {
    host = new URL(address).hostname;
  } catch {
    return address;
  }
  return host ? host.replace(/^www\./, "") : address;
}

const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
export const RANDOM_ID_LENGTH = 16;

export function randomId(): string {
  const draws = new Uint32Array(RANDOM_ID_LENGTH);
  if (typeof crypto !== "undefined" && typeof crypto.getRandomValues === "function") crypto.getRandomValues(draws);
  else for (let i = 0; i < draws.length; i++) draws[i] = Math.floor(Math.random() * 2 ** 32);
  return Array.from(draws, (v) => ID_ALPHABET[v % ID_ALPHABET.length]).join("");
}

export const COMPOSITION_GRACE_MS = 100;
const IME_KEY_CODE = 229;

// Tracks composition ends so that the Enter that confirms a candidate does not also send.
export class ImeGuard {
  private lastEnd = -Infinity;
  compositionEnded(now = performance.now()): void {
    this.lastEnd = now;
  }
  isComposing(e: { isComposing?: boolean; keyCode?: number }, now = performance.now()): boolean {
    return !!e.isComposing || e.keyCode === IME_KEY_CODE || now - this.lastEnd < COMPOSITION_GRACE_MS;
  }
}
