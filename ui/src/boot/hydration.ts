// The configuration hydration started by the entry module: settles (never fails) once the
// cached server data has been read. The main module waits for it before the first render.
import { configCache } from "../stores/config_cache";

let hydration: Promise<void> = Promise.resolve();

export function startHydration(): void {
  hydration = configCache.load().catch((err) => console.warn("[config] cache hydration failed", err));
}

export function hydrated(): Promise<void> {
  return hydration;
}
