// The Git store against real repositories made by the test, through the real git program.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { BUSY_ERROR, GitStore, LOCAL_ONLY_ERROR, pushArgs, type GitHost, type GitRun } from "./git_store";

const run = promisify(execFile);
const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

function tempDir(): string {
  const d = mkdtempSync(join(tmpdir(), "vek-git-"));
  dirs.push(d);
  return d;
}

const ENV = { ...process.env, GIT_AUTHOR_NAME: "T", GIT_AUTHOR_EMAIL: "t@example.test", GIT_COMMITTER_NAME: "T", GIT_COMMITTER_EMAIL: "t@example.test", GIT_CONFIG_NOSYSTEM: "1", HOME: tmpdir() };

async function git(cwd: string, ...args: string[]): Promise<string> {
  return (await run("git", args, { cwd, env: ENV })).stdout;
}

function realHost(calls: string[][] = []): GitHost {
  return {
    exec: async (root, args): Promise<GitRun> => {
      calls.push(args);
      try {
        const r = await run("git", args, { cwd: root, env: ENV, maxBuffer: 1 << 24 });
        return { stdout: r.stdout, stderr: r.stderr, exitCode: 0 };
      } catch (err) {
        const e = err as { stdout?: string; stderr?: string; code?: number };
        return { stdout: e.stdout ?? "", stderr: e.stderr ?? "", exitCode: typeof e.code === "number" ? e.code : 1 };
      }
    },
    local: () => true,
    now: () => Date.now(),
  };
}

async function repo(): Promise<string> {
  const root = tempDir();
  await git(root, "init", "-q", "-b", "main");
  writeFileSync(join(root, "a.txt"), "one\ntwo\n");
  await git(root, "add", "-A");
  await git(root, "commit", "-qm", "First commit");
  return root;
}

describe("the repository state", () => {
  it("reads status, branches and line totals of a real repository", async () => {
    const root = await repo();
    writeFileSync(join(root, "a.txt"), "one\nTWO\nthree\n");
    writeFileSync(join(root, "new.txt"), "fresh\n");
    const store = new GitStore(realHost());
    await store.refresh(root);
    const s = store.of(root);
    expect(s.phase).toBe("ready");
    expect(s.status?.header).toMatchObject({ branch: "main", upstream: null });
    expect(s.status?.entries.map((e) => [e.path, e.kind])).toEqual([["a.txt", "modified"], ["new.txt", "untracked"]]);
    expect(s.branches).toEqual([expect.objectContaining({ name: "main", current: true })]);
    expect(s.diffstat).toEqual({ adds: 2, dels: 1 });
    expect((await store.diffOf(root, s.status!.entries[0])).includes("+TWO")).toBe(true);
    expect((await store.diffOf(root, s.status!.entries[1])).includes("+fresh")).toBe(true);
    expect((await store.log(root)).map((c) => c.subject)).toEqual(["First commit"]);
  });

  it("a directory outside any repository is not_repo; a host without git is no_git; remote control is unavailable", async () => {
    const plain = tempDir();
    const store = new GitStore(realHost());
    await store.refresh(plain);
    expect(store.of(plain).phase).toBe("not_repo");
    const missing = new GitStore({ ...realHost(), exec: () => Promise.reject(new Error("UNAVAILABLE: git is not installed or not on PATH")) });
    await missing.refresh(plain);
    expect(missing.of(plain).phase).toBe("no_git");
    const remote = new GitStore({ ...realHost(), local: () => false });
    await remote.refresh(plain);
    expect(remote.of(plain)).toMatchObject({ phase: "unavailable", error: LOCAL_ONLY_ERROR });
  });

  it("runs one refresh per directory at a time", async () => {
    const root = await repo();
    const calls: string[][] = [];
    const store = new GitStore(realHost(calls));
    await Promise.all([store.refresh(root), store.refresh(root), store.refresh(root)]);
    expect(calls.filter((c) => c[0] === "status")).toHaveLength(1);
  });
});

describe("operations", () => {
  it("commits everything, creates and switches branches, each followed by a refresh", async () => {
    const root = await repo();
    writeFileSync(join(root, "b.txt"), "bee\n");
    const store = new GitStore(realHost());
    await store.refresh(root);
    const done = await store.commitAll(root, "Add b");
    expect(done.detail).toMatch(/^\[main [0-9a-f]+\] Add b$/);
    expect(store.of(root).status?.entries).toEqual([]);
    await store.createBranch(root, "  feature/b ");
    expect(store.of(root).status?.header.branch).toBe("feature/b");
    await store.switchBranch(root, "main");
    expect(store.of(root).status?.header.branch).toBe("main");
    expect(await git(root, "log", "-1", "--pretty=%s")).toBe("Add b\n");
  });

  it.each(["a..b", "x.lock", "-f", "with space"])("refuses the branch name %j before any command runs", async (name) => {
    const root = await repo();
    const calls: string[][] = [];
    const store = new GitStore(realHost(calls));
    await expect(store.createBranch(root, name)).rejects.toThrow(/invalid branch name/);
    expect(calls).toEqual([]);
  });

  it("a second operation on the same directory is refused while one runs", async () => {
    const root = await repo();
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const host = realHost();
    const slow: GitHost = { ...host, exec: async (r, args, ms) => (args[0] === "fetch" ? (await gate, host.exec(r, ["status"], ms)) : host.exec(r, args, ms)) };
    const store = new GitStore(slow);
    const first = store.fetch(root);
    await expect(store.pull(root)).rejects.toThrow(BUSY_ERROR);
    expect(store.of(root).busy).toBe("fetch");
    release();
    await first;
    expect(store.of(root).busy).toBeNull();
  });

  it("pushes a branch without upstream with -u origin and the branch, then plainly once it tracks", async () => {
    const remote = tempDir();
    await git(remote, "init", "-q", "--bare");
    const root = await repo();
    await git(root, "remote", "add", "origin", remote);
    const calls: string[][] = [];
    const store = new GitStore(realHost(calls));
    await store.refresh(root);
    await store.push(root);
    expect(calls.find((c) => c[0] === "push")).toEqual(["push", "-u", "origin", "main"]);
    expect(store.of(root).status?.header.upstream).toBe("origin/main");
    writeFileSync(join(root, "c.txt"), "c\n");
    await store.commitAll(root, "Add c");
    expect(store.of(root).status?.header.ahead).toBe(1);
    await store.push(root);
    expect(calls.filter((c) => c[0] === "push").pop()).toEqual(["push"]);
    expect((await git(remote, "log", "-1", "--pretty=%s", "main")).trim()).toBe("Add c");
  });

  it("a failed operation reports git's own lines and still refreshes", async () => {
    const root = await repo();
    const calls: string[][] = [];
    const store = new GitStore(realHost(calls));
    await expect(store.switchBranch(root, "nowhere")).rejects.toThrow(/nowhere/);
    const at = calls.findIndex((c) => c[0] === "switch");
    expect(calls.slice(at + 1).some((c) => c[0] === "status")).toBe(true);
    expect(store.of(root).busy).toBeNull();
  });

  it.each<[string | null, boolean, string | null, string[]]>([
    ["origin/main", false, "main", ["push"]],
    ["origin/main", true, "main", ["push", "-u", "origin", "main"]],
    [null, false, "dev", ["push", "-u", "origin", "dev"]],
    [null, false, null, ["push"]],
  ])("push arguments for upstream %s (gone %s) on %s", (upstream, gone, branch, args) => {
    expect(pushArgs(upstream, gone, branch)).toEqual(args);
  });
});
