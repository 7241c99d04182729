// The interface's secret store: keyring entries through the native secret commands on the
// desktop host (always called locally), page memory elsewhere; a cache remembers every value
// read or written, "absent" included.
import { platform } from "../platform/adapter";

export interface SecretBackend {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

export function nativeSecrets(): SecretBackend {
  const p = platform();
  return {
    get: async (key) => (await p.native<string | null>("secret_get", { key })) ?? null,
    set: async (key, value) => void (await p.native("secret_set", { key, value })),
    delete: async (key) => void (await p.native("secret_delete", { key })),
  };
}

export function memorySecrets(): SecretBackend {
  const m = new Map<string, string>();
  return {
    get: async (key) => m.get(key) ?? null,
    set: async (key, value) => void m.set(key, value),
    delete: async (key) => void m.delete(key),
  };
}

export class SecretStore {
  private cache = new Map<string, string | null>();
  constructor(private backend: SecretBackend) {}

  async get(key: string): Promise<string | null> {
    if (this.cache.has(key)) return this.cache.get(key)!;
    const value = await this.backend.get(key);
    this.cache.set(key, value);
    return value;
  }

  async set(key: string, value: string): Promise<void> {
    await this.backend.set(key, value);
    this.cache.set(key, value);
  }

  async delete(key: string): Promise<void> {
    await this.backend.delete(key);
    this.cache.set(key, null);
  }

  async getJson<T>(key: string): Promise<T | null> {
    const raw = await this.get(key);
    if (!raw) return null;
    try {
      return JSON.parse(raw) as T;
    } catch {
      return null;
    }
  }
}

let shared: SecretStore | null = null;

export function secrets(): SecretStore {
  if (!shared) shared = new SecretStore(platform().kind === "native" ? nativeSecrets() : memorySecrets());
  return shared;
}
