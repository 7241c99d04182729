// The local database through the SQL plugin, plus `batch`, which runs statements and an
// optional select in one transaction through the native `sql_batch` command.
import type { DatabaseHandle, ExecuteResult, InvokeFn, SqlCallOptions, SqlStatement } from "./types";

// The cancel id goes with the call only when one is given.
function cancelArg(options: SqlCallOptions): { cancelId?: string } {
  return options.cancelId ? { cancelId: options.cancelId } : {};
}

function executeResult(answer: unknown): ExecuteResult {
  if (Array.isArray(answer)) return { rowsAffected: Number(answer[0] ?? 0), lastInsertId: Number(answer[1] ?? 0) };
  const a = (answer ?? {}) as Partial<ExecuteResult>;
  return { rowsAffected: Number(a.rowsAffected ?? 0), lastInsertId: Number(a.lastInsertId ?? 0) };
}

export async function loadDatabase(invoke: InvokeFn, database: string): Promise<DatabaseHandle> {
  const path = await invoke<string>("plugin:sql|load", { db: database });
  return {
    path,
    execute: async (query, values = [], options = {}) =>
      executeResult(await invoke("plugin:sql|execute", { db: path, query, values, ...cancelArg(options) })),
    select: (query, values = [], options = {}) =>
      invoke("plugin:sql|select", { db: path, query, values, ...cancelArg(options) }),
    close: async () => Boolean(await invoke("plugin:sql|close", { db: path })),
    batch: (statements: SqlStatement[], select: SqlStatement | null = null, options: SqlCallOptions = {}) =>
      invoke("sql_batch", { db: path, statements, select, ...cancelArg(options) }),
  };
}
