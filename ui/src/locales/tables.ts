// Turns the files "<language>/<namespace>.json" of one language into { namespace: table }.
export type Tables = Record<string, Record<string, unknown>>;

export function collectTables(files: Record<string, unknown>): Tables {
  const tables: Tables = {};
  for (const [path, table] of Object.entries(files)) {
    const ns = path.replace(/^.*\//, "").replace(/\.json$/, "");
    tables[ns] = table as Record<string, unknown>;
  }
  return tables;
}
