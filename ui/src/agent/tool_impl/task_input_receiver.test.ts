// task_input judged by the program that receives it: real programs in real terminals of a
// `vekctl` child (a shell at its prompt, a pager, a line-mode program, an interpreter, a
// program reading raw keys), each typed into through the tool with every level the gate is
// asked for recorded and every card refused. Then the rules alone, for receivers that are
// awkward to start here.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setCallOverride } from "../../platform/native_call";
import { HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals } from "../approvals";
import type { ToolResult, ToolRunContext } from "../pipeline";
import { shellAndFileHandlers, type ToolWorkspace } from ".";
import { editedLine, judgeInput, lineLeftPending, parseForeground, receiverKinds, type Foreground, type TypedInput } from "./task_receiver";

let runner: Vekctl;
let work: string;
let outside: string;
const written: Array<{ runId: string; data: string }> = [];
const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w", always: { read: () => [], write: () => {} } });
// The level of every question put to the gate, in order; every card is refused.
const graded: Array<{ risk: string; command: string }> = [];
const realApprove = approvals.approveShell.bind(approvals);
approvals.approveShell = (input) => {
  graded.push({ risk: input.policy.risk, command: input.command });
  return realApprove(input);
};
// What a test does with a card; refused unless it says otherwise.
let onCard: (id: string) => void = (id) => approvals.shellQueue.reject(id);
approvals.shellQueue.subscribe((card) => {
  if (card) onCard(card.id);
});

