// The visual panel's versions: finished visualize calls with HTML, numbered over the
// conversation, grouped into pages by consecutive titles.
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../agent/chat/types";
import { pageOf, visualVersions } from "./visual_versions";

function answer(key: string, calls: Array<Record<string, unknown>>): ChatMessage {
  return { key, role: "assistant", content: "", status: "done", timestamp: 0, process: { agentTools: calls } } as unknown as ChatMessage;
}

const call = (id: string, title: string, html: string | undefined, status = "done", name = "visualize") => ({
  id, name, status, args: { title }, meta: html === undefined ? {} : { title, html },
});

describe("visual versions", () => {
  it("numbers finished pages with HTML and groups consecutive titles into pages", () => {
    const messages = [
      { key: "u", role: "user", content: "draw", status: "done", timestamp: 0 } as unknown as ChatMessage,
      answer("a1", [call("t1", "Report", "<p>1</p>"), call("t2", "Report", "<p>2</p>"), call("x", "Report", "<p>r</p>", "running")]),
      answer("a2", [call("t3", "Plan", "<p>3</p>"), call("t4", "Report", "<p>4</p>"), call("t5", "Plan", undefined), call("s", "x", "<p>s</p>", "done", "run_shell")]),
    ];
    const versions = visualVersions(messages);
    expect(versions.map((v) => [v.n, v.callId, v.title, v.page])).toEqual([
      [1, "t1", "Report", 0],
      [2, "t2", "Report", 0],
      [3, "t3", "Plan", 1],
      [4, "t4", "Report", 2],
    ]);
    expect(pageOf(versions, versions[1]!).map((v) => v.callId)).toEqual(["t1", "t2"]);
    expect(visualVersions([])).toEqual([]);
  });
});
