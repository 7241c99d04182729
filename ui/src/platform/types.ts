// Shapes shared by both forms of the platform adapter.

export type InvokeFn = <T = unknown>(
  command: string,
  args?: Record<string, unknown> | Uint8Array,
  options?: { headers?: Record<string, string> },
) => Promise<T>;

export type Unlisten = () => void;
export type EventHandler<T = unknown> = (event: { payload: T }) => void;

export interface KvOptions {
  autoSave?: boolean;
}

export interface KvChange {
  resourceId: number;
  key: string;
  exists: boolean;
  value: unknown;
}

export interface KvDocumentHandle {
  readonly path: string;
  set(key: string, value: unknown): Promise<void>;
  get<T = unknown>(key: string): Promise<T | undefined>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  reset(): Promise<void>;
  keys(): Promise<string[]>;
  values(): Promise<unknown[]>;
  entries(): Promise<Array<[string, unknown]>>;
  length(): Promise<number>;
  reload(): Promise<void>;
  save(): Promise<void>;
  onChange(listener: (key: string, value: unknown, exists: boolean) => void): Promise<Unlisten>;
  onKeyChange<T = unknown>(key: string, listener: (value: T | undefined) => void): Promise<Unlisten>;
}

export interface SqlStatement {
  query: string;
  values: unknown[];
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

// `cancelId` names a call for `native_cancel`, which stops it while it waits for a connection
// or runs; it then fails with "cancelled".
export interface SqlCallOptions {
  cancelId?: string;
}

export interface DatabaseHandle {
  readonly path: string;
  execute(query: string, values?: unknown[], options?: SqlCallOptions): Promise<ExecuteResult>;
  select<T = Record<string, unknown>>(query: string, values?: unknown[], options?: SqlCallOptions): Promise<T[]>;
  close(): Promise<boolean>;
  batch<T = Record<string, unknown>>(
    statements: SqlStatement[],
    select?: SqlStatement | null,
    options?: SqlCallOptions,
  ): Promise<T[]>;
}

export type FetchFn = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export interface PlatformAdapter {
  kind: "native" | "web";
  native<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  kv: { load(path: string, options?: KvOptions): Promise<KvDocumentHandle> };
  sql: { load(database: string): Promise<DatabaseHandle> };
  events: { listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> };
  http: {
    fetch: FetchFn;
    setProxy?: (url: string | null | undefined) => void;
    modelFetch?: FetchFn;
    gatewayFetch?: FetchFn;
  };
  appInfo: { version(): Promise<string> };
}
