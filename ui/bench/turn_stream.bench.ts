// A streamed answer through the whole turn path: the chat store sends, the turn engine routes
// to the local loop, the loop calls the transport, the deltas go into the draft and back to the
// chat store, checkpoints land in a real database of a `vekctl` child. The model's bytes (the
// chat-completions form the fake model server writes) are rendered once and replayed by a
// loopback server as fast as the socket takes them, so the client side is what is measured, side by side with a bare parse
// (fetch + UTF-8 decode + eventsource-parser + JSON.parse of every event) of the same bytes.
//   answer      20,000 text deltas of 20 bytes in a new conversation      goal ≤ 2× the bare parse
//   1,000 tools the same deltas continuing a run whose draft holds 1,000 tool records
//                                                                          goal ≥ 2,000 deltas/s
//   arguments   a write_file call whose content streams in 20-byte pieces, 100 KB and 400 KB
//                                                                          goal: time per byte flat (≤ 2×)
// Run: npx vitest run --config bench/vitest.config.ts bench/turn_stream.bench.ts
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer, type Server } from "node:http";
import { createParser } from "eventsource-parser";
import { afterAll, beforeAll, expect, it } from "vitest";
import { initI18n } from "../src/i18n";
import { createNativeAdapter } from "../src/platform/adapter";
import { setCallOverride } from "../src/platform/native_call";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../src/test_support/vekctl";
import { Approvals } from "../src/agent/approvals";
import { ChatStore } from "../src/agent/chat/chat_store";
import { workspaceHandlers } from "../src/agent/loop/handlers";
import type { ToolCallRecord, TurnDraft } from "../src/agent/loop/types";
import { ConversationService } from "../src/agent/repo/service";
import type { LiveMessage } from "../src/agent/repo/checkpoint";
import { SqliteConversationRepository } from "../src/agent/repo/sqlite_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue } from "../src/agent/routing";
import { TransportMemory } from "../src/agent/transport";

const DELTAS = 100_000;
const DELTA_BYTES = 20;
const RECORDS = 1000;
const ARG_PIECE = 20;
const ROUNDS = 3;
const WRITE_BYTES = 64 * 1024;
const GOAL_RATIO = 2;
const GOAL_DELTAS_PER_S = 2000;

let replay: Server;
let base = "";
// What the replay server answers, one body per model request in order.
let queue: Uint8Array[] = [];
let runner: Vekctl;
let service: ConversationService;
let store: ChatStore;
let work: string;
let answer: Uint8Array;

const chunk = (delta: unknown, finish: string | null = null) =>
  `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

// A chat-completions stream of `count` text deltas of DELTA_BYTES each: words from a seeded
// generator, so that the text never repeats itself (the loop stops a reply that does).
function textStream(count: number): Uint8Array {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const letters = "abcdefghijklmnopqrstuvwxyz";
  const parts: string[] = [];
  for (let i = 0; i < count; i++) {
    let piece = "";
    while (piece.length < DELTA_BYTES - 1) piece += next() < 0.18 ? " " : letters[Math.floor(next() * 26)];
    parts.push(chunk({ content: piece + (i % 40 === 39 ? "\n" : " ") }));
  }
  parts.push(chunk({}, "stop"), "data: [DONE]\n\n");
  return new TextEncoder().encode(parts.join(""));
}

// A chat-completions stream of one write_file call whose arguments come in small pieces.
function argumentStream(contentBytes: number): Uint8Array {
  const args = JSON.stringify({ path: "big.txt", content: "y".repeat(contentBytes), overwrite: true });
  const parts = [chunk({ tool_calls: [{ index: 0, id: "w1", type: "function", function: { name: "write_file", arguments: "" } }] })];
  for (let i = 0; i < args.length; i += ARG_PIECE) parts.push(chunk({ tool_calls: [{ index: 0, function: { arguments: args.slice(i, i + ARG_PIECE) } }] }));
  parts.push(chunk({}, "tool_calls"), "data: [DONE]\n\n");
  return new TextEncoder().encode(parts.join(""));
}

const SHORT_ANSWER = new TextEncoder().encode(
  `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: "Written." }, finish_reason: "stop" }] })}\n\ndata: [DONE]\n\n`,
);

beforeAll(async () => {
  if (!HAVE_VEKCTL) return;
  await initI18n();
  answer = textStream(DELTAS);
  replay = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      const body = queue.shift() ?? SHORT_ANSWER;
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      let offset = 0;
      const pump = () => {
        while (offset < body.length) {
          const piece = body.subarray(offset, offset + WRITE_BYTES);
          offset += piece.length;
          if (!res.write(piece)) return void res.once("drain", pump);
        }
        res.end();
      };
      pump();
    });
  });
  await new Promise<void>((r) => replay.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(replay.address() as { port: number }).port}/v1`;

  work = mkdtempSync(join(tmpdir(), "vek-turn-bench-"));
  runner = startVekctl();
  setCallOverride((command, args = {}) => runner.invoke(command, args));
  const adapter = createNativeAdapter(runner.invoke);
  service = new ConversationService({ repository: new SqliteConversationRepository((url) => adapter.sql.load(url)) });
  await service.init();
  const approvals = new Approvals({
    modes: { approvalMode: () => "full", setApprovalMode: () => {} },
    sessionWorkspace: () => "w1",
    always: { read: () => [], write: () => {} },
  });
  const workspace = { id: "w1", name: "Bench", root: work, roots: [work] };
  const engine = new ConversationTurnEngine({
    conversations: service,
    steering: new SteeringQueue(),
    local: async () => ({
      transport: { key: { modelApiBase: () => base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory() },
      modelKey: async () => "bench",
      handlers: workspaceHandlers(workspace, approvals),
      toolNames: ["write_file", "read_file", "list_dir"],
      workspace,
      sleep: async () => {},
    }),
    params: () => ({ request_format: "openai" }),
  });
  store = new ChatStore(chatConversations(service), engine, { bindWorkspace: async () => "w1" });
}, 120_000);

