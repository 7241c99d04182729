// A tool runs only when the turn offered it: the application may hold handlers for tools a
// switched-off group or an agent keeps from the model, and a model naming one gets the unknown
// tool answer while the handler never runs.
import { describe, expect, it } from "vitest";
import { useToolTurns } from "../../test_support/tool_turns";
import { HAVE_VEKCTL } from "../../test_support/vekctl";
import type { ToolHandler } from "../pipeline";

const ran: string[] = [];
const handler =
  (name: string): ToolHandler =>
  async () => {
    ran.push(name);
    return { ok: true, content: `${name} ran` };
  };

const turns = useToolTurns("o", () => ({
  handlers: { todo_write: handler("todo_write"), visualize: handler("visualize"), scheduler: handler("scheduler") },
  toolNames: ["todo_write"],
}));

describe.skipIf(!HAVE_VEKCTL)("tools the turn did not offer", () => {
  it.each(["visualize", "scheduler"])("%s is an unknown tool and its handler never runs", async (name) => {
    ran.length = 0;
    const t = await turns.turn([
      { name: "todo_write", args: { todos: [] } },
      { name, args: {} },
    ]);
    expect(t.result(0)).toBe("todo_write ran");
    expect(t.result(1)).toMatch(new RegExp(`^This runtime has no tool named ${name}\\.`));
    expect(ran).toEqual(["todo_write"]);
  });
});