beforeAll(() => {
  if (!HAVE_VEKCTL) return;
  runner = startVekctl();
  setCallOverride((command, args = {}) => {
    if (command === "pty_write") {
      const a = args as { runId: string; data: string };
      written.push({ runId: a.runId, data: Buffer.from(a.data, "base64").toString() });
    }
    return runner.invoke(command, args);
  });
  work = mkdtempSync(join(tmpdir(), "vek-receiver-"));
  outside = makeOutsideDir("receiver-outside-");
  writeFileSync(join(work, "long.txt"), Array.from({ length: 300 }, (_, i) => `row ${i}`).join("\n") + "\n");
});
afterEach(async () => {
  if (!HAVE_VEKCTL) return;
  onCard = (id) => approvals.shellQueue.reject(id);
  for (const t of (await runner.invoke("shell_task_list", {})) as Array<{ runId: string }>) {
    await runner.invoke("shell_task_kill", { runId: t.runId }).catch(() => {});
  }
});
afterAll(async () => {
  setCallOverride(null);
  if (!HAVE_VEKCTL) return;
  await runner.stop();
  removeHome(runner.home);
  rmSync(work, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});

const ctx: ToolRunContext = { sessionId: "s1", messageId: "m1", offeredTools: [], toolCallId: "t1" };
const workspace = (): ToolWorkspace => ({ id: "w", name: "W", roots: [{ path: work }] });

async function startTask(handlers: ReturnType<typeof shellAndFileHandlers>, command: string): Promise<string> {
  const r = await handlers.run_background({ command }, ctx);
  expect(r.ok, r.content).toBe(true);
  return String(r.meta?.taskId);
}

// Waits until the terminal's foreground is the program expected.
async function foregroundIs(taskId: string, program: string): Promise<void> {
  const end = Date.now() + 15_000;
  for (;;) {
    const out = (await runner.invoke("shell_task_output", { runId: taskId, since: 0 })) as { foreground?: { program?: string } };
    if (out.foreground?.program === program) return;
    if (Date.now() > end) throw new Error(`foreground of ${taskId} is ${JSON.stringify(out.foreground)}, not ${program}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

interface Typing {
  args: Record<string, unknown>;
  // The level the gate was asked for; null when the input went without asking.
  risk: string | null;
  // Refused at the card: nothing is typed.
  refused: boolean;
  command?: string;
}

async function typeAll(handlers: ReturnType<typeof shellAndFileHandlers>, taskId: string, cases: Typing[]): Promise<void> {
  for (const c of cases) {
    graded.length = 0;
    written.length = 0;
    const r: ToolResult = await handlers.task_input({ task_id: taskId, ...c.args }, ctx);
    const what = JSON.stringify(c.args);
    expect(graded.map((g) => g.risk), what).toEqual(c.risk ? [c.risk] : []);
    if (c.command !== undefined) expect(graded[0]?.command, what).toBe(c.command);
    if (c.refused) {
      expect(r, what).toMatchObject({ ok: false, error: "rejected" });
      expect(written, what).toEqual([]);
    } else {
      expect(r.ok, `${what}: ${r.content}`).toBe(true);
      expect(written.length, what).toBe(1);
    }
  }
}

describe.skipIf(!HAVE_VEKCTL)("typed input judged by the program that receives it", () => {
  it("a shell at its prompt: lines graded by the shell policy, editing keys and control characters escalated", async () => {
    const h = shellAndFileHandlers({ workspace, approvals, sleep: async () => {} });
    const taskId = await startTask(h, "bash --norc --noprofile -i");
    await foregroundIs(taskId, "bash");
    const target = join(outside, "typed.txt");
    await typeAll(h, taskId, [
      { args: { text: "echo hi" }, risk: "read", refused: false },
      // Ctrl-A moves to the start of the line: Enter would run the rm first.
      { args: { text: "echo hello\x01rm -rf X; " }, risk: "escalated", refused: true },
      { args: { text: "ls\x1b[D\x1b[Drm -rf X #" }, risk: "escalated", refused: true },
      { args: { key: "up" }, risk: "escalated", refused: true },
      { args: { key: "esc" }, risk: "escalated", refused: true },
      { args: { key: "ctrl-z" }, risk: "escalated", refused: true },
      { args: { key: "ctrl-c" }, risk: null, refused: false },
      { args: { key: "ctrl-l" }, risk: null, refused: false },
      { args: { key: "enter" }, risk: null, refused: false },
      // Backspace past the start of the text deletes what was already on the line.
      { args: { text: "\x7f\x7fls" }, risk: "escalated", refused: true },
      // Backspace within the text is applied before grading: the comment sign is gone, so the
      // printf runs.
      { args: { text: `true; #\x7f printf x > ${target}` }, risk: "escalated", refused: true, command: `true;  printf x > ${target}` },
      // Enter as \r between commands is a newline: the second command is graded too.
      { args: { text: `echo a\rprintf x > ${target}` }, risk: "escalated", refused: true },
      // A line left unsent runs nothing yet; it is graded whole when Enter sends it.
      { args: { text: "printf x > ", enter: false }, risk: null, refused: false },
      { args: { text: target }, risk: "escalated", refused: true, command: `printf x > ${target}` },
    ]);
  });

  it("a pager: moving around and quitting pass, anything else is escalated", async () => {
    const h = shellAndFileHandlers({ workspace, approvals, sleep: async () => {} });
    // -+X undoes the task environment's -X, which keeps less off the alternate screen.
    const taskId = await startTask(h, `less -+X ${join(work, "long.txt")}`);
    await foregroundIs(taskId, "less");
    await typeAll(h, taskId, [
      { args: { key: "down" }, risk: null, refused: false },
      { args: { key: "space" }, risk: null, refused: false },
      { args: { text: "!touch x", enter: false }, risk: "escalated", refused: true },
      { args: { text: "|" }, risk: "escalated", refused: true },
      { args: { text: "v" }, risk: "escalated", refused: true },
      { args: { key: "enter" }, risk: "escalated", refused: true },
      { args: { text: "q" }, risk: null, refused: false },
    ]);
  });

  it("a program in line mode reads data: text is graded write, control characters escalated", async () => {
    const h = shellAndFileHandlers({ workspace, approvals, sleep: async () => {} });
    const taskId = await startTask(h, "true && cat; true");
    await foregroundIs(taskId, "cat");
    await typeAll(h, taskId, [
      { args: { text: "rm -rf ~" }, risk: "write", refused: false },
      { args: { text: "y\x1b[A" }, risk: "escalated", refused: true },
      { args: { key: "up" }, risk: "escalated", refused: true },
      { args: { key: "ctrl-d" }, risk: null, refused: false },
    ]);
  });

  it("input approved for one program is not typed into another that took the terminal meanwhile", async () => {
    const h = shellAndFileHandlers({ workspace, approvals, sleep: async () => {} });
    const taskId = await startTask(h, "bash --norc --noprofile -i");
    await foregroundIs(taskId, "bash");
    const target = join(outside, "late.txt");
    onCard = (id) => {
      // The shell starts a job before the user answers; the card is then approved.
      void (async () => {
        await runner.invoke("pty_write", { runId: taskId, data: Buffer.from("sleep 30\r").toString("base64") });
        await foregroundIs(taskId, "sleep");
        approvals.shellQueue.approve(id);
      })();
    };
    written.length = 0;
    const r = await h.task_input({ task_id: taskId, text: `printf x > ${target}` }, ctx);
    expect(r).toMatchObject({ ok: false, error: "receiver_changed" });
    expect(r.content).toContain("it is now sleep");
    expect(written.filter((w) => w.data.includes("printf"))).toEqual([]);
  });

  it("an interpreter: text is escalated; a program reading raw keys is judged like a full-screen one", async () => {
    const h = shellAndFileHandlers({ workspace, approvals, sleep: async () => {} });
    const python = await startTask(h, "python3 -i -q");
    expect(await foregroundName(python)).toMatch(/^python/);
    const raw = await startTask(h, "stty raw -echo && cat; true");
    await foregroundIs(raw, "cat");
    await typeAll(h, python, [
      { args: { text: "print(6*7)" }, risk: "escalated", refused: true },
      { args: { key: "up" }, risk: "escalated", refused: true },
    ]);
    await typeAll(h, raw, [
      { args: { text: "y" }, risk: "escalated", refused: true },
      { args: { key: "left" }, risk: null, refused: false },
    ]);
  });
});

