// Checkpoints of a 500-step run with a 1 MB draft, written the way the turn loop writes them
// (the loop's snapshot of the draft, then what changed of the message since the last checkpoint
// with the run and tool events in one transaction), against the same number of
// raw `sql_batch` writes of the draft alone, over one real database file, in alternating
// blocks so that the machine's load weighs on both alike. Prints a table; fails when a goal
// is missed.
// Run: npx vitest run --config bench/vitest.config.ts
import { afterAll, beforeAll, expect, it } from "vitest";
import { createNativeAdapter } from "../src/platform/adapter";
import type { DatabaseHandle } from "../src/platform/types";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../src/test_support/vekctl";
import type { TurnDraft } from "../src/agent/loop/types";
import { ConversationService } from "../src/agent/repo/service";
import { checkpointWriter } from "../src/agent/routing/engine";
import { snapshotDraft } from "../src/agent/loop/run";
import { SqliteConversationRepository } from "../src/agent/repo/sqlite_repository";

const DRAFT = "x".repeat(1_000_000);
const STEPS = 500;
const BLOCK = 50;
const GOAL_RATIO = 1.5;
// What a checkpoint may cost over the raw write of the same draft.
const GOAL_OVERHEAD_MS = 20;

let runner: Vekctl;
let service: ConversationService;
let db: DatabaseHandle;
let write: (draft: TurnDraft) => Promise<void>;
const draft: TurnDraft = {
  content: "",
  status: "streaming",
  process: {
    mode: "agent", agentStatus: "running", agentChannel: "local", agentStep: 0, agentMaxSteps: 500, agentTools: [], pendingTools: [],
    searchStatus: "searching", query: "go", sources: [], queries: [], roundNote: "", turnEvents: [], modelRuns: [], artifacts: [],
  },
};

beforeAll(async () => {
  runner = startVekctl();
  const adapter = createNativeAdapter(runner.invoke);
  const repo = new SqliteConversationRepository((url) => adapter.sql.load(url));
  service = new ConversationService({ repository: repo });
  await service.startRun({
    sessionId: "bench",
    title: "bench",
    model: "m",
    userMessage: { key: "u", role: "user", content: "go", status: "done", timestamp: 1 },
    assistantMessage: { key: "a", role: "assistant", content: "", status: "streaming", timestamp: 1 },
    sequenceStart: 0,
    runId: "run",
  });
  db = repo.database()!;
  write = checkpointWriter(service, { conversationId: "bench", runId: "run", key: "a", timestamp: 1, model: "m", sequence: 1, startedAt: 1 }).now;
});
afterAll(async () => {
  await runner.stop();
  removeHome(runner.home);
});

// One step of the loop: a tool call recorded, its result in the tail, the checkpoint state.
function checkpoint(step: number): Promise<void> {
  draft.content = DRAFT + step;
  draft.process.agentStep = step;
  draft.process.agentTools.push({ id: "t" + step, name: "read_file", status: "done", step, args: { path: `f${step}` } });
  const tail = draft.process.resume?.tail ?? [];
  tail.push(
    { role: "assistant", content: "", tool_calls: [{ id: "t" + step, type: "function", function: { name: "read_file", arguments: `{"path":"f${step}"}` } }] },
    { role: "tool", tool_call_id: "t" + step, content: `contents of f${step}` },
  );
  draft.process.resume = { v: 1, tail, step, modelCalls: step, shellRepairBudget: 2, budgetUsed: 0, sources: [], queries: [], artifacts: [], todos: [] };
  return write(snapshotDraft(draft));
}

async function timed(n: number, work: (i: number) => Promise<unknown>): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await work(i);
    out.push(performance.now() - t);
  }
  return out;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

it.skipIf(!HAVE_VEKCTL)("checkpoint against raw sql_batch", async () => {
  const ck: number[] = [];
  const raw: number[] = [];
  let step = 0;
  for (let done = 0; done < STEPS; done += BLOCK) {
    ck.push(...(await timed(BLOCK, () => checkpoint(++step))));
    raw.push(
      ...(await timed(BLOCK, (i) =>
        db.batch([{ query: "UPDATE local_messages SET content_json = ? WHERE id = 'a'", values: [JSON.stringify(DRAFT + i)] }]),
      )),
    );
  }
  const rows = [
    ["checkpoints/s", (1000 / mean(ck)).toFixed(1), (1000 / mean(raw)).toFixed(1)],
    ["mean ms", mean(ck).toFixed(2), mean(raw).toFixed(2)],
    ["median ms", median(ck).toFixed(2), median(raw).toFixed(2)],
  ];
  const ratio = median(ck) / median(raw);
  const overhead = median(ck) - median(raw);
  console.log(
    ["", "checkpoint", "raw sql_batch"].join("\t") +
      "\n" +
      rows.map((r) => r.join("\t")).join("\n") +
      `\nratio (median) ${ratio.toFixed(2)}×, overhead (median) ${overhead.toFixed(1)} ms`,
  );
  expect(ratio).toBeLessThanOrEqual(GOAL_RATIO);
  expect(overhead).toBeLessThanOrEqual(GOAL_OVERHEAD_MS);
});
