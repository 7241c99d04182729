// Turns the files "<language>/<namespace>.json" of one language into { namespace: table }.
export type Tables = Record<string, Record<string, unknown>>;

// The files come as their text: parsing JSON text is much cheaper for the engine than parsing
// the same tables as object literals in a module, and each call gives fresh objects (the
// translation library writes into the tables it is given).
export function parseTables(files: Record<string, string>): Tables {
  const tables: Tables = {};
  for (const [path, text] of Object.entries(files)) {
    const ns = path.replace(/^.*\//, "").replace(/\.json$/, "");
    tables[ns] = JSON.parse(text) as Record<string, unknown>;
  }
  return tables;
}
