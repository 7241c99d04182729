// What changed in a JSON value since it was last written, as SQLite JSON edits: a long run's
// process record mostly grows at the end of its arrays (tool records, the resume tail), so a
// checkpoint sends those few elements instead of the whole record. Applying the edits to the
// stored text gives the text a whole write would have stored.

// The shape of the value as last written: objects are followed down to `OBJECT_DEPTH`, an
// array keeps the JSON of each element, anything else its JSON.
export type JsonMemo =
  | { kind: "leaf"; json: string }
  | { kind: "object"; keys: string[]; children: Map<string, JsonMemo> }
  | { kind: "array"; items: string[] };

export type JsonEdit = { op: "set"; path: string; json: string } | { op: "remove"; path: string };

// process → resume → tail: the deepest object whose arrays grow during a run.
const OBJECT_DEPTH = 2;

function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
  if (typeof (v as { toJSON?: unknown }).toJSON === "function") return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

// The keys JSON.stringify writes, in its order.
function writtenKeys(v: Record<string, unknown>): string[] {
  return Object.keys(v).filter((k) => {
    const x = v[k];
    return x !== undefined && typeof x !== "function" && typeof x !== "symbol";
  });
}

const itemJson = (v: unknown): string => JSON.stringify(v) ?? "null";

export function memoOf(value: unknown, depth = 0): JsonMemo {
  if (Array.isArray(value)) return { kind: "array", items: value.map(itemJson) };
  if (isPlainObject(value) && depth <= OBJECT_DEPTH) {
    const keys = writtenKeys(value);
    return { kind: "object", keys, children: new Map(keys.map((k) => [k, memoOf(value[k], depth + 1)])) };
  }
  return { kind: "leaf", json: itemJson(value) };
}

// A label SQLite's JSON path can name; one with a double quote cannot be quoted there.
const label = (key: string): string | null => (key.includes('"') ? null : `."${key}"`);

function jsonOfMemo(memo: JsonMemo): string {
  if (memo.kind === "leaf") return memo.json;
  if (memo.kind === "array") return `[${memo.items.join(",")}]`;
  return `{${memo.keys.map((k) => `${JSON.stringify(k)}:${jsonOfMemo(memo.children.get(k)!)}`).join(",")}}`;
}

// The old keys still present must keep their order and come first, as JSON.stringify of the
// new value would write them after edits in place and additions at the end.
function keepsOrder(oldKeys: string[], newKeys: string[]): boolean {
  const present = new Set(newKeys);
  const kept = oldKeys.filter((k) => present.has(k));
  const old = new Set(oldKeys);
  const added = newKeys.filter((k) => !old.has(k));
  const expected = [...kept, ...added];
  return expected.every((k, i) => k === newKeys[i]);
}

function diffInto(old: JsonMemo, next: JsonMemo, path: string, edits: JsonEdit[]): void {
  if (old.kind === "leaf" && next.kind === "leaf") {
    if (old.json !== next.json) edits.push({ op: "set", path, json: next.json });
    return;
  }
  if (old.kind === "array" && next.kind === "array" && next.items.length >= old.items.length) {
    // Explicit indexes, so that edits applied twice (a write that landed but was not
    // acknowledged) give the same text; the index one past the end appends.
    next.items.forEach((json, i) => {
      if (old.items[i] !== json) edits.push({ op: "set", path: `${path}[${i}]`, json });
    });
    return;
  }
  if (old.kind === "object" && next.kind === "object" && keepsOrder(old.keys, next.keys)) {
    const labels = next.keys.map(label);
    const removed = old.keys.filter((k) => !next.children.has(k));
    if (labels.every((l) => l !== null) && removed.every((k) => label(k) !== null)) {
      for (const k of removed) edits.push({ op: "remove", path: path + label(k) });
      next.keys.forEach((k, i) => {
        const before = old.children.get(k);
        if (before) diffInto(before, next.children.get(k)!, path + labels[i], edits);
        else edits.push({ op: "set", path: path + labels[i], json: jsonOfMemo(next.children.get(k)!) });
      });
      return;
    }
  }
  edits.push({ op: "set", path, json: jsonOfMemo(next) });
}

// The edits that turn the value written as `old` into `next`; a whole replacement is one
// edit at "$".
export function jsonEdits(old: JsonMemo, next: JsonMemo): JsonEdit[] {
  const edits: JsonEdit[] = [];
  diffInto(old, next, "$", edits);
  return edits;
}

export const memoJson = jsonOfMemo;

// SQLite's functions take at most 127 arguments.
const PAIRS_PER_CALL = 60;

// An SQL expression applying the edits to `column`, and its bound values in order.
export function editExpression(column: string, edits: JsonEdit[]): { sql: string; values: unknown[] } {
  let sql = column;
  const values: unknown[] = [];
  let i = 0;
  while (i < edits.length) {
    const e = edits[i]!;
    if (e.op === "remove") {
      sql = `json_remove(${sql}, ?)`;
      values.push(e.path);
      i++;
      continue;
    }
    const pairs: string[] = [];
    while (i < edits.length && edits[i]!.op === "set" && pairs.length < PAIRS_PER_CALL) {
      const s = edits[i] as Extract<JsonEdit, { op: "set" }>;
      pairs.push("?, json(?)");
      values.push(s.path, s.json);
      i++;
    }
    sql = `json_set(${sql}, ${pairs.join(", ")})`;
  }
  return { sql, values };
}