// The interpreter's process is named after its executable (python3, python3.11 …).
async function foregroundName(taskId: string): Promise<string | undefined> {
  const end = Date.now() + 15_000;
  for (;;) {
    const out = (await runner.invoke("shell_task_output", { runId: taskId, since: 0 })) as { foreground?: { program?: string } };
    const p = out.foreground?.program;
    if (p && /^python/.test(p)) return p;
    if (Date.now() > end) return undefined;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const fg = (program: string, more: Partial<Foreground> = {}): Foreground => ({ program, programs: [program], lineMode: true, alternateScreen: false, ...more });
const typed = (text: string, more: Partial<TypedInput> = {}): TypedInput => ({ text, key: null, enter: true, ...more });

describe("the receiver rules", () => {
  it("the kinds a foreground may be, by every name it goes by and its modes", () => {
    const cases: Array<[Foreground, string[]]> = [
      [fg("bash", { lineMode: false }), ["shell"]],
      [fg("-zsh", { lineMode: false }), ["shell"]],
      [fg("vim", { programs: ["vim", "vim.basic"], lineMode: false, alternateScreen: true }), ["screen"]],
      [fg("python3.11", { programs: ["python3.11"] }), ["interpreter"]],
      [fg("psql"), ["interpreter"]],
      [fg("sudo"), ["interpreter"]],
      // A program named like a harmless one but running a shell's executable.
      [fg("cat", { programs: ["bash", "cat"] }), ["shell", "program"]],
      [fg("myprompt"), ["program"]],
      [fg("myprompt", { lineMode: false }), ["screen"]],
      [fg("myprompt", { alternateScreen: true }), ["screen", "program"]],
      [fg("htop", { lineMode: false }), ["screen"]],
    ];
    for (const [f, kinds] of cases) expect(receiverKinds(f).sort(), JSON.stringify(f)).toEqual([...kinds].sort());
  });

  it("verdicts per kind of receiver", () => {
    const cases: Array<[Parameters<typeof judgeInput>[0], TypedInput, string]> = [
      ["shell", typed("ls -la"), "shell"],
      ["shell", typed("ls\tx\x7f"), "shell"],
      ["shell", typed("", { key: "tab", enter: false }), "pass"],
      ["shell", typed("", { key: "space", enter: false }), "pass"],
      ["shell", typed("", { key: "ctrl-d", enter: false }), "pass"],
      ["shell", typed("", { key: "right", enter: false }), "escalated"],
      ["shell", typed("a\x15b"), "escalated"],
      ["shell", typed("a\u009bb"), "escalated"],
      ["screen", typed("Q"), "pass"],
      ["screen", typed("qq"), "escalated"],
      ["screen", typed("", { key: "ctrl-c", enter: false }), "pass"],
      ["screen", typed("", { key: "tab", enter: false }), "escalated"],
      ["screen", typed("", { key: "backspace", enter: false }), "escalated"],
      ["interpreter", typed("", { key: "enter", enter: false }), "pass"],
      ["interpreter", typed("x = 1"), "escalated"],
      ["program", typed("yes"), "write"],
      ["program", typed("   "), "pass"],
      ["program", typed("", { key: "esc", enter: false }), "escalated"],
    ];
    for (const [kind, input, expected] of cases) {
      const v = judgeInput(kind, input, "prog");
      const got = v.kind === "level" ? v.risk : v.kind;
      expect(got, `${kind} ${JSON.stringify(input)}`).toBe(expected);
    }
  });

  it("a shell line left unsent: edited by later keys, graded whole when sent, gone after Enter or Ctrl-C", () => {
    const pending = lineLeftPending(typed("rm -rf /tmp/ab", { enter: false }), "");
    expect(pending).toBe("rm -rf /tmp/ab");
    // Still unsent, the line runs nothing; Enter sends it and it is graded as it now reads.
    expect(judgeInput("shell", typed("", { key: "backspace", enter: false }), "bash", pending)).toEqual({ kind: "pass" });
    expect(judgeInput("shell", typed("", { key: "enter", enter: false }), "bash", pending)).toEqual({ kind: "shell", line: "rm -rf /tmp/ab" });
    expect(judgeInput("shell", typed("c"), "bash", pending)).toEqual({ kind: "shell", line: "rm -rf /tmp/abc" });
    expect(lineLeftPending(typed("", { key: "backspace", enter: false }), pending)).toBe("rm -rf /tmp/a");
    expect(lineLeftPending(typed("", { key: "enter", enter: false }), pending)).toBe("");
    expect(lineLeftPending(typed("", { key: "ctrl-c", enter: false }), pending)).toBe("");
    expect(lineLeftPending(typed("echo a\necho b", { enter: false }), "")).toBe("echo b");
    expect(editedLine("ab\x7f\bc\r\nd")).toBe("c\nd");
    expect(editedLine("a\n\x7f")).toBeNull();
  });

  it("a foreground without any name is no foreground", () => {
    expect(parseForeground(undefined)).toBeNull();
    expect(parseForeground({ program: "", programs: [], lineMode: true })).toBeNull();
    expect(parseForeground({ program: "less", programs: ["less", 3], lineMode: false, alternateScreen: true })).toEqual({ program: "less", programs: ["less"], lineMode: false, alternateScreen: true });
  });
});
