// The shell and workspace tools in whole turns, headless: the chat store drives the engine,
// the loop streams from the fake model server, the tools run through the real native commands
// of a `vekctl` child, approvals go through the real shell policy, and every turn lands in a
// real database file.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { setCallOverride } from "../../platform/native_call";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { openTurnRig, scriptedTurn, type TurnCall, type TurnRig } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals, type ApprovalMode } from "../approvals";
import type { WorkspaceSecurity } from "../workspaces/types";
import { SHELL_AND_FILE_TOOLS, shellAndFileHandlers, type ToolWorkspace } from ".";
import { EXIT_ONE_NOTE } from "./shell_output";

interface Rig {
  runner: Vekctl;
  turns: TurnRig;
  approvals: Approvals;
  native: Array<{ command: string; args: Record<string, unknown> }>;
}

interface RigOptions {
  noPty?: boolean;
  security?: WorkspaceSecurity;
}

let fake: FakeModel;
let work: string;
let outside: string;
let mode: ApprovalMode = "ask";
const rigs: Rig[] = [];

async function openRig(options: RigOptions = {}): Promise<Rig> {
  const before = process.env.VEK_AGENT_NO_PTY;
  if (options.noPty) process.env.VEK_AGENT_NO_PTY = "1";
  else delete process.env.VEK_AGENT_NO_PTY;
  const runner = startVekctl();
  if (before === undefined) delete process.env.VEK_AGENT_NO_PTY;
  else process.env.VEK_AGENT_NO_PTY = before;
  const native: Rig["native"] = [];
  setCallOverride((command, args = {}) => {
    native.push({ command, args: args as Record<string, unknown> });
    return runner.invoke(command, args);
  });
  const approvals = new Approvals({
    modes: { approvalMode: () => mode, setApprovalMode: () => {} },
    sessionWorkspace: () => "w1",
    always: { read: () => [], write: () => {} },
  });
  const workspace: ToolWorkspace = { id: "w1", name: "Work", roots: [{ path: work }], security: options.security };
  const handlers = shellAndFileHandlers({ workspace: () => workspace, approvals });
  const turns = await openTurnRig({ fake, runner, handlers, toolNames: SHELL_AND_FILE_TOOLS, workspace: { id: "w1", name: "Work", root: work, roots: [work] } });
  const rig = { runner, turns, approvals, native };
  rigs.push(rig);
  return rig;
}

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL) return;
  fake = await startFakeModel();
  work = mkdtempSync(join(tmpdir(), "vek-tools-"));
  outside = makeOutsideDir("tools-outside-");
});
afterAll(() => {
  setCallOverride(null);
  if (!HAVE_VEKCTL) return;
  fake.stop();
  removeHome(work);
  rmSync(outside, { recursive: true, force: true });
});
beforeEach(async () => {
  if (!HAVE_VEKCTL) return;
  await fake.reset();
  mode = "ask";
});
afterEach(async () => {
  for (const rig of rigs.splice(0)) {
    for (const t of (await rig.runner.invoke("shell_task_list", {}).catch(() => [])) as Array<{ runId: string }>) {
      await rig.runner.invoke("shell_task_kill", { runId: t.runId }).catch(() => {});
    }
    await rig.runner.stop();
    removeHome(rig.runner.home);
  }
});

let seq = 0;

// One turn: the model asks for the calls (in one reply), then answers; the records of the calls,
// the tool results the model was sent, and the conversation as stored.
async function turn(rig: Rig, calls: TurnCall[], during?: () => Promise<void>) {
  const id = `c${++seq}`;
  const outcome = await scriptedTurn(rig.turns, calls, { conversationId: id, during });
  await rig.turns.service.writesSettled(id);
  const stored = await rig.turns.service.load(id);
  return { final: outcome.final, records: outcome.records, result: outcome.result, stored };
}

const until = async (what: () => Promise<boolean> | boolean, ms = 15_000) => {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 50));
  }
};

