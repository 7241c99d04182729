// Compaction of a 2,000-message conversation: the time from the start of `/compact` until its
// summary request leaves for the model (history since the boundary converted, skip checks, the
// summary prompt, the request encoded in the wire style), in each wire style, against the fake
// model server. Prints a table; fails when the median misses the goal.
// Run: npx vitest run --config bench/vitest.config.ts bench/compaction.bench.ts
import { afterAll, beforeAll, expect, it } from "vitest";
import { initI18n } from "../src/i18n";
import { startFakeModel, type FakeModel } from "../src/test_support/fake_model";
import { compactSession } from "../src/agent/compaction/session";
import type { HistoryEntry } from "../src/agent/loop/types";
import { TransportMemory, type WireStyle } from "../src/agent/transport";

const MESSAGES = 2000;
const RUNS = 15;
const GOAL_MS = 200;

let fake: FakeModel;
beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
});
afterAll(() => fake?.stop());

// Every fourth answer has a transcript of three tool calls with 2,000-character results.
function history(): HistoryEntry[] {
  const out: HistoryEntry[] = [];
  for (let i = 0; i < MESSAGES / 2; i++) {
    const question = `Question ${i}: ` + "why does the parser reject this input? ".repeat(5);
    out.push({ role: "user", content: question });
    const answer = `Answer ${i}: ` + `the tokenizer splits on ${i} and the grammar expects a term there. `.repeat(14);
    if (i % 4 !== 0) {
      out.push({ role: "assistant", content: answer });
      continue;
    }
    const transcript: unknown[] = [{ role: "user", content: question }];
    for (let c = 0; c < 3; c++) {
      const id = `call_${i}_${c}`;
      transcript.push({ role: "assistant", content: "", tool_calls: [{ id, type: "function", function: { name: "read_file", arguments: JSON.stringify({ path: `src/p${i}_${c}.ts` }) } }] });
      transcript.push({ role: "tool", tool_call_id: id, name: "read_file", content: `${i}:${c} ` + "const x = parse(input);\n".repeat(83) });
    }
    transcript.push({ role: "assistant", content: answer });
    out.push({ role: "assistant", content: answer, transcript });
  }
  return out;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

it("builds the summary request of a 2,000-message conversation", async () => {
  const entries = history();
  const rows: string[] = [];
  const medians: number[] = [];
  for (const style of ["openai", "responses", "claude", "gemini"] as WireStyle[]) {
    const times: number[] = [];
    let bytes = 0;
    for (let run = 0; run < RUNS; run++) {
      await fake.script({ text: "<summary>short</summary>" });
      let sentAt = 0;
      const started = performance.now();
      const result = await compactSession(
        { sessionId: "bench", history: entries, instructions: "", automatic: false, model: `fake-${style}`, groupCode: "g", params: { request_format: style }, onUpdate: () => {} },
        {
          transport: {
            key: { modelApiBase: () => fake.base },
            fetch: {
              plain: (input, init) => {
                sentAt ||= performance.now();
                bytes = typeof init?.body === "string" ? init.body.length : bytes;
                return fetch(input, init);
              },
            },
            memory: new TransportMemory(),
          },
          modelKey: async () => "tok",
        },
      );
      expect(result.ok).toBe(true);
      times.push(sentAt - started);
    }
    await fake.reset();
    const m = median(times);
    medians.push(m);
    rows.push(`| ${style.padEnd(9)} | ${m.toFixed(1).padStart(10)} | ${Math.min(...times).toFixed(1).padStart(8)} | ${Math.max(...times).toFixed(1).padStart(8)} | ${(bytes / 1e6).toFixed(2).padStart(10)} |`);
  }
  console.log(["", `${MESSAGES} messages, ${RUNS} runs per style: time until the summary request is sent`, "| style     | median (ms) | min (ms) | max (ms) | request MB |", "|-----------|------------:|---------:|---------:|-----------:|", ...rows].join("\n"));
  for (const m of medians) expect(m).toBeLessThan(GOAL_MS);
});