afterAll(async () => {
  setCallOverride(null);
  replay?.close();
  if (runner) {
    await runner.stop();
    removeHome(runner.home);
    removeHome(work);
  }
});

let seq = 0;
async function sendTurn(bodies: Uint8Array[]): Promise<{ ms: number; id: string }> {
  queue = [...bodies];
  const id = `bench-${++seq}`;
  const started = performance.now();
  await store.send(id, { question: "go" }, { model: "fake-chat", groupCode: "g" });
  await store.whenIdle(id);
  const ms = performance.now() - started;
  const final = store.messages(id).find((m) => m.role === "assistant");
  expect(final?.status).toBe("done");
  return { ms, id };
}

async function bareRun(body: Uint8Array): Promise<number> {
  queue = [body];
  const started = performance.now();
  const response = await fetch(base + "/chat/completions", { method: "POST", body: "{}" });
  const parser = createParser({ onEvent: (m) => void (m.data !== "[DONE]" && JSON.parse(m.data)) });
  const decoder = new TextDecoder();
  const reader = response.body!.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parser.feed(decoder.decode(value, { stream: true }));
  }
  return performance.now() - started;
}

function record(i: number): ToolCallRecord {
  return {
    step: 1 + Math.floor(i / 4),
    id: `call-${i}`,
    name: "read_file",
    args: { path: `src/module-${i}.ts`, offset: 1, limit: 200 },
    status: "done",
    queued: false,
    startedAt: 1,
    ms: 12,
    resultText: `export const value${i} = ${i};\n`.repeat(8),
    meta: { totalLines: 8, path: `src/module-${i}.ts` },
  };
}

// A stopped run whose draft holds `RECORDS` tool records, ready to continue.
async function runWithRecords(): Promise<string> {
  const { id } = await sendTurn([SHORT_ANSWER]);
  const bundle = await service.load(id);
  const stored = bundle!.messages.find((m) => m.role === "assistant")!;
  const process: TurnDraft["process"] = {
    mode: "agent", agentStatus: "failed", agentChannel: "local", agentStep: RECORDS / 4, agentMaxSteps: 500 + RECORDS / 4,
    agentTools: Array.from({ length: RECORDS }, (_, i) => record(i)), pendingTools: [], searchStatus: "skipped", query: "go",
    sources: [], queries: [], roundNote: "", turnEvents: [], modelRuns: [], artifacts: [],
    resume: { v: 1, tail: [], step: RECORDS / 4, modelCalls: RECORDS / 4, shellRepairBudget: 2, budgetUsed: 0, sources: [], queries: [], artifacts: [], todos: [] },
  };
  const run = bundle!.runs[0];
  await service.finishRun({
    sessionId: id,
    runId: run.id,
    assistantMessage: { key: stored.id, role: "assistant", content: "Read many files.", status: "done", timestamp: stored.createdAt, process } as unknown as LiveMessage,
    sequence: stored.sequence,
    runStatus: "stopped",
    route: "local",
    startedAt: run.startedAt,
    completedAt: run.startedAt + 1,
  });
  await store.load(id);
  return id;
}

