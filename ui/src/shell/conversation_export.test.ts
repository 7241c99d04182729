// Export names and contents: the name rule (characters replaced, letters of any script kept, cut
// to 40), and the Markdown and JSON forms of a conversation.
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../agent/chat/types";
import { conversationJson, conversationMarkdown, exportFileName, exportPath } from "./conversation_export";

const message = (role: "user" | "assistant", content: string, timestamp: number): ChatMessage => ({ key: `${role}-${timestamp}`, role, content, status: "done" as ChatMessage["status"], timestamp });

describe("export names", () => {
  it.each([
    ["Plan the Q3 launch: budget & slides", "md", "Plan-the-Q3-launch--budget---slides.md"],
    ["整理 照片_2024-v2", "json", "整理-照片_2024-v2.json"],
    ["../../etc/passwd", "md", "------etc-passwd.md"],
    ["", "md", "conversation.md"],
    ["a".repeat(50), "md", `${"a".repeat(40)}.md`],
    ["é".repeat(45), "json", `${"é".repeat(40)}.json`],
  ] as const)("%j as %s is %s", (title, format, name) => {
    expect(exportFileName(title, format)).toBe(name);
  });

  it("puts the file under the workspace's exports folder", () => {
    expect(exportPath("/home/me/project/", "Notes", "md")).toBe("/home/me/project/exports/Notes.md");
  });
});

describe("export contents", () => {
  const conversation = { id: "c1", title: "Chart", messages: [message("user", "draw a chart", 1), message("assistant", "", 2), message("assistant", "Done: **teal**.", 3)] };

  it("writes Markdown with a heading per message and skips empty ones", () => {
    expect(conversationMarkdown(conversation, { user: "You", assistant: "Assistant" })).toBe(
      "# Chart\n\n## You\n\ndraw a chart\n\n## Assistant\n\nDone: **teal**.\n",
    );
  });

  it("writes JSON with every message in order", () => {
    const doc = JSON.parse(conversationJson(conversation, 99));
    expect(doc).toMatchObject({ id: "c1", title: "Chart", exportedAt: 99 });
    expect(doc.messages.map((m: { content: string }) => m.content)).toEqual(["draw a chart", "", "Done: **teal**."]);
  });
});
