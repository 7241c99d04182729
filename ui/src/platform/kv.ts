// Key-value documents of the store plugin: one handle per document file, addressed by the
// resource id the plugin gives for its path; change listeners hear only their own document.
import type { EventHandler, InvokeFn, KvChange, KvDocumentHandle, KvOptions, Unlisten } from "./types";

export const STORE_CHANGE_EVENT = "store://change";

type Listen = (name: string, handler: EventHandler<KvChange>) => Promise<Unlisten>;

export async function loadKvDocument(
  invoke: InvokeFn,
  listen: Listen,
  path: string,
  options: KvOptions = {},
): Promise<KvDocumentHandle> {
  const rid = await invoke<number>("plugin:store|load", { path, options: { autoSave: options.autoSave ?? true } });
  const call = <T>(command: string, extra: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:store|${command}`, { rid, ...extra });
  return {
    path,
    set: async (key, value) => {
      await call("set", { key, value: value === undefined ? null : value });
    },
    get: async <T>(key: string) => {
      const [value, exists] = await call<[T, boolean]>("get", { key });
      return exists ? value : undefined;
    },
    has: (key) => call<boolean>("has", { key }),
    delete: (key) => call<boolean>("delete", { key }),
    clear: async () => {
      await call("clear");
    },
    reset: async () => {
      await call("reset");
    },
    keys: () => call<string[]>("keys"),
    values: () => call<unknown[]>("values"),
    entries: () => call<Array<[string, unknown]>>("entries"),
    length: () => call<number>("length"),
    reload: async () => {
      await call("reload");
    },
    save: async () => {
      await call("save");
    },
    onChange: (listener) =>
      listen(STORE_CHANGE_EVENT, ({ payload }) => {
        if (payload?.resourceId === rid) listener(payload.key, payload.value, payload.exists);
      }),
    onKeyChange: <T>(key: string, listener: (value: T | undefined) => void) =>
      listen(STORE_CHANGE_EVENT, ({ payload }) => {
        if (payload?.resourceId === rid && payload.key === key) {
          listener(payload.exists ? (payload.value as T) : undefined);
        }
      }),
  };
}