async function continueTurn(id: string): Promise<number> {
  queue = [answer];
  const started = performance.now();
  expect(await store.continueRun(id)).toBe(true);
  const ms = performance.now() - started;
  const final = (await service.load(id))!.messages.find((m) => m.role === "assistant")!;
  expect((final.process as TurnDraft["process"]).agentTools).toHaveLength(RECORDS);
  expect(String(final.content).length).toBeGreaterThan(DELTAS * DELTA_BYTES);
  return ms;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

it.skipIf(!HAVE_VEKCTL)("streams through the whole turn path near the bare parse, with 1,000 tool records, and streams arguments in linear time", async () => {
  await sendTurn([answer]);
  await bareRun(answer);
  const whole: number[] = [];
  const bare: number[] = [];
  // What a turn costs besides its deltas: the run's rows, its first and last checkpoints.
  const fixed: number[] = [];
  const withRecords: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(await bareRun(answer));
    fixed.push((await sendTurn([SHORT_ANSWER])).ms);
    whole.push((await sendTurn([answer])).ms);
    withRecords.push(await continueTurn(await runWithRecords()));
  }
  const small = argumentStream(100_000);
  const large = argumentStream(400_000);
  const argsSmall: number[] = [];
  const argsLarge: number[] = [];
  const bareLarge: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    argsSmall.push((await sendTurn([small, SHORT_ANSWER])).ms);
    argsLarge.push((await sendTurn([large, SHORT_ANSWER])).ms);
    bareLarge.push(await bareRun(large));
  }
  const b = median(bare);
  const w = median(whole);
  const r = median(withRecords);
  const ratio = w / b;
  const recordRate = (DELTAS / r) * 1000;
  const f = median(fixed);
  const streamRatio = (w - f) / b;
  const perByteSmall = median(argsSmall) / small.length;
  const perByteLarge = median(argsLarge) / large.length;
  const rows = [
    ["", "bare parse", "turn path", "ratio", "goal"],
    [`answer, ${DELTAS} deltas (ms)`, b.toFixed(0), w.toFixed(0), `${ratio.toFixed(2)}×`, `≤ ${GOAL_RATIO}×: ${ratio <= GOAL_RATIO ? "met" : "missed"}`],
    ["one short answer (ms)", "", f.toFixed(0), "", ""],
    ["answer less the short one (ms)", b.toFixed(0), (w - f).toFixed(0), `${streamRatio.toFixed(2)}×`, ""],
    [`with ${RECORDS} tool records (ms)`, b.toFixed(0), r.toFixed(0), `${recordRate.toFixed(0)} deltas/s`, `≥ ${GOAL_DELTAS_PER_S}/s: ${recordRate >= GOAL_DELTAS_PER_S ? "met" : "missed"}`],
    ["write_file args 100 KB (ms)", "", median(argsSmall).toFixed(0), "", ""],
    ["write_file args 400 KB (ms)", median(bareLarge).toFixed(0), median(argsLarge).toFixed(0), `${(perByteLarge / perByteSmall).toFixed(2)}× per byte`, "flat: ≤ 2×"],
  ];
  console.log(`\n${(answer.length / 1e6).toFixed(2)} MB of events; median of ${ROUNDS} alternating rounds`);
  for (const row of rows) console.log(row.map((c, i) => (i === 0 ? c.padEnd(32) : c.padStart(16))).join(" "));
  console.log(JSON.stringify({ bareMs: bare, fixedMs: fixed, turnMs: whole, recordsMs: withRecords, argsSmallMs: argsSmall, argsLargeMs: argsLarge, bareLargeMs: bareLarge }));
  expect(ratio).toBeLessThanOrEqual(GOAL_RATIO);
  expect(recordRate).toBeGreaterThanOrEqual(GOAL_DELTAS_PER_S);
  expect(perByteLarge).toBeLessThanOrEqual(2 * perByteSmall);
});
