// A 2 MB answer streamed as 100,000 deltas of 20 bytes: the fake model server renders the
// chat-completions stream once; a loopback server replays those bytes as fast as the socket
// takes them, so the client side is what is measured. Side by side, alternating rounds:
//   framing    fetch + UTF-8 decode + eventsource-parser over the same bytes, nothing else
//   bare       the same plus JSON.parse of every event's data (the least any reader does)
//   transport  callModelOnce into a StreamDraft (subscribers batched to frames)
// Goal: the transport keeps up with ≥ 2,000 deltas/s and costs ≤ 2× the bare parse.
import { createServer, type Server } from "node:http";
import { createParser } from "eventsource-parser";
import { afterAll, beforeAll, expect, it } from "vitest";
import { initI18n } from "../src/i18n";
import { startFakeModel, type FakeModel } from "../src/test_support/fake_model";
import { callModelOnce, TransportMemory } from "../src/agent/transport/call";
import { StreamDraft } from "../src/agent/transport/draft";

const DELTAS = 100_000;
const DELTA_BYTES = 20;
const ROUNDS = 5;
const WRITE_BYTES = 64 * 1024;
const GOAL_DELTAS_PER_S = 2000;
const GOAL_RATIO = 2;

let fake: FakeModel;
let replay: Server;
let base = "";
let bytes: Uint8Array;
let tenth: Uint8Array;

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
  bytes = await render(DELTAS);
  tenth = await render(DELTAS / 10);
  replay = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      const body = req.url?.includes("/tenth/") ? tenth : bytes;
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
}, 120_000);

async function render(count: number): Promise<Uint8Array> {
  await fake.script({ deltas: { count, size: DELTA_BYTES } });
  const rendered = await fetch(fake.base + "/chat/completions", { method: "POST", body: JSON.stringify({ model: "fake-chat", stream: true, messages: [] }) });
  return new Uint8Array(await rendered.arrayBuffer());
}

afterAll(() => {
  replay?.close();
  fake?.stop();
});

async function transportRun(count = DELTAS): Promise<number> {
  const url = count === DELTAS ? base : base.replace(/\/v1$/, "/tenth/v1");
  const draft = new StreamDraft();
  let frames = 0;
  draft.subscribe(() => frames++);
  const started = performance.now();
  const reply = await callModelOnce(
    { apiKey: "bench", model: "fake-chat", messages: [{ role: "user", content: "go" }], onDelta: draft.onDelta },
    { key: { modelApiBase: () => url }, fetch: { plain: fetch }, memory: new TransportMemory() },
  );
  const ms = performance.now() - started;
  expect(draft.snapshot().text.length).toBe(count * DELTA_BYTES);
  expect(reply.content?.length).toBe(count * DELTA_BYTES);
  expect(frames).toBeLessThan(count / 10);
  return ms;
}

async function bareRun(parseJson: boolean): Promise<number> {
  const started = performance.now();
  const response = await fetch(base + "/chat/completions", { method: "POST", body: "{}" });
  let events = 0;
  const parser = createParser({
    onEvent: (message) => {
      events++;
      if (parseJson && message.data !== "[DONE]") JSON.parse(message.data);
    },
  });
  const decoder = new TextDecoder();
  const reader = response.body!.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parser.feed(decoder.decode(value, { stream: true }));
  }
  const ms = performance.now() - started;
  expect(events).toBeGreaterThanOrEqual(DELTAS);
  return ms;
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

it("streams 100,000 deltas through the transport within 2× the bare parse", async () => {
  await transportRun();
  await bareRun(true);
  const transport: number[] = [];
  const bare: number[] = [];
  const framing: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    framing.push(await bareRun(false));
    bare.push(await bareRun(true));
    transport.push(await transportRun());
  }
  const small: number[] = [];
  for (let i = 0; i < ROUNDS; i++) small.push(await transportRun(DELTAS / 10));
  const perDeltaSmall = (median(small) * 1000) / (DELTAS / 10);
  const t = median(transport);
  const b = median(bare);
  const f = median(framing);
  const rate = (DELTAS / t) * 1000;
  const ratio = t / b;
  const perSecond = (ms: number) => ((DELTAS / ms) * 1000).toFixed(0);
  const perDelta = (ms: number) => ((ms * 1000) / DELTAS).toFixed(2);
  const rows = [
    ["", "framing", "bare parse", "transport", "ratio", "goal"],
    ["time (ms)", f.toFixed(0), b.toFixed(0), t.toFixed(0), ratio.toFixed(2) + "×", `≤ ${GOAL_RATIO}× bare: ${ratio <= GOAL_RATIO ? "met" : "missed"}`],
    ["deltas/s", perSecond(f), perSecond(b), perSecond(t), "", `≥ ${GOAL_DELTAS_PER_S}: ${rate >= GOAL_DELTAS_PER_S ? "met" : "missed"}`],
    ["µs per delta", perDelta(f), perDelta(b), perDelta(t), "", ""],
    ["µs per delta at 10,000 deltas", "", "", perDeltaSmall.toFixed(2), ((t * 1000) / DELTAS / perDeltaSmall).toFixed(2) + "×", "flat: ≤ 2×"],
  ];
  console.log(`\n${(bytes.length / 1e6).toFixed(1)} MB of events, ${DELTAS} deltas of ${DELTA_BYTES} bytes, median of ${ROUNDS} alternating rounds`);
  for (const r of rows) console.log(r.map((c, i) => (i === 0 ? c.padEnd(30) : c.padStart(12))).join(" "));
  console.log(JSON.stringify({ framingMs: framing, bareMs: bare, transportMs: transport }));
  expect(rate).toBeGreaterThanOrEqual(GOAL_DELTAS_PER_S);
  expect(ratio).toBeLessThanOrEqual(GOAL_RATIO);
  // Work per delta does not grow with the answer: ten times the deltas, about the same cost each.
  expect((t * 1000) / DELTAS).toBeLessThanOrEqual(2 * perDeltaSmall);
});
