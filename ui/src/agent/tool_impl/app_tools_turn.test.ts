// The application's own tools in whole turns, headless: the chat store drives the engine, the
// loop streams from the fake model server, conversations land in a real database file of a
// `vekctl` child, and each tool's result is what the model was sent.
import { describe, expect, it } from "vitest";
import { askingApprovals, useToolTurns } from "../../test_support/tool_turns";
import type { TurnCall } from "../../test_support/turn_rig";
import { HAVE_VEKCTL } from "../../test_support/vekctl";
import { APP_TOOL_NAMES, appToolHandlers } from "./app_tools";
import { TodoLists } from "./todo";

let todos: TodoLists;

const turns = useToolTurns("c", () => {
  todos = new TodoLists();
  return { handlers: appToolHandlers({ approvals: askingApprovals(), todos }), toolNames: APP_TOOL_NAMES };
});

let seq = 0;
const turn = (calls: TurnCall[], conversationId?: string) => turns.turn(calls, conversationId);

describe.skipIf(!HAVE_VEKCTL)("todo_write in a turn", () => {
  it("writes a list, merges by id into it, and a list given without merge replaces it", async () => {
    const id = `todo-${++seq}`;
    const first = await turn([{ name: "todo_write", args: { todos: [{ id: "read", content: "Read the notes", status: "in_progress" }, { id: "sum" }] } }], id);
    expect(first.result(0)).toBe("Todo list updated (0/2 completed)\n\n- [in_progress] read: Read the notes\n- [pending] sum: sum\n\nNote: merge found no earlier list in this session, so these items start a new one.");
    expect(first.records[0]).toMatchObject({ status: "done", meta: { total: 2 } });

    const second = await turn([{ name: "todo_write", args: { todos: [{ id: "read", status: "completed" }, { id: "check", content: "Check the sums" }] } }], id);
    expect(second.result(0)).toBe("Todo list updated (1/3 completed)\n\n- [completed] read: Read the notes\n- [pending] sum: sum\n- [pending] check: Check the sums");
    expect(second.final.process?.roundNote ?? "").toContain("todos 1/3");

    const replaced = await turn([{ name: "todo_write", args: { merge: false, todos: [] } }], id);
    expect(replaced.result(0)).toBe("Todo list updated (0/0 completed)\n\n(the list is empty)");
  });

  it.each([
    ["not an array", { todos: "a, b" }, "todos must be an array"],
    ["an item that is not an object", { todos: ["a"] }, "every item in todos must be an object"],
    ["an item without an id", { todos: [{ content: "x" }] }, "every item needs an id"],
    ["two items sharing an id", { todos: [{ id: "a" }, { id: "a" }] }, "duplicate id: a"],
    ["an unknown status", { todos: [{ id: "a", status: "done" }] }, "the status of a must be one of pending, in_progress, completed, cancelled"],
  ])("refuses %s and leaves the list as it was", async (_label, args, message) => {
    const id = `todo-bad-${++seq}`;
    await turn([{ name: "todo_write", args: { todos: [{ id: "keep", content: "Kept" }] } }], id);
    const t = await turn([{ name: "todo_write", args }], id);
    expect(t.result(0)).toContain(message);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "invalid_todos" });
    expect(todos.get(id)).toEqual([{ id: "keep", content: "Kept", status: "pending" }]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("visualize in a turn", () => {
  it("draws a page, edits a step by id into a second version, refuses an edit that changes nothing, and a new title starts a new page", async () => {
    const id = `vis-${++seq}`;
    const first = await turn([{ name: "visualize", args: { title: "Release check", lede: "Two of three checks pass.", progress: [{ id: "build", title: "Build", state: "done" }, { title: "Tests", state: "doing" }], sections: [{ heading: "Notes", html: "<p>All <b>green</b> so far.</p>" }] } }], id);
    expect(first.records[0]).toMatchObject({ status: "done", meta: { version: 1, title: "Release check", mode: "full", page: 1 } });
    expect(first.result(0)).toMatch(/^Visual v1 "Release check" is showing in the user's preview pane \(\d+ KB; new page\)\. The user sees it rendered; do not repeat the HTML in your reply\./);
    expect(first.result(0)).toContain("Ids given to parts sent without one: step2, section1");
    const html = first.records[0]!.meta!.html as string;
    expect(html).toContain("<h1>Release check</h1>");
    expect(html).toContain("<p>All <b>green</b> so far.</p>");

    const second = await turn([
      { name: "visualize", args: { progress: [{ id: "step2", state: "done", result: "412 passed" }], status: "done" } },
      { name: "visualize", args: { progress: [{ id: "nope", remove: true }] } },
      { name: "visualize", args: { title: "Another page", lede: "Fresh start." } },
    ], id);
    expect(second.records[0]).toMatchObject({ status: "done", meta: { version: 2, mode: "edit", page: 1 } });
    expect(second.result(0)).toContain("status done, 1 step change(s)");
    expect(second.result(0)).toContain("progress: build [done], step2 [done]");
    expect(second.records[1]).toMatchObject({ status: "failed", error: "edit_failed" });
    expect(second.result(1)).toContain('remove of unknown step "nope"');
    expect(second.records[2]).toMatchObject({ status: "done", meta: { version: 1, title: "Another page", page: 2 } });
  });

  it("refuses a new page without a title and a page with nothing on it", async () => {
    const t = await turn([
      { name: "visualize", args: { lede: "No title." } },
      { name: "visualize", args: { title: "Empty" } },
    ]);
    expect(t.records.map((r) => r.error)).toEqual(["invalid_args", "edit_failed"]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("session_dispatch in a turn", () => {
  it.each([
    ["the current conversation", { action: "send", session_id: "current", prompt: "x" }, "invalid_args"],
    ["create without a prompt", { action: "create" }, "invalid_args"],
    ["send to two conversations", { action: "send", session_ids: ["a", "b"], prompt: "x" }, "invalid_args"],
    ["an unknown until", { action: "wait", until: "some" }, "invalid_args"],
    ["a valid wait where no channel exists", { action: "wait" }, "no_channel"],
  ])("refuses %s", async (_label, args, error) => {
    const t = await turn([{ name: "session_dispatch", args }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error });
  });
});
