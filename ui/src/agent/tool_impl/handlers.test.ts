// The tool handlers one call at a time against the real native commands of a `vekctl` child:
// workspaces of two folders, read windows and the token check, media, argument refusals and
// the read scope and denied paths of the sandbox.
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { deliverEvents } from "../../platform/bridge";
import { setCallOverride } from "../../platform/native_call";
import { HAVE_VEKCTL, makeOutsideDir, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals } from "../approvals";
import type { ToolResult, ToolRunContext } from "../pipeline";
import type { WorkspaceSecurity } from "../workspaces/types";
import { isKnownTool } from "../tools";
import { SHELL_AND_FILE_TOOLS, shellAndFileHandlers, type ToolWorkspace } from ".";
import { CANCELLED_TEXT } from "./shell";

// A 1x1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

// A one-page PDF whose text layer says "hidden words".
function pdfWithText(): Buffer {
  const stream = "BT /F1 12 Tf 20 100 Td (hidden words) Tj ET";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

let runner: Vekctl;
const seen: string[] = [];
// Called with the arguments of each native run_shell as it starts.
let onRunShell: ((args: Record<string, unknown>) => void) | null = null;
let one: string;
let two: string;
let outside: string;
const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w", always: { read: () => [], write: () => {} } });

beforeAll(() => {
  if (!HAVE_VEKCTL) return;
  runner = startVekctl();
  setCallOverride((command, args = {}) => {
    seen.push(command);
    if (command === "run_shell") onRunShell?.(args as Record<string, unknown>);
    return runner.invoke(command, args);
  });
  one = mkdtempSync(join(tmpdir(), "vek-root-one-"));
  two = mkdtempSync(join(tmpdir(), "vek-root-two-"));
  outside = makeOutsideDir("handlers-outside-");
  writeFileSync(join(one, "a.txt"), "needle here\n");
  writeFileSync(join(two, "b.txt"), "nothing\n");
  writeFileSync(join(one, "lines.txt"), Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join("\n") + "\n");
  writeFileSync(join(one, "wide.txt"), "x".repeat(120_000) + "\n");
  writeFileSync(join(one, "dot.png"), PNG);
  writeFileSync(join(one, "broken.png"), "not a png at all");
  writeFileSync(join(outside, "plain.txt"), "outside text\n");
  mkdirSync(join(outside, "denied"));
  writeFileSync(join(outside, "denied", "x.txt"), "no\n");
  writeFileSync(join(outside, "denied", "secret.png"), PNG);
  writeFileSync(join(outside, "denied", "secret.pdf"), pdfWithText());
  mkdirSync(join(outside, ".ssh"));
  writeFileSync(join(outside, ".ssh", "key.png"), PNG);
  // Links inside the workspace whose names say nothing of where they lead.
  symlinkSync(join(outside, "denied", "x.txt"), join(one, "note.txt"));
  symlinkSync(join(outside, "denied", "secret.png"), join(one, "pic.png"));
  symlinkSync(join(outside, "denied", "secret.pdf"), join(one, "doc.pdf"));
  symlinkSync(join(outside, ".ssh", "key.png"), join(one, "key.png"));
});
afterAll(async () => {
  setCallOverride(null);
  if (!HAVE_VEKCTL) return;
  await runner.stop();
  removeHome(runner.home);
  for (const d of [one, two, outside]) rmSync(d, { recursive: true, force: true });
});

const ctx: ToolRunContext = { sessionId: "s1", messageId: "m1", offeredTools: [], toolCallId: "t1" };

function tools(roots: ToolWorkspace["roots"], security?: WorkspaceSecurity) {
  const workspace: ToolWorkspace = { id: "w", name: "W", roots, security };
  return shellAndFileHandlers({ workspace: () => workspace, approvals });
}

const call = (handlers: ReturnType<typeof tools>, name: string, args: Record<string, unknown>): Promise<ToolResult> => handlers[name](args, ctx);

describe.skipIf(!HAVE_VEKCTL)("a workspace of two folders", () => {
  const h = () => tools([{ path: one, name: "First" }, { path: two }]);

  it("grep without a path searches every root, one block each, the empty one saying so", async () => {
    const r = await call(h(), "grep", { pattern: "needle" });
    expect(r.ok).toBe(true);
    expect(r.content).toBe(`1 matches across 1 files\n\n<root name="First" path="${one}">\na.txt\n1:needle here\n</root>\n\n<root name="${two.split("/").pop()}" path="${two}">\n(no matches)\n</root>`);
    expect(r.meta?.matches).toEqual([{ file: "a.txt", line: 1, text: "needle here" }]);
  });

  it("grep with an absolute path searches only the root that holds it", async () => {
    const r = await call(h(), "grep", { pattern: "nothing", path: two, output_mode: "files_with_matches" });
    expect(r.content).toBe("1 matches across 1 files\n\nb.txt");
  });

  it("glob lists absolute paths per root; list_dir of the workspace lists the roots", async () => {
    const g = await call(h(), "glob", { pattern: "*.txt" });
    expect(g.meta?.files).toEqual(expect.arrayContaining([join(one, "a.txt"), join(two, "b.txt")]));
    const l = await call(h(), "list_dir", {});
    expect(JSON.parse(l.content)).toEqual({ path: ".", workspace_directories: [{ path: one, name: "First" }, { path: two, name: two.split("/").pop() }] });
  });

  it.each([
    ["read_file", { path: "a.txt" }, "This workspace has 2 directories, so a relative path has no single base"],
    ["run_shell", { command: "ls" }, "This workspace has 2 directories, so run_shell needs an explicit absolute `cwd`."],
    ["run_background", { command: "ls", cwd: "sub" }, '`cwd` must be absolute in a workspace of 2 directories; "sub" is not.'],
    ["run_shell", { command: "cd sub && ls" }, "so run_shell needs an explicit absolute `cwd`."],
    ["memory_write", { heading: "h", content: "c" }, "give `root` as one of them"],
  ])("%s %j is refused with the roots listed", async (name, args, words) => {
    const r = await call(h(), name, args);
    expect(r.ok).toBe(false);
    expect(r.content).toContain(words);
    expect(r.content).toContain(`  ${one} (First)`);
    expect(r.content).toContain(`  ${two}`);
  });
});

describe.skipIf(!HAVE_VEKCTL)("read_file", () => {
  const h = () => tools([{ path: one }]);

  it("reads a window and says how to go on", async () => {
    const r = await call(h(), "read_file", { path: "lines.txt", offset: 5, limit: 3 });
    expect(r.ok).toBe(true);
    expect(r.meta).toMatchObject({ startLine: 5, endLine: 7, totalLines: 30, hasMore: true });
    expect(r.content).toContain("line 5");
    expect(r.content).not.toContain("line 8");
    expect(r.content).toContain('[23 of 30 lines not read yet; continue with read_file({"path": "lines.txt", "offset": 8})');
  });

  it("refuses a window over the token limit and returns nothing of it", async () => {
    const r = await call(h(), "read_file", { path: "wide.txt" });
    expect(r).toMatchObject({ ok: false, error: "read_file range too large" });
    expect(r.content).toMatch(/about 300\d\d tokens, over the 25000-token limit for one call, so nothing was returned/);
    expect(r.content).not.toContain("xxxx");
  });

  it("attaches an image and names its size; an undecodable one fails", async () => {
    const r = await call(h(), "read_file", { path: "dot.png" });
    expect(r.content).toBe(`[image] ${join(one, "dot.png")} (1x1, ${PNG.length} bytes on disk) is attached below. Read it visually; do not guess its contents from the filename.`);
    expect(r.images?.[0]).toMatchObject({ detail: "high" });
    expect(r.images?.[0].url).toMatch(/^data:image\/\w+;base64,/);
    const bad = await call(h(), "read_file", { path: "broken.png" });
    expect(bad.ok).toBe(false);
    expect(bad.content).toMatch(new RegExp(`^(Failed to decode image: |Cannot read image )${join(one, "broken.png")}`));
  });

  it.each([
    [{}, 'INVALID_ARGUMENT: missing path: expected a file path (the parameter name is "path")'],
    [{ path: "~/x" }, 'INVALID_ARGUMENT: invalid path: ~/x: "~" is not expanded; give the absolute path'],
  ])("%j is refused", async (args, message) => {
    expect((await call(h(), "read_file", args)).content).toBe(message);
  });
});

describe.skipIf(!HAVE_VEKCTL)("argument refusals of the task tools", () => {
  const h = () => tools([{ path: one }]);
  it.each([
    ["run_shell", { command: "   " }, "empty", "command is empty"],
    ["monitor", { command: "ls" }, "missing_description", "description is empty"],
    ["monitor", { command: "ls", description: "d", pattern: "(" }, "bad_pattern", "pattern is not a valid regular expression: "],
    ["task_output", { task_id: "bg-1", until: "[" }, "bad_pattern", "until is not a valid regular expression: "],
    ["task_input", { text: "x" }, "missing_id", "task_id is required"],
    ["task_input", { task_id: "bg-1", key: "f5" }, "bad_input", 'Unknown key "f5". Known keys: enter, tab, esc, escape, up, down'],
    ["task_input", { task_id: "bg-1" }, "bad_input", "Nothing to send"],
    ["kill_task", {}, "missing_id", "task_id is required"],
    ["edit", { old_string: "a", new_string: "b" }, "empty_path", "path is empty"],
    ["grep", {}, "empty_pattern", "pattern is empty"],
    ["memory_search", { query: " " }, "empty_query", "query is empty"],
    ["memory_write", { heading: "h" }, "empty", "heading and content both cannot be empty"],
  ])("%s %j → %s", async (name, args, error, words) => {
    const r = await call(h(), name, args);
    expect(r).toMatchObject({ ok: false, error });
    expect(r.content).toContain(words);
  });

  it("task_output without a task lists none when nothing runs", async () => {
    expect((await call(h(), "task_output", {})).content).toBe("No background tasks right now.");
  });
});

describe.skipIf(!HAVE_VEKCTL)("the sandbox's read rules", () => {
  const security = (readScope: "all" | "workspaceAndSystem", extraDeny: string[] = []): WorkspaceSecurity => ({
    approvalMode: "ask",
    sandbox: { mode: "workspace", readScope, extraWritable: [], extraDeny },
  });

  it("a denied path is refused for every read tool", async () => {
    const h = tools([{ path: one }], security("all", [join(outside, "denied")]));
    for (const [name, args] of [
      ["read_file", { path: join(outside, "denied", "x.txt") }],
      ["grep", { pattern: "no", path: join(outside, "denied") }],
      ["glob", { pattern: "*", path: join(outside, "denied") }],
      ["list_dir", { path: join(outside, "denied") }],
    ] as const) {
      const r = await call(h, name, args);
      expect(r, name).toMatchObject({ ok: false, error: "SANDBOX_DENIED" });
    }
    expect((await call(h, "read_file", { path: join(outside, "plain.txt") })).content).toContain("outside text");
  });

  it.each([
    ["text", "note.txt"],
    ["an image", "pic.png"],
    ["a PDF", "doc.pdf"],
  ])("a link in the workspace to %s under a denied path is refused and nothing is attached", async (_, name) => {
    const h = tools([{ path: one }], security("all", [join(outside, "denied")]));
    const r = await call(h, "read_file", { path: name });
    expect(r).toMatchObject({ ok: false, error: "SANDBOX_DENIED" });
    expect(r.images ?? []).toEqual([]);
  });

  it("a link in the workspace to an image among credentials asks first; a refusal attaches nothing", async () => {
    const h = tools([{ path: one }], security("all"));
    const pending = call(h, "read_file", { path: "key.png" });
    await new Promise<void>((resolve) => {
      const stop = approvals.actionQueue.subscribe((c) => {
        if (!c) return;
        stop();
        expect(c.payload).toMatchObject({ kind: "credential_read" });
        expect(String(c.payload.detail)).toContain(join(outside, ".ssh", "key.png"));
        approvals.actionQueue.reject(c.id);
        resolve();
      });
    });
    const r = await pending;
    expect(r).toMatchObject({ ok: false, error: "unauthorized" });
    expect(r.images ?? []).toEqual([]);
  });

  it("a workspace-and-system scope asks before reading elsewhere, and reads system files freely", async () => {
    const h = tools([{ path: one }], security("workspaceAndSystem"));
    const pending = call(h, "read_file", { path: join(outside, "plain.txt") });
    await new Promise<void>((resolve) => {
      const stop = approvals.actionQueue.subscribe((c) => {
        if (!c) return;
        stop();
        expect(c.payload).toMatchObject({ kind: "file_read", title: `Let the agent read ${join(outside, "plain.txt")}?` });
        approvals.actionQueue.reject(c.id);
        resolve();
      });
    });
    expect(await pending).toMatchObject({ ok: false, error: "unauthorized" });
    expect((await call(h, "read_file", { path: "/etc/hostname" })).ok).toBe(true);
    expect(approvals.actionQueue.snapshot()).toBeNull();
  });
});

describe("the handlers by name", () => {
  it("are all tools of the registry", () => {
    expect(SHELL_AND_FILE_TOOLS.filter((name) => !isKnownTool(name))).toEqual([]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("the working directory of run_shell", () => {
  it.each([
    ["an absolute leading cd", () => ({ command: `cd ${two} && pwd` })],
    ["an explicit cwd", () => ({ command: "pwd", cwd: two })],
  ])("%s in a workspace of two folders runs there", async (_, args) => {
    const r = await tools([{ path: one }, { path: two }]).run_shell(args(), ctx);
    expect(JSON.parse(r.content).stdout.trim()).toBe(two);
  });

  it("a relative leading cd is the command's own business", async () => {
    mkdirSync(join(one, "sub"), { recursive: true });
    const r = await tools([{ path: one }]).run_shell({ command: "cd sub && pwd" }, ctx);
    expect(JSON.parse(r.content).stdout.trim()).toBe(join(one, "sub"));
  });
});

describe.skipIf(!HAVE_VEKCTL)("stopping a turn during run_shell", () => {
  it("cancels the native run and answers cancelled", async () => {
    const h = tools([{ path: one }]);
    const stop = new AbortController();
    const began = Date.now();
    const pending = h.run_shell({ command: "sleep 4" }, { ...ctx, signal: stop.signal });
    await new Promise((r) => setTimeout(r, 700));
    stop.abort();
    const r = await pending;
    expect(r).toMatchObject({ ok: false, error: "cancelled", content: CANCELLED_TEXT, meta: { phase: "cancelled" } });
    // The answer does not wait for the command (the runner here answers in order, so the
    // cancel itself lands after the run).
    expect(Date.now() - began).toBeLessThan(3000);
    expect(seen).toContain("shell_cancel");
  });
});

describe.skipIf(!HAVE_VEKCTL)("live output of run_shell", () => {
  it("follows the run's own output events, keeping the last 8000 characters", async () => {
    const h = tools([{ path: one }]);
    const live: string[] = [];
    onRunShell = (args) => {
      const runId = String(args.runId);
      expect(runId).toMatch(/^shell-s1-\d+-[0-9a-z]{5}$/);
      setTimeout(() => {
        deliverEvents([
          { event: "shell://output", payload: { runId: "shell-other", stream: "stdout", chunk: "not ours" } },
          { event: "shell://output", payload: { runId, stream: "stdout", chunk: "a".repeat(5000) } },
          { event: "shell://output", payload: { runId, stream: "stderr", chunk: "b".repeat(4000) } },
        ]);
      }, 100);
    };
    const r = await h.run_shell({ command: "sleep 1" }, { ...ctx, onToolMeta: (_id, meta) => live.push(String(meta.liveOutput)) });
    onRunShell = null;
    expect(r.ok).toBe(true);
    expect(live).toEqual(["a".repeat(5000), "a".repeat(4000) + "b".repeat(4000)]);
  });
});
