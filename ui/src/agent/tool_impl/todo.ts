// `todo_write`: the session's todo list, kept in memory per conversation. A merge updates items
// by id; without it the list is replaced. When the application restarted, the list the loop
// restored from the conversation's last successful call (handed over in the call's context)
// is the one merged into.
import type { ToolHandler, ToolResult } from "../pipeline";
import { failure } from "../pipeline";
import { readTodos, type TodoItem } from "../loop/todos";

export const TODO_STATUSES = ["pending", "in_progress", "completed", "cancelled"] as const;

type Check = { ok: true; items: Array<{ id: string; content?: string; status?: string }> } | { ok: false; message: string };

function checkTodos(raw: unknown): Check {
  if (!Array.isArray(raw)) return { ok: false, message: "todos must be an array" };
  const seen = new Set<string>();
  const items: Array<{ id: string; content?: string; status?: string }> = [];
  for (const entry of raw) {
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) return { ok: false, message: "every item in todos must be an object" };
    const item = entry as Record<string, unknown>;
    const id = typeof item.id === "string" ? item.id.trim() : typeof item.id === "number" ? String(item.id) : "";
    if (!id) return { ok: false, message: "every item needs an id" };
    if (seen.has(id)) return { ok: false, message: `duplicate id: ${id}` };
    seen.add(id);
    const status = item.status;
    if (status !== undefined && status !== null && !(TODO_STATUSES as readonly unknown[]).includes(status)) {
      return { ok: false, message: `the status of ${id} must be one of ${TODO_STATUSES.join(", ")}` };
    }
    const next: { id: string; content?: string; status?: string } = { id };
    if (typeof item.content === "string" && item.content.trim() !== "") next.content = item.content;
    if (typeof status === "string") next.status = status;
    items.push(next);
  }
  return { ok: true, items };
}

function merged(previous: readonly TodoItem[], updates: Check & { ok: true }): TodoItem[] {
  const out = previous.map((x) => ({ ...x }));
  for (const u of updates.items) {
    const at = out.findIndex((x) => x.id === u.id);
    if (at >= 0) {
      out[at] = { id: u.id, content: u.content ?? out[at]!.content, status: u.status ?? out[at]!.status };
    } else {
      out.push({ id: u.id, content: u.content ?? u.id, status: u.status ?? "pending" });
    }
  }
  return out;
}

function summary(list: readonly TodoItem[], note: string | null): string {
  const done = list.filter((x) => x.status === "completed").length;
  const lines = list.length === 0 ? ["(the list is empty)"] : list.map((x) => `- [${x.status}] ${x.id}: ${x.content}`);
  const text = `Todo list updated (${done}/${list.length} completed)\n\n${lines.join("\n")}`;
  return note ? `${text}\n\n${note}` : text;
}

const NO_EARLIER_LIST = "Note: merge found no earlier list in this session, so these items start a new one.";

// One list per conversation for the life of the page.
export class TodoLists {
  private lists = new Map<string, TodoItem[]>();

  get(sessionId: string): TodoItem[] | undefined {
    return this.lists.get(sessionId);
  }

  set(sessionId: string, list: TodoItem[]): void {
    this.lists.set(sessionId, list);
  }
}

export const appTodoLists = new TodoLists();

export function todoWriteTool(lists: TodoLists = appTodoLists): ToolHandler {
  return async (args, ctx): Promise<ToolResult> => {
    const check = checkTodos(args.todos);
    if (!check.ok) return failure(check.message, "invalid_todos");
    const merge = args.merge !== false && args.merge !== "false";
    let note: string | null = null;
    let list: TodoItem[];
    if (merge) {
      const restored = readTodos(ctx.extra?.todos);
      const previous = lists.get(ctx.sessionId) ?? (restored.length > 0 ? restored : undefined);
      if (!previous) note = NO_EARLIER_LIST;
      list = merged(previous ?? [], check);
    } else {
      list = merged([], check);
    }
    lists.set(ctx.sessionId, list);
    return { ok: true, content: summary(list, note), meta: { todos: list, total: list.length } };
  };
}
