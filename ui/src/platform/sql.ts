// The local database through the SQL plugin, plus `batch`, which runs statements and an
// optional select in one transaction through the native `sql_batch` command.
import type { DatabaseHandle, ExecuteResult, InvokeFn, SqlStatement } from "./types";

function executeResult(answer: unknown): ExecuteResult {
  if (Array.isArray(answer)) return { rowsAffected: Number(answer[0] ?? 0), lastInsertId: Number(answer[1] ?? 0) };
  const a = (answer ?? {}) as Partial<ExecuteResult>;
  return { rowsAffected: Number(a.rowsAffected ?? 0), lastInsertId: Number(a.lastInsertId ?? 0) };
}

export async function loadDatabase(invoke: InvokeFn, database: string): Promise<DatabaseHandle> {
  const path = await invoke<string>("plugin:sql|load", { db: database });
  return {
    path,
    execute: async (query, values = []) =>
      executeResult(await invoke("plugin:sql|execute", { db: path, query, values })),
    select: (query, values = []) => invoke("plugin:sql|select", { db: path, query, values }),
    close: async () => Boolean(await invoke("plugin:sql|close", { db: path })),
    batch: (statements: SqlStatement[], select: SqlStatement | null = null) =>
      invoke("sql_batch", { db: path, statements, select }),
  };
}