async function taskText(rig: Rig, runId: string): Promise<string> {
  const out = (await rig.runner.invoke("shell_task_output", { runId, since: 0 })) as { lines: Array<{ text: string }> };
  return out.lines.map((l) => l.text).join("\n");
}

const nextActionCard = (rig: Rig) =>
  new Promise<{ id: string; kind: string; title: string; detail?: string }>((resolve) => {
    const now = rig.approvals.actionQueue.snapshot();
    if (now) return resolve({ ...now.payload, id: now.id });
    const stop = rig.approvals.actionQueue.subscribe((c) => {
      if (!c) return;
      stop();
      resolve({ ...c.payload, id: c.id });
    });
  });

describe.skipIf(!HAVE_VEKCTL)("run_shell in a turn", () => {
  it("a grep that finds nothing is a clean result with its note; the same through a pipe is exit_nonzero", async () => {
    writeFileSync(join(work, "notes.txt"), "alpha\n");
    const rig = await openRig();
    const t = await turn(rig, [
      { name: "run_shell", args: { command: "grep -r no_such_word ." } },
      { name: "run_shell", args: { command: "grep -r no_such_word . | grep -c ." } },
    ]);
    const plain = JSON.parse(t.result(0));
    expect(plain).toMatchObject({ exitCode: 1, phase: "done", exitNote: EXIT_ONE_NOTE, exitSummary: null });
    const piped = JSON.parse(t.result(1));
    expect(piped).toMatchObject({ exitCode: 1, phase: "exit_nonzero" });
    expect(piped.exitNote).toMatch(/^The command finished with exit 1\. This is the command's own result, not a tool error/);
    expect(t.records.map((r) => [r.status, r.meta?.phase])).toEqual([
      ["done", "done"],
      ["done", "exit_nonzero"],
    ]);
    expect(t.stored?.toolEvents.map((e) => e.status)).toEqual(["done", "done"]);
  });

  it("an unreachable private host asks the local-network probe, which answers unsupported here, so no note is added", async () => {
    const rig = await openRig({ noPty: true });
    const command = `echo "ssh: connect to host 192.168.77.1 port 22: No route to host" >&2; exit 255`;
    const t = await turn(rig, [{ name: "run_shell", args: { command } }]);
    const r = JSON.parse(t.result(0));
    expect(r).toMatchObject({ exitCode: 255, phase: "exit_nonzero", localNetwork: null, localNetworkNote: null });
    expect(rig.native.filter((c) => c.command === "local_network_probe").map((c) => c.args)).toEqual([{ host: "192.168.77.1", port: null }]);
  });

  it("50,000 characters on stderr keep both ends around the omitted-middle line, and the full output file is named", async () => {
    const rig = await openRig({ noPty: true });
    const command = `python3 -c "import sys; sys.stderr.write('S' * 25000 + 'E' * 24990 + 'error: boom'); sys.exit(2)"`;
    const t = await turn(rig, [{ name: "run_shell", args: { command } }]);
    const r = JSON.parse(t.result(0));
    expect(r).toMatchObject({ exitCode: 2, phase: "exit_nonzero", truncated: true, pty: false });
    expect(r.stderr).toMatch(/^S{1666}\n\[… \d+ characters omitted from the middle …\]\nE+error: boom$/);
    expect(r.stderr.length).toBeLessThan(5000 + 80);
    expect(r.stderrBytes).toBe(50001);
    expect(r.exitSummary).toBe("S".repeat(300));
    expect(typeof r.outputPath).toBe("string");
    expect(r.outputNote).toContain(r.outputPath);
    expect(r.outputNote).toContain("The end of each stream is kept because that is where errors are.");
    expect(readFileSync(r.outputPath, "utf8")).toContain("error: boom");
  });

  it("declared outputs of a clean run become artifacts; missing and escaping entries are skipped", async () => {
    const rig = await openRig();
    const t = await turn(rig, [{ name: "run_shell", args: { command: "printf '# hi' > report.md", outputs: ["`report.md`", "missing.txt", "../x.md", "~/y.md"] } }]);
    expect(t.records[0].meta?.artifacts).toEqual([expect.objectContaining({ relPath: "report.md", kind: "markdown", bytes: 4 })]);
    expect(t.final.process?.artifacts).toEqual([expect.objectContaining({ filename: "report.md" })]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("background tasks in turns", () => {
  it("task_output with until returns on a new matching line, not on one that was already there", async () => {
    const rig = await openRig();
    const start = await turn(rig, [{ name: "run_background", args: { command: "echo ready-early; sleep 2; echo now ready; sleep 60", description: "waiter" } }]);
    const taskId = String(start.records[0].meta?.taskId);
    expect(start.result(0)).toContain(`Task id: ${taskId}`);
    await until(async () => (await taskText(rig, taskId)).includes("ready-early"));
    const began = Date.now();
    const t = await turn(rig, [{ name: "task_output", args: { task_id: taskId, until: "ready", wait_ms: 20_000 } }]);
    expect(Date.now() - began).toBeGreaterThan(1000);
    expect(Date.now() - began).toBeLessThan(15_000);
    expect(t.records[0].meta).toMatchObject({ matched: true, matchedLine: "now ready", timedOut: false, finished: false });
    expect(t.result(0)).toMatch(/Matched \/ready\/ on line \d+: now ready/);
  });

  it("task_input ctrl-c writes the single byte 0x03, without a carriage return", async () => {
    const rig = await openRig();
    const script = "import os,sys,tty,time,select; tty.setraw(0); print('armed', flush=True); select.select([0],[],[]); time.sleep(0.3); print('got', os.read(0, 64).hex(), flush=True); time.sleep(30)";
    const start = await turn(rig, [{ name: "run_background", args: { command: `python3 -c "${script}"` } }]);
    const taskId = String(start.records[0].meta?.taskId);
    await until(async () => (await taskText(rig, taskId)).includes("armed"));
    const t = await turn(rig, [{ name: "task_input", args: { task_id: taskId, key: "ctrl-c" } }]);
    expect(t.result(0)).toMatch(new RegExp(`^Sent <ctrl-c> to task ${taskId}\\.`));
    await until(async () => /got \w+/.test(await taskText(rig, taskId)));
    expect((await taskText(rig, taskId)).match(/got (\w+)/)?.[1]).toBe("03");
    const write = rig.native.find((c) => c.command === "pty_write");
    expect(write?.args).toMatchObject({ runId: taskId, data: "Aw==" });
  });

  it("a pipe-mode task answers no_pty, and kill_task stops it", async () => {
    const rig = await openRig();
    const start = await turn(rig, [{ name: "monitor", args: { command: "sleep 60", description: "sleeper", pattern: "x+" } }]);
    const taskId = String(start.records[0].meta?.taskId);
    expect(taskId).toMatch(/^mon-\d+-[0-9a-z]{5}$/);
    const t = await turn(rig, [
      { name: "task_input", args: { task_id: taskId, text: "hello" } },
      { name: "kill_task", args: { task_id: taskId } },
    ]);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "no_pty" });
    expect(t.result(0)).toContain("has no terminal attached (it was started in pipe mode)");
    expect(t.result(1)).toBe(`Task ${taskId} has been terminated.`);
    expect(rig.native.some((c) => c.command === "pty_write")).toBe(false);
  });

  it("text typed into an interpreter's terminal is escalated and needs the user; a refusal types nothing", async () => {
    const rig = await openRig();
    const start = await turn(rig, [{ name: "run_background", args: { command: "python3 -i -q" } }]);
    const taskId = String(start.records[0].meta?.taskId);
    await until(async () => (await taskText(rig, taskId)).includes(">>>"));
    const t = await turn(rig, [{ name: "task_input", args: { task_id: taskId, text: "print(6*7)" } }], async () => {
      await until(() => rig.approvals.shellQueue.snapshot() !== null);
      const card = rig.approvals.shellQueue.snapshot()!;
      expect(card.payload).toMatchObject({ risk: "escalated", command: "print(6*7)" });
      rig.approvals.shellQueue.reject(card.id);
    });
    expect(t.records[0]).toMatchObject({ status: "failed", error: "rejected" });
    expect(rig.native.some((c) => c.command === "pty_write")).toBe(false);
    expect(await taskText(rig, taskId)).not.toContain("42");
  });
});

describe.skipIf(!HAVE_VEKCTL)("text typed into a shell's terminal is graded as a command", () => {
  it("a read-only line runs at once; a line that writes outside the workspace needs the user", async () => {
    const rig = await openRig();
    const start = await turn(rig, [{ name: "run_background", args: { command: "bash --norc --noprofile" } }]);
    const taskId = String(start.records[0].meta?.taskId);
    // The prompt shows the shell is reading.
    await until(async () => (await taskText(rig, taskId)).trim() !== "");
    const read = await turn(rig, [{ name: "task_input", args: { task_id: taskId, text: "echo typed-$((6*7))" } }]);
    expect(read.records[0].status).toBe("done");
    await until(async () => (await taskText(rig, taskId)).includes("typed-42"));
    const target = join(outside, `typed-${Date.now()}.txt`);
    const write = await turn(rig, [{ name: "task_input", args: { task_id: taskId, text: `printf x > ${target}` } }], async () => {
      await until(() => rig.approvals.shellQueue.snapshot() !== null);
      const card = rig.approvals.shellQueue.snapshot()!;
      expect(card.payload).toMatchObject({ risk: "escalated", command: `printf x > ${target}` });
      rig.approvals.shellQueue.reject(card.id);
    });
    expect(write.records[0]).toMatchObject({ status: "failed", error: "rejected" });
    expect(existsSync(target)).toBe(false);
  });
});

describe.skipIf(!HAVE_VEKCTL)("file tools in turns", () => {
  it("write_file over a larger file without overwrite is refused with nothing written; with overwrite it writes", async () => {
    const big = "0123456789\n".repeat(200).slice(0, 2000);
    writeFileSync(join(work, "big.txt"), big);
    const rig = await openRig();
    const small = "x".repeat(400);
    const t = await turn(rig, [
      { name: "write_file", args: { path: "big.txt", content: small } },
      { name: "write_file", args: { path: "big.txt", content: small, overwrite: true } },
    ]);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "overwrite_refused" });
    expect(t.result(0)).toMatch(/^Refused to overwrite big\.txt: .*\(2000 characters\).*\(400 characters, 20% of the file\).*Nothing was written\./s);
    expect(t.records[1].status).toBe("done");
    expect(JSON.parse(t.result(1).split("\n")[0])).toEqual({ saved: true, path: "big.txt", bytes: 400 });
    expect(readFileSync(join(work, "big.txt"), "utf8")).toBe(small);
    // The baseline was taken before the change.
    expect(rig.native.filter((c) => c.command === "baseline_capture").map((c) => c.args.path)).toContain(join(work, "big.txt"));
  });

  it("edit with two matches is ambiguous; with replace_all it edits both", async () => {
    writeFileSync(join(work, "twice.txt"), "one\ntarget\ntwo\ntarget\n");
    const rig = await openRig();
    const t = await turn(rig, [
      { name: "edit", args: { path: "twice.txt", old_string: "target", new_string: "done" } },
      { name: "edit", args: { path: "twice.txt", old_string: "target", new_string: "done", replace_all: true } },
    ]);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "ambiguous" });
    expect(t.result(0)).toContain("old_string occurs 2 times in twice.txt");
    expect(t.result(1)).toMatch(/^Edited twice\.txt \(2 replacement\(s\), \d+ bytes\)/);
    expect(readFileSync(join(work, "twice.txt"), "utf8")).toBe("one\ndone\ntwo\ndone\n");
  });

  it("memory_write twice under one heading keeps one section, which memory_search finds", async () => {
    const rig = await openRig();
    const t = await turn(rig, [
      { name: "memory_write", args: { heading: "Build", content: "Run make." } },
      { name: "memory_write", args: { heading: "Build", content: "Run ninja -C build." } },
      { name: "memory_search", args: { query: "ninja build" } },
    ]);
    expect(t.result(0)).toMatch(/^Recorded 「Build」/);
    expect(t.result(1)).toMatch(/^Updated 「Build」/);
    const memory = readFileSync(join(work, "MEMORY.md"), "utf8");
    expect(memory).toBe("# Project memory\n\n## Build\n\nRun ninja -C build.\n");
    expect(t.result(2)).toContain(`${join(work, "MEMORY.md")}:3 · Build\n## Build\n\nRun ninja -C build.`);
  });
});

