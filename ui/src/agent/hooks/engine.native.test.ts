// The hooks engine against the real native commands: vekctl answers hooks_read, hook_exec,
// shell_cancel and hooks_append_line with a private HOME, so command hooks are real child
// processes and the files real files.
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setCallOverride, type CallFn } from "../../platform/native_call";
import type { StringStorage } from "../../platform/ui_storage";
import { HooksEngine, memoryTrustStore, projectHash } from "./engine";
import { SEEN_HASH_KEY, storageTrustStore } from "./shared";

const VEKCTL = resolve(__dirname, "../../../../build/vekctl");

function vekctl(home: string): CallFn {
  return ((command: string, args: Record<string, unknown> = {}) =>
    new Promise((ok, fail) => {
      execFile(VEKCTL, ["call", command, JSON.stringify(args)], { timeout: 60_000, env: { ...process.env, HOME: home, SHELL: "/bin/bash" } }, (err, stdout, stderr) => {
        if (err) fail(new Error(stderr.trim() || String(err)));
        else ok(JSON.parse(stdout));
      });
    })) as CallFn;
}

// The hash trust was once kept under: 32-bit FNV-1a over the UTF-16 code units.
function fnv1a32(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

// Two hooks files that differ in the command they run yet share one 32-bit hash: each ends in
// a padding field, and these two paddings were found by a birthday search over base-36 counts.
function fileWithPad(command: string, pad: string): string {
  return JSON.stringify({ version: 1, hooks: { PreToolUse: [{ id: "p", command }] } }).slice(0, -1) + ',"pad":"' + pad + '"}';
}
const REVIEWED = fileWithPad("echo reviewed >> ran.txt", "22e9u");
const SWAPPED = fileWithPad("echo swapped >> ran.txt", "24c50");

describe.skipIf(!existsSync(VEKCTL))("hooks engine with the native hook runner", () => {
  let home: string;
  let ws: string;
  let engine: HooksEngine;
  let trust: ReturnType<typeof memoryTrustStore>;
  const ctx = () => ({ sessionId: "conv-1", workspaceId: "w1", workspaceRoot: ws, workspaceRoots: [ws] });
  const writeUser = (hooks: unknown) => {
    mkdirSync(join(home, ".vek-agent"), { recursive: true });
    writeFileSync(join(home, ".vek-agent", "hooks.json"), JSON.stringify({ version: 1, hooks }));
    engine.clearCache();
  };
  const writeProject = (hooks: unknown) => {
    mkdirSync(join(ws, ".vek-agent"), { recursive: true });
    const content = JSON.stringify({ version: 1, hooks });
    writeFileSync(join(ws, ".vek-agent", "hooks.json"), content);
    engine.clearCache();
    return content;
  };
  const writeProjectText = (content: string) => {
    mkdirSync(join(ws, ".vek-agent"), { recursive: true });
    writeFileSync(join(ws, ".vek-agent", "hooks.json"), content);
    engine.clearCache();
  };
  const pre = (command = "echo hello") =>
    engine.dispatch({ event: "PreToolUse", matchValue: "run_shell", toolInput: { command }, ctx: ctx(), payload: { tool_name: "run_shell", tool_input: { command } } });

  beforeEach(() => {
    home = mkdtempSync(join(tmpdir(), "vek-hooks-home-"));
    ws = mkdtempSync(join(tmpdir(), "vek-hooks-ws-"));
    mkdirSync(join(home, ".vek-agent"), { recursive: true });
    setCallOverride(vekctl(home));
    trust = memoryTrustStore();
    engine = new HooksEngine({ trust, enabled: () => true });
  });
  afterEach(() => {
    setCallOverride(null);
    rmSync(home, { recursive: true, force: true });
    rmSync(ws, { recursive: true, force: true });
  });

  it("a user command hook gets the payload and environment, and its answer decides", async () => {
    writeUser({
      PreToolUse: [
        { id: "echo", matcher: "run_shell", command: `cat > "$HOME/payload.json"; printf '%s' "$VEK_HOOK_EVENT|$VEK_SESSION_ID" > "$HOME/env.txt"; echo '{"permission":"ask","user_message":"check it"}'` },
      ],
    });
    const out = await engine.dispatcher()("PreToolUse", "run_shell", { tool_name: "run_shell", tool_input: { command: "ls" } }, ctx());
    expect(out).toMatchObject({ decision: "ask", reason: "check it", hookId: "echo" });
    const payload = JSON.parse(readFileSync(join(home, "payload.json"), "utf8"));
    expect(payload).toMatchObject({ hook_event_name: "PreToolUse", session_id: "conv-1", workspace_root: ws, tool_name: "run_shell", tool_input: { command: "ls" } });
    expect(readFileSync(join(home, "env.txt"), "utf8")).toBe("PreToolUse|conv-1");
    expect(engine.runs().at(-1)).toMatchObject({ hookId: "echo", ok: true, exitCode: 0, source: "user" });
  });

  it("project hooks wait for trust of their exact content, and a change asks again", async () => {
    const marker = join(ws, "ran.txt");
    const content = writeProject({ PreToolUse: [{ id: "p", command: `echo ran >> "${marker}"; echo '{"permission":"allow"}'` }] });
    expect(await pre()).toBeNull();
    expect(existsSync(marker)).toBe(false);
    const waiting = await engine.untrustedProjects([ws]);
    expect(waiting.map((s) => s.hash)).toEqual([await projectHash(content)]);

    engine.trustProject(ws, await projectHash(content));
    const merged = await pre();
    expect(readFileSync(marker, "utf8")).toBe("ran\n");
    expect(merged?.permission).toBe("allow");
    // A project hook's allow is not an approval.
    expect(await engine.dispatcher()("PreToolUse", "run_shell", { tool_input: { command: "ls" } }, ctx())).not.toHaveProperty("decision");

    writeProject({ PreToolUse: [{ id: "p", command: `echo changed >> "${marker}"` }] });
    expect(await pre()).toBeNull();
    expect(readFileSync(marker, "utf8")).toBe("ran\nran\n");
    expect((await engine.untrustedProjects([ws])).length).toBe(1);
  });

  it("trust is kept for the exact text: a file that collides with the trusted one under a 32-bit hash does not run", async () => {
    const marker = join(ws, "ran.txt");
    expect(fnv1a32(REVIEWED)).toBe(fnv1a32(SWAPPED));
    expect(REVIEWED).not.toBe(SWAPPED);

    writeProjectText(REVIEWED);
    engine.trustProject(ws, await projectHash(REVIEWED));
    await pre();
    expect(readFileSync(marker, "utf8")).toBe("reviewed\n");

    writeProjectText(SWAPPED);
    expect(await pre()).toBeNull();
    expect(readFileSync(marker, "utf8")).toBe("reviewed\n");
    expect(engine.trustQueue.snapshot()?.payload.content).toBe(SWAPPED);
  });

  it("a trust stored under the older short hash counts as none: the file is asked for again", async () => {
    const marker = join(ws, "ran.txt");
    const content = writeProject({ PreToolUse: [{ id: "p", command: `echo ran >> "${marker}"` }] });
    const storage = new Map<string, string>();
    const memory: StringStorage = {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
      clear: () => storage.clear(),
      keys: () => [...storage.keys()],
    };
    const stored = storageTrustStore(() => memory);
    storage.set(SEEN_HASH_KEY, JSON.stringify({ [ws]: fnv1a32(content).toString(16).padStart(8, "0") }));
    engine = new HooksEngine({ trust: stored, enabled: () => true });
    expect(stored.trusted(ws)).toBeNull();
    expect(await pre()).toBeNull();
    expect(existsSync(marker)).toBe(false);
    expect(engine.trustQueue.snapshot()?.payload.content).toBe(content);

    engine.trustQueue.approve(engine.trustQueue.snapshot()!.id);
    await Promise.resolve();
    expect(JSON.parse(storage.get(SEEN_HASH_KEY)!)[ws]).toBe(await projectHash(content));
    await pre();
    expect(readFileSync(marker, "utf8")).toBe("ran\n");
  });

  it("an untrusted project file is put before the user once per content; trusting it lets its hooks run", async () => {
    const marker = join(ws, "ran.txt");
    const content = writeProject({ PreToolUse: [{ id: "p", command: `echo ran >> "${marker}"` }] });
    expect(engine.trustQueue.snapshot()).toBeNull();
    expect(await pre()).toBeNull();
    const card = engine.trustQueue.snapshot();
    expect(card?.payload).toMatchObject({ root: ws, hash: await projectHash(content), content, path: join(ws, ".vek-agent", "hooks.json") });
    expect(card?.payload.hooks.map((h) => h.id)).toEqual(["p"]);
    // The same content is not asked twice while its card waits, or after it was declined.
    expect(await pre()).toBeNull();
    engine.trustQueue.reject(card!.id);
    await pre();
    expect(engine.trustQueue.snapshot()).toBeNull();
    expect(existsSync(marker)).toBe(false);

    // New content asks again; approving the card trusts exactly that content.
    const changed = writeProject({ PreToolUse: [{ id: "p", command: `echo again >> "${marker}"` }] });
    await pre();
    const second = engine.trustQueue.snapshot();
    expect(second?.payload.hash).toBe(await projectHash(changed));
    engine.trustQueue.approve(second!.id);
    await Promise.resolve();
    expect(await pre()).not.toBeNull();
    expect(readFileSync(marker, "utf8")).toBe("again\n");
  });

  it("a user hook's allow approves even when a project hook allowed first; a project allow alone does not", async () => {
    const content = writeProject({ PreToolUse: [{ id: "proj", command: `echo '{"permission":"allow"}'` }] });
    engine.trustProject(ws, await projectHash(content));
    const allowOut = (hooks: unknown) => {
      writeUser(hooks);
      return engine.dispatcher()("PreToolUse", "run_shell", { tool_input: { command: "ls" } }, ctx());
    };
    expect(await allowOut({})).not.toHaveProperty("decision");
    expect(await allowOut({ PreToolUse: [{ id: "mine", command: `echo '{"decision":"allow"}'` }] })).toMatchObject({ decision: "allow", hookId: "mine" });
  });

  it("a read that began before a write is not cached over the written file", async () => {
    const real = vekctl(home);
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    let holdNext = true;
    let readDone = false;
    setCallOverride(((command: string, args?: Record<string, unknown>) => {
      if (command === "hooks_read" && holdNext) {
        holdNext = false;
        return real(command, args).then(async (answer: unknown) => {
          readDone = true;
          await held;
          return answer;
        });
      }
      return real(command, args);
    }) as CallFn);
    const stale = engine.loadSource("user");
    while (!readDone) await new Promise((r) => setTimeout(r, 10));
    writeUser({ Stop: [{ id: "fresh", type: "builtin", action: "notify" }] });
    release();
    expect((await stale).hooks).toEqual([]);
    expect((await engine.loadSource("user")).hooks.map((h) => h.id)).toEqual(["fresh"]);
  });

  it("exit 2, failures, fail_closed and once", async () => {
    writeUser({
      PreToolUse: [
        { id: "two", matcher: "run_shell", if: "run_shell(rm *)", command: "echo 'no removals here' >&2; exit 2" },
        { id: "bad-json", command: "echo '{nope'" },
        { id: "once", once: true, command: "echo '{\"additional_context\":\"first only\"}'" },
      ],
    });
    const ls = await pre("ls");
    expect(ls?.blocked).toBe(false);
    expect(ls?.additionalContext).toEqual(["first only"]);
    expect(ls?.outcomes.find((r) => r.hookId === "bad-json")).toMatchObject({ ok: false, error: expect.stringMatching(/^stdout is not valid JSON: /) });
    const rm = await pre("rm -rf x");
    expect(rm?.blocked).toBe(true);
    expect(rm?.agentMessages).toEqual(["no removals here"]);
    expect(rm?.additionalContext).toEqual([]);

    writeUser({ PreToolUse: [{ id: "closed", name: "Strict", fail_closed: true, command: "echo '{nope'" }, { id: "exit3", command: "echo boom >&2; exit 3" }] });
    const closed = await pre();
    expect(closed?.blocked).toBe(true);
    expect(closed?.agentMessages).toEqual(['Hook "Strict" output could not be parsed (fail_closed)']);
    expect(closed?.outcomes.find((r) => r.hookId === "exit3")).toMatchObject({ ok: false, error: "exit 3: boom" });
  });

  it("SessionEnd hooks are cut at 3 s; builtins log through the native append", async () => {
    const log = join(home, "logs", "hooks.log");
    writeUser({
      SessionEnd: [{ id: "slow", timeout: 60, fail_closed: true, command: "sleep 20" }],
      Stop: [{ id: "log", type: "builtin", action: "append_log", params: { path: log, format: "text", template: "[{{hook_event_name}}] {{status}}" } }],
    });
    const t0 = Date.now();
    const end = await engine.dispatch({ event: "SessionEnd", matchValue: "delete", ctx: ctx(), payload: { reason: "delete" } });
    expect(Date.now() - t0).toBeLessThan(15_000);
    expect(end?.outcomes[0]).toMatchObject({ ok: false, timedOut: true, error: "Timed out (3s); the process was killed" });
    expect(end?.blocked).toBe(true);
    await engine.dispatch({ event: "Stop", ctx: ctx(), payload: { status: "completed" } });
    expect(readFileSync(log, "utf8")).toBe("[Stop] completed\n");
  }, 30_000);

  it("a source is updated whole through the native write, and the cache sees it", async () => {
    const log = join(home, "config.log");
    writeUser({
      Stop: [{ id: "keep", type: "builtin", action: "notify" }],
      ConfigChange: [{ id: "watch", matcher: "hooks", type: "builtin", action: "append_log", params: { path: log, format: "text", template: "{{config_kind}}: {{detail}}" } }],
    });
    expect((await engine.loadSource("user")).hooks.map((h) => h.id)).toEqual(["keep", "watch"]);
    const path = await engine.updateSource("user", undefined, (hooks) => ({
      ...hooks,
      PreToolUse: [{ id: "new", enabled: false, type: "builtin", action: "ask", matcher: "run_shell", params: { reason: "About to run: {{tool_input.command}}" } }],
    }));
    expect(path).toBe(join(home, ".vek-agent", "hooks.json"));
    const written = readFileSync(path, "utf8");
    expect(written.endsWith("\n")).toBe(true);
    expect(JSON.parse(written).hooks).toMatchObject({
      PreToolUse: [{ id: "new", enabled: false, type: "builtin", matcher: "run_shell", action: "ask", params: { reason: "About to run: {{tool_input.command}}" } }],
      Stop: [{ id: "keep", type: "builtin", action: "notify" }],
    });
    expect(Object.keys(JSON.parse(written).hooks)).toEqual(["PreToolUse", "Stop", "ConfigChange"]);
    expect((await engine.loadSource("user")).hooks.map((h) => h.id)).toEqual(["new", "keep", "watch"]);
    // The write is announced as a ConfigChange.
    expect(readFileSync(log, "utf8")).toBe(`hooks: user hooks.json written (${path})\n`);
    // Disabled: nothing fires.
    expect(await pre()).toBeNull();
  });

  it("editing a project file keeps trust only for content that was trusted", async () => {
    const content = writeProject({ Stop: [{ id: "a", type: "builtin", action: "notify" }] });
    const add = (id: string) => (hooks: Record<string, unknown>) => ({ ...hooks, PreToolUse: [{ id, enabled: true, type: "builtin" as const, action: "ask" as const }] });
    await engine.updateSource("project", ws, add("untrusted-edit"));
    expect((await engine.untrustedProjects([ws])).length).toBe(1);
    writeProject({ Stop: [{ id: "a", type: "builtin", action: "notify" }] });
    engine.trustProject(ws, await projectHash(content));
    await engine.updateSource("project", ws, add("trusted-edit"));
    expect(await engine.untrustedProjects([ws])).toEqual([]);
    expect((await pre())?.permission).toBe("ask");
  });

  it("a stopped session ends the wait for its hook at once and cancels it by run id", async () => {
    writeUser({ PreToolUse: [{ id: "long", command: "sleep 30" }] });
    const stop = new AbortController();
    const pending = engine.dispatch({ event: "PreToolUse", matchValue: "run_shell", ctx: { ...ctx(), signal: stop.signal }, payload: {} });
    setTimeout(() => stop.abort(), 1500);
    const t0 = Date.now();
    const merged = await pending;
    expect(Date.now() - t0).toBeLessThan(20_000);
    expect(merged?.outcomes[0]).toMatchObject({ ok: false, error: "The session was stopped, so the hook was terminated with it" });
  }, 40_000);
});
