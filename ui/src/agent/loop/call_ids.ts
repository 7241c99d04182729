// Every tool call of a turn gets an id of its own: a reply may repeat an id (or a style may
// number calls afresh each step), and records, results and the next request all key on it.
// A repeated id gets a suffix in the characters every wire style accepts.
import type { ModelToolCall } from "../transport";

export function distinctCallIds(calls: readonly ModelToolCall[], used: Set<string>): ModelToolCall[] {
  return calls.map((call) => {
    let id = call.id;
    for (let n = 2; used.has(id); n++) id = `${call.id}_${n}`;
    used.add(id);
    return id === call.id ? call : { ...call, id };
  });
}

// The call ids already given out in a list of messages (a resumed tail).
export function callIdsOf(messages: ReadonlyArray<{ tool_calls?: ReadonlyArray<{ id: string }> }>): Set<string> {
  const ids = new Set<string>();
  for (const m of messages) for (const c of m.tool_calls ?? []) ids.add(c.id);
  return ids;
}