describe.skipIf(!HAVE_VEKCTL)("memory_search files", () => {
  it("reads MEMORY.md and the Markdown files directly in .vek-agent/memory, not those below", async () => {
    const dir = join(work, ".vek-agent", "memory");
    mkdirSync(join(dir, "old"), { recursive: true });
    mkdirSync(join(dir, "folder.md"), { recursive: true });
    writeFileSync(join(dir, "deploy.md"), "# Deploy\n\nStaging deploys run from the release branch.\n");
    writeFileSync(join(dir, "notes.txt"), "# Deploy notes\n\nstaging staging staging\n");
    writeFileSync(join(dir, "old", "archive.md"), "# Deploy archive\n\nStaging used to deploy by hand.\n");
    writeFileSync(join(dir, "folder.md", "inside.md"), "# Deploy inside\n\nstaging\n");
    try {
      const rig = await openRig();
      const t = await turn(rig, [{ name: "memory_search", args: { query: "deploy staging" } }]);
      expect(t.result(0)).toContain(`${join(dir, "deploy.md")}:1 · Deploy\n# Deploy\n\nStaging deploys run from the release branch.`);
      for (const absent of ["notes.txt", "archive.md", "inside.md"]) expect(t.result(0)).not.toContain(absent);
    } finally {
      rmSync(join(work, ".vek-agent"), { recursive: true, force: true });
    }
  });
});

