// The turn's todo list as the loop keeps it: restored from a checkpoint or from the last
// successful `todo_write` of earlier turns, replaced by each successful call, counted in the
// round note, and the reminder a top-level turn gets when the list went stale.
import type { ModelMessage } from "../transport";

export interface TodoItem {
  id: string;
  content: string;
  status: string;
}

// Steps without a `todo_write` call (or a reminder) before the next reminder.
export const TODO_NUDGE_STEPS = 10;
const OPEN = new Set(["pending", "in_progress"]);
const UPDATED_HEAD = "Todo list updated";
const ITEM_LINE = /^- \[([a-z_]+)\] (.+?): (.*)$/;

export function readTodos(list: unknown): TodoItem[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((x): x is Record<string, unknown> => !!x && typeof x === "object" && typeof (x as { id?: unknown }).id === "string")
    .map((x) => ({ id: String(x.id), content: typeof x.content === "string" ? x.content : String(x.id), status: typeof x.status === "string" ? x.status : "pending" }));
}

// The list the last successful `todo_write` of earlier turns left, read from its result text.
export function todosFromHistory(transcripts: readonly unknown[][]): TodoItem[] {
  for (let t = transcripts.length - 1; t >= 0; t--) {
    const messages = transcripts[t] as ModelMessage[];
    const calls = new Set<string>();
    for (const m of messages) for (const c of m.tool_calls ?? []) if (c.function?.name === "todo_write") calls.add(c.id);
    for (let i = messages.length - 1; i >= 0; i--) {
      const m = messages[i]!;
      if (m.role !== "tool" || !m.tool_call_id || !calls.has(m.tool_call_id) || !m.content?.startsWith(UPDATED_HEAD)) continue;
      return m.content
        .split("\n")
        .map((line) => ITEM_LINE.exec(line))
        .filter((x): x is RegExpExecArray => x !== null)
        .map((x) => ({ status: x[1]!, id: x[2]!, content: x[3]! }));
    }
  }
  return [];
}

export function todoProgress(todos: readonly TodoItem[]): string {
  if (todos.length === 0) return "";
  return `todos ${todos.filter((x) => x.status === "completed").length}/${todos.length}`;
}

export function hasOpenTodos(todos: readonly TodoItem[]): boolean {
  return todos.some((x) => OPEN.has(x.status));
}

export function todoReminder(todos: readonly TodoItem[], steps: number): string {
  return [
    "<system_reminder>",
    `The todo list has not been updated in the last ${steps} steps.`,
    "Update it with todo_write (merge: true) in the same batch as your next tool call: mark finished items completed, set what you work on to in_progress, and cancel items that no longer apply.",
    "Do not mention this reminder to the user.",
    "Current list:",
    ...todos.map((x) => `[${x.status}] ${x.id}: ${x.content}`),
    "</system_reminder>",
  ].join("\n");
}
