// The conversation tools in whole turns: the conversations they find, change and read are ones
// earlier turns of the same rig stored in the real database file of a `vekctl` child.
import { beforeAll, describe, expect, it } from "vitest";
import { askingApprovals, useToolTurns } from "../../test_support/tool_turns";
import type { TurnCall } from "../../test_support/turn_rig";
import { HAVE_VEKCTL } from "../../test_support/vekctl";
import { APP_TOOL_NAMES, appToolHandlers } from "./app_tools";

const turns = useToolTurns("s", () => ({
  handlers: appToolHandlers({
    approvals: askingApprovals(),
    sessions: {
      conversations: () => turns.rig.service,
      workspaces: async () => ({ workspaces: [{ id: "w1", name: "Work", roots: [{ path: "/srv/work" }] }], currentId: "w1" }),
      isRunning: () => false,
    },
  }),
  toolNames: APP_TOOL_NAMES,
}));

// Stored conversations to organise: two short ones and one of ten messages.
beforeAll(async () => {
  if (!HAVE_VEKCTL) return;
  const { fake, rig } = turns;
  for (const [id, question] of [["c-alpha", "alpha release notes"], ["c-beta", "beta migration plan"]]) {
    await fake.script({ text: `About ${question}.` });
    await rig.store.send(id!, { question: question! }, { model: "fake-openai", groupCode: "g" });
    await rig.store.whenIdle(id!);
  }
  for (let i = 1; i <= 5; i++) {
    await fake.script({ text: `Answer ${i}.` });
    await rig.store.send("c-long", { question: `Question ${i} about the long history` }, { model: "fake-openai", groupCode: "g" });
    await rig.store.whenIdle("c-long");
  }
  for (const id of ["c-alpha", "c-beta", "c-long"]) await rig.service.writesSettled(id);
});

const turn = (calls: TurnCall[]) => turns.turn(calls);

describe.skipIf(!HAVE_VEKCTL)("session_manage in a turn", () => {
  it("finds a conversation by a word with its excerpt, and ranks partial matches of two words", async () => {
    const t = await turn([
      { name: "session_manage", args: { action: "search", query: "release" } },
      { name: "session_manage", args: { action: "search", query: "alpha migration" } },
    ]);
    expect(t.result(0)).toMatch(/^alpha release notes · id=c-alpha · Work · updated \d{4}-\d\d-\d\d \d\d:\d\d\n {2}match \(user\): /);
    expect(t.result(1)).toMatch(/^No session contains all of: alpha, migration\. Closest partial matches, most words matched first:/);
    expect(t.result(1)).toContain("matched 1/2 words; missing: migration");
    expect(t.result(1)).toContain("matched 1/2 words; missing: alpha");
  });

  it("refuses rename in a batch without renaming, and pins a batch, skipping an unknown id", async () => {
    const t = await turn([
      { name: "session_manage", args: { action: "rename", session_ids: ["c-alpha", "c-beta"], title: "Same" } },
      { name: "session_manage", args: { action: "pin", session_ids: ["c-alpha", "c-beta", "c-made-up"] } },
    ]);
    expect(t.result(0)).toBe("rename does not support batches: giving N sessions the same title makes no sense, do them one at a time");
    expect(t.records[0]).toMatchObject({ status: "failed", error: "invalid_args" });
    expect((await turns.rig.service.loadRow("c-alpha"))!.title).toBe("alpha release notes");
    expect(t.result(1)).toMatch(/^Pinned 2 sessions: "alpha release notes", "beta migration plan"\nSkipped 1: "c-made-up" \(does not exist; ids must come from search\/list results\)$/);
    expect((await turns.rig.service.loadRow("c-beta"))!.pinnedAt).toBeGreaterThan(0);
  });

  it("creates a tag once, reuses it when asked again, and tags a conversation with it", async () => {
    const created = await turn([{ name: "session_manage", args: { action: "tag_create", name: "release" } }]);
    const tagId = created.records[0]!.meta?.tagId as string;
    expect(created.result(0)).toBe(`Created the tag "release" (id=${tagId}). Attach it with action="tag_add".`);
    const t = await turn([
      { name: "session_manage", args: { action: "tag_create", name: "Release" } },
      { name: "session_manage", args: { action: "tag_add", session_id: "c-alpha", tag_ids: [tagId] } },
      { name: "session_manage", args: { action: "list", tag_ids: [tagId] } },
    ]);
    expect(t.result(0)).toContain("already exists");
    expect(t.result(1)).toBe('Tagged 1 session with "release": "alpha release notes"');
    expect(t.result(2)).toMatch(/^alpha release notes · id=c-alpha · Work · updated .* · pinned · tags: release$/);
  });
});

describe.skipIf(!HAVE_VEKCTL)("session_read in a turn", () => {
  it("a ten-message conversation at depth digest shows the first two and last two with the omission between", async () => {
    const t = await turn([{ name: "session_read", args: { session_id: "c-long" } }]);
    const lines = t.result(0).split("\n");
    expect(lines[0]).toMatch(/^"Question 1 about the long history" · 10 messages · updated .* · untagged$/);
    expect(lines[1]).toBe("id=c-long");
    const numbered = lines.filter((l) => l.startsWith("#")).map((l) => l.split(":")[0]);
    expect(numbered).toHaveLength(4);
    expect(t.result(0)).toContain("… 6 messages omitted in the middle; read them with depth content and from_sequence.");
    expect(t.result(0)).toContain("user: Question 1 about the long history");
    expect(t.result(0)).toContain("assistant: Answer 5.");
  });

  it.each([
    ["depth full without from_sequence", { session_id: "c-long", depth: "full" }, "invalid_args"],
    ["several sessions beyond digest", { session_ids: ["c-long", "c-alpha"], depth: "content" }, "invalid_args"],
    ["only unknown ids", { session_ids: ["nope-1", "nope-2"] }, "not_found"],
  ])("refuses %s", async (_label, args, error) => {
    const t = await turn([{ name: "session_read", args }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error });
  });
});
