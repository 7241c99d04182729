// Importing 1,000 Codex sessions of 200 messages each (100 turns, every other answer with a tool
// call and its output) from a store in a runner's HOME into a real conversation database:
// the scan (list, read and parse every file) and the import (workspace matching and bundles in
// batches of 20) timed apart. Prints a table; fails when the whole takes 10 s or more.
// Run: npx vitest run --config bench/vitest.config.ts bench/session_import.bench.ts
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { afterAll, beforeAll, expect, it } from "vitest";
import { importSelected, type ImportDeps } from "../src/agent/import/importer";
import { candidateKey, scanFileSource } from "../src/agent/import/scan";
import { createNativeAdapter } from "../src/platform/adapter";
import { randomId } from "../src/agent/repo/random_id";
import { ConversationService } from "../src/agent/repo/service";
import { openRepo, type OpenRepo } from "../src/agent/repo/test_fixtures";
import { nativeDirectoryCheck, WorkspaceStore } from "../src/agent/workspaces/store";
import { HAVE_VEKCTL, makeOutsideDir, removeHome } from "../src/test_support/vekctl";

// VEK_IMPORT_BENCH_SESSIONS runs a smaller store, to see where the time goes.
const SESSIONS = Number(process.env.VEK_IMPORT_BENCH_SESSIONS ?? 1000);
const TURNS = 100;
const GOAL_MS = 10_000;

function rollout(n: number, cwd: string): string {
  const id = `0199ffff-0000-7000-8000-${String(n).padStart(12, "0")}`;
  const base = Date.UTC(2024, 0, 1) + n * 3_600_000;
  const at = (i: number) => new Date(base + i * 1000).toISOString();
  const rows: unknown[] = [
    { timestamp: at(0), type: "session_meta", payload: { id, cwd, cli_version: "0.50.0", timestamp: at(0) } },
    { timestamp: at(0), type: "turn_context", payload: { model: "gpt-5-codex", cwd } },
  ];
  for (let t = 0; t < TURNS; t++) {
    rows.push({ timestamp: at(t * 4 + 1), type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: `Step ${t}: change the handler of route ${n}/${t} and run the tests` }] } });
    if (t % 2 === 0) {
      rows.push({ timestamp: at(t * 4 + 2), type: "response_item", payload: { type: "function_call", name: "shell", call_id: `c${t}`, arguments: JSON.stringify({ command: `npm test -- route${t}` }) } });
      rows.push({ timestamp: at(t * 4 + 3), type: "response_item", payload: { type: "function_call_output", call_id: `c${t}`, output: "ok ".repeat(200) } });
    }
    rows.push({ timestamp: at(t * 4 + 4), type: "response_item", payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: `Changed the handler for step ${t}. `.repeat(8) }] } });
  }
  return rows.map((r) => JSON.stringify(r)).join("\n") + "\n";
}

// CPU milliseconds of this process (every thread) and of the runner, which the machine's load
// inflates less than wall-clock times.
function pageCpuMs(): number {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
}
function runnerCpuMs(pid: number | undefined): number {
  if (pid === undefined) return 0;
  // Fields after the command name: utime and stime are the 12th and 13th, in clock ticks.
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]!.split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

let open: OpenRepo;
let deps: ImportDeps;
let project: string;

beforeAll(async () => {
  if (!HAVE_VEKCTL) return;
  project = makeOutsideDir("vek-import-bench-project-");
  open = await openRepo(makeOutsideDir("vek-import-bench-home-"));
  const dir = join(open.runner.home, ".codex", "sessions", "2024", "01", "01");
  mkdirSync(dir, { recursive: true });
  for (let n = 0; n < SESSIONS; n++) writeFileSync(join(dir, `rollout-2024-01-01T00-00-00-${n}.jsonl`), rollout(n, project));
  const adapter = createNativeAdapter(open.runner.invoke);
  const call = (command: string, args: Record<string, unknown>) => open.runner.invoke(command, args);
  deps = {
    call,
    conversations: new ConversationService({ repository: open.repo }),
    workspaces: new WorkspaceStore({ openDocument: (f) => adapter.kv.load(f, { autoSave: false }), checkDirectory: nativeDirectoryCheck(open.runner.invoke) }),
    defaultWorkspaceDir: async () => String(await call("workspace_default_path", {})),
    writeText: async (path, text) => void (await call("workspace_write_bytes", { path, contents: [...new TextEncoder().encode(text)] })),
    now: Date.now,
    newId: () => randomId(),
  };
});

afterAll(async () => {
  if (!open) return;
  await open.runner.stop();
  removeHome(open.runner.home);
  removeHome(project);
});

it.skipIf(!HAVE_VEKCTL)(`imports ${SESSIONS} sessions of ${TURNS * 2} messages`, async () => {
  const cpu = () => ({ page: pageCpuMs(), native: runnerCpuMs(open.runner.pid) });
  const cpuStart = cpu();
  const start = performance.now();
  const scan = await scanFileSource(deps.call, "codex", await deps.conversations.importedOriginKeys());
  const scanned = performance.now();
  const cpuScanned = cpu();
  const result = await importSelected(scan, scan.candidates.map(candidateKey), { createWorkspaces: true }, deps);
  const done = performance.now();
  const cpuDone = cpu();
  const used = (from: { page: number; native: number }, to: { page: number; native: number }) =>
    `page ${(to.page - from.page).toFixed(0)} ms, native ${(to.native - from.native).toFixed(0)} ms CPU`;
  const total = done - start;
  console.log(
    `\nsession import: ${SESSIONS} sessions × ${TURNS * 2} messages\n` +
      `| scan (list, read, parse) | ${(scanned - start).toFixed(0)} ms | ${used(cpuStart, cpuScanned)} |\n` +
      `| import (match, write)    | ${(done - scanned).toFixed(0)} ms | ${used(cpuScanned, cpuDone)} |\n` +
      `| total                    | ${total.toFixed(0)} ms (goal < ${GOAL_MS} ms) |\n`,
  );
  expect(result.imported).toBe(SESSIONS);
  expect(result.turns).toBe(SESSIONS * TURNS);
  expect(total).toBeLessThan(GOAL_MS);
});