describe.skipIf(!HAVE_VEKCTL)("safe forms of the file tools", () => {
  it("credential files are read only after a card naming the path, also through a link in the workspace", async () => {
    mkdirSync(join(outside, ".ssh"), { recursive: true });
    writeFileSync(join(outside, ".ssh", "id_test"), "PRIVATE KEY");
    symlinkSync(join(outside, ".ssh"), join(work, "keys"));
    symlinkSync(join(outside, ".ssh", "id_test"), join(work, "innocent.txt"));
    const rig = await openRig();
    for (const [path, approve] of [
      [join(outside, ".ssh", "id_test"), false],
      ["keys/id_test", false],
      ["innocent.txt", false],
      ["keys/id_test", true],
    ] as const) {
      const t = await turn(rig, [{ name: "read_file", args: { path } }], async () => {
        const card = await nextActionCard(rig);
        expect(card.kind).toBe("credential_read");
        expect(card.title).toContain(path);
        expect(card.title).toContain(join(outside, ".ssh"));
        if (approve) rig.approvals.actionQueue.approve(card.id);
        else rig.approvals.actionQueue.reject(card.id);
      });
      if (approve) {
        expect(t.result(0)).toContain("PRIVATE KEY");
      } else {
        expect(t.records[0]).toMatchObject({ status: "failed", error: "unauthorized" });
        expect(t.result(0)).not.toContain("PRIVATE KEY");
      }
    }
    // Even with every approval mode at "full", the card is shown.
    mode = "full";
    const t = await turn(rig, [{ name: "grep", args: { pattern: "KEY", path: join(outside, ".ssh") } }], async () => {
      rig.approvals.actionQueue.reject((await nextActionCard(rig)).id);
    });
    expect(t.records[0]).toMatchObject({ status: "failed", error: "unauthorized" });
  });

  it("write_file and edit through a link that leaves the workspace are refused and write nothing outside", async () => {
    writeFileSync(join(outside, "victim.txt"), "keep me");
    symlinkSync(outside, join(work, "outlink"));
    symlinkSync(join(outside, "victim.txt"), join(work, "victim-link.txt"));
    const rig = await openRig();
    const t = await turn(rig, [
      { name: "write_file", args: { path: "outlink/new.txt", content: "x" } },
      { name: "write_file", args: { path: "victim-link.txt", content: "changed", overwrite: true } },
      { name: "edit", args: { path: "victim-link.txt", old_string: "keep", new_string: "lose" } },
      { name: "write_file", args: { path: join(outside, "direct.txt"), content: "x" } },
    ]);
    expect(t.records.map((r) => r.error)).toEqual(["OUTSIDE_WORKSPACE", "OUTSIDE_WORKSPACE", "OUTSIDE_WORKSPACE", "OUTSIDE_WORKSPACE"]);
    expect(t.result(1)).toContain(`resolves to ${join(outside, "victim.txt")}`);
    expect(readFileSync(join(outside, "victim.txt"), "utf8")).toBe("keep me");
    expect(existsSync(join(outside, "new.txt"))).toBe(false);
    expect(existsSync(join(outside, "direct.txt"))).toBe(false);
  });

  it("a read-only sandbox asks before writing; a refusal writes nothing", async () => {
    const rig = await openRig({ security: { approvalMode: "ask", sandbox: { mode: "readOnly", readScope: "all", extraWritable: [], extraDeny: [] } } });
    const t = await turn(rig, [{ name: "write_file", args: { path: "ro.txt", content: "hello" } }], async () => {
      const card = await nextActionCard(rig);
      expect(card).toMatchObject({ kind: "file_write", detail: "hello" });
      rig.approvals.actionQueue.reject(card.id);
    });
    expect(t.result(0)).toMatch(/^The user did not approve writing ro\.txt: this workspace's sandbox is read-only\./);
    expect(existsSync(join(work, "ro.txt"))).toBe(false);
  });

  it("open_path asks outside the workspace and never opens an executable", async () => {
    writeFileSync(join(outside, "doc.txt"), "d");
    writeFileSync(join(work, "tool.sh"), "#!/bin/sh\necho hi\n", { mode: 0o755 });
    const rig = await openRig();
    const t = await turn(rig, [
      { name: "open_path", args: { path: join(outside, "doc.txt") } },
      { name: "open_path", args: { path: "tool.sh" } },
    ], async () => {
      const card = await nextActionCard(rig);
      expect(card).toMatchObject({ kind: "open_path", title: `Open ${join(outside, "doc.txt")}?` });
      rig.approvals.actionQueue.reject(card.id);
    });
    expect(t.records[0]).toMatchObject({ status: "failed", error: "unauthorized" });
    expect(t.records[1].status).toBe("failed");
    expect(t.result(1)).toContain("it is executable");
    expect(rig.native.filter((c) => c.command === "open_path").map((c) => c.args.path)).toEqual([join(work, "tool.sh")]);
  });

  it.each([
    ["open", false],
    ["reveal", true],
  ])("%s of a link in the workspace that leads out asks first; a refusal opens nothing", async (_, reveal) => {
    writeFileSync(join(outside, "away.txt"), "a");
    symlinkSync(join(outside, "away.txt"), join(work, `away-${reveal}.txt`));
    const rig = await openRig();
    const t = await turn(rig, [{ name: "open_path", args: { path: `away-${reveal}.txt`, reveal } }], async () => {
      const card = await nextActionCard(rig);
      expect(card).toMatchObject({ kind: "open_path" });
      expect(card.detail).toContain(join(outside, "away.txt"));
      rig.approvals.actionQueue.reject(card.id);
    });
    expect(t.records[0]).toMatchObject({ status: "failed", error: "unauthorized" });
    // The one native call carried the roots and was refused there; none went out without them.
    const opens = rig.native.filter((c) => c.command === (reveal ? "reveal_path" : "open_path"));
    expect(opens.map((c) => c.args)).toEqual([{ path: join(work, `away-${reveal}.txt`), roots: [work] }]);
  });
});
