// "/compact" through the chat store and the turn engine on a real database file: the summary
// request holds the history and the instructions, the answer is stored as the boundary, the
// next turn starts from the summary, and a reopened store still does.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { openTurnRig, TURN_MODEL, type TurnRig } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { compactInstructionsOf } from "./session";

let fake: FakeModel;
let runner: Vekctl;
let rig: TurnRig;

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL) return;
  fake = await startFakeModel();
});
afterAll(() => fake?.stop());
beforeEach(async () => {
  if (!HAVE_VEKCTL) return;
  await fake.reset();
  runner = startVekctl();
  rig = await openTurnRig({ fake, runner, handlers: {}, toolNames: [] });
});
afterEach(async () => {
  if (!HAVE_VEKCTL) return;
  await runner.stop();
  removeHome(runner.home);
});

it.each([
  ["/compact", ""],
  ["/compact  keep the test output ", "keep the test output"],
  ["hello", ""],
])("compactInstructionsOf(%j)", (q, want) => {
  expect(compactInstructionsOf(q)).toBe(want);
});

// Long enough to be worth a summary, and without repeats (the loop stops a repeating reply).
const LONG = "The build log says: error in module alpha. " + Array.from({ length: 3000 }, (_, i) => `${(i * 7919) % 10007}`).join(" ");

async function turn(id: string, question: string, answer: string): Promise<void> {
  await fake.script({ text: answer });
  await rig.store.send(id, { question }, { ...TURN_MODEL });
  await rig.store.whenIdle(id);
}

describe.skipIf(!HAVE_VEKCTL)("compacting a whole conversation", () => {
  it("summarises the history, stores the boundary, and the next turn starts from it", async () => {
    const id = "conv-compact";
    await turn(id, "Why does the build fail?", LONG);
    await turn(id, "And how do I fix it?", "Pin alpha to 1.2.");
    const before = (await fake.requests()).length;
    await fake.script({ text: "<analysis>a</analysis><summary>The build fails in alpha; pinning alpha to 1.2 fixes it.</summary>" });
    await rig.store.send(id, { question: "/compact keep the versions" }, { ...TURN_MODEL, compaction: true });
    await rig.store.whenIdle(id);

    const summaryReq = (await fake.requests())[before]!;
    const sent = JSON.stringify(summaryReq.body);
    expect(sent).toContain("CRITICAL: Respond with TEXT ONLY");
    expect(sent).toContain("keep the versions");
    expect(sent).toContain("error in module alpha");
    expect(sent).toContain("Pin alpha to 1.2.");
    expect(summaryReq.body.tools).toBeUndefined();

    const messages = rig.store.messages(id);
    const [command, boundary] = messages.slice(-2);
    expect(command!.process?.compactCommand).toBe(true);
    expect(boundary!.process?.compactBoundary).toEqual({ summary: "The build fails in alpha; pinning alpha to 1.2 fixes it.", covered: 4 });
    expect(boundary!.process?.compactTrigger).toBe("manual");
    expect(String(boundary!.process?.roundNote)).toContain("Conversation history compacted (4 messages → 56-char summary)");

    await turn(id, "What was the version again?", "1.2.");
    const next = JSON.stringify((await fake.requests()).at(-1)!.body);
    expect(next).toContain("<conversation_summary>\\nThe build fails in alpha; pinning alpha to 1.2 fixes it.\\n</conversation_summary>");
    expect(next).not.toContain("error in module alpha");
    expect(next).toContain("What was the version again?");

    // A store opened afresh on the same database reads the boundary back and starts from it.
    await rig.service.writesSettled(id);
    const again = (await openTurnRig({ fake, runner, handlers: {}, toolNames: [] })).store;
    await again.load(id);
    const stored = again.messages(id).find((m) => m.process?.compactBoundary);
    expect(stored?.process?.compactBoundary).toMatchObject({ covered: 4 });
    await fake.script({ text: "Still 1.2." });
    await again.send(id, { question: "Sure?" }, { ...TURN_MODEL });
    await again.whenIdle(id);
    const reopened = JSON.stringify((await fake.requests()).at(-1)!.body);
    expect(reopened).toContain("<conversation_summary>");
    expect(reopened).not.toContain("error in module alpha");
  });

  it("a short conversation is not compacted, and an automatic attempt leaves no trace", async () => {
    const id = "conv-short";
    await turn(id, "Hi", "Hello.");
    const before = (await fake.requests()).length;
    await rig.store.send(id, { question: "/compact" }, { ...TURN_MODEL, compaction: true, automatic: true });
    await rig.store.whenIdle(id);
    expect((await fake.requests()).length).toBe(before);
    expect(rig.store.messages(id).map((m) => m.content)).toEqual(["Hi", "Hello."]);
  });
});
