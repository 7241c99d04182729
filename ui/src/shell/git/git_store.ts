// The Git store of the panel: per workspace directory the repository's state (status, branches,
// diff statistics), refreshed one at a time per directory, when subscribed (unless fresh), every
// 15 s while the page shows and no operation runs, and on window focus; and the operations on
// it (switch, new branch, commit all, push, pull, fetch), one at a time per directory, each
// ending with a refresh. Every command goes through `git_exec`, on this computer only.
import { createStore, type Store } from "../../stores/store";
import {
  BRANCH_FORMAT, failureSummary, isValidBranchName, lastLine, LOG_FORMAT, parseBranches, parseLog, parsePorcelain, sumNumstat,
  type GitBranch, type GitCommit, type GitEntry, type GitStatus,
} from "./git_status";

export type GitPhase = "idle" | "loading" | "ready" | "not_repo" | "no_git" | "unavailable" | "error";

export interface GitRepoState {
  phase: GitPhase;
  status: GitStatus | null;
  branches: GitBranch[];
  diffstat: { adds: number; dels: number } | null;
  error: string | null;
  busy: string | null;
  updatedAt: number;
}

export interface GitRun {
  stdout: string;
  stderr: string;
  exitCode: number | null;
}

export interface GitHost {
  exec(root: string, args: string[], timeoutMs?: number): Promise<GitRun>;
  // False while controlling another computer: Git runs only where the panel runs.
  local(): boolean;
  now(): number;
}

export const FRESH_MS = 8000;
export const POLL_MS = 15000;
export const NETWORK_TIMEOUT_MS = 120000;
export const DIFFSTAT_TIMEOUT_MS = 5000;
export const LOG_COUNT = 20;
export const BUSY_ERROR = "BUSY: another git operation is still running";
export const LOCAL_ONLY_ERROR = "NOT_SUPPORTED: git operations require the desktop app running locally";

const IDLE: GitRepoState = { phase: "idle", status: null, branches: [], diffstat: null, error: null, busy: null, updatedAt: 0 };

export type GitOp = "switch" | "newBranch" | "commit" | "push" | "pull" | "fetch";

export interface GitOpResult {
  op: GitOp;
  // The line the success notice carries.
  detail: string;
}

export class GitOpError extends Error {
  constructor(readonly op: GitOp, message: string) {
    super(message);
    this.name = "GitOpError";
  }
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ""));

export class GitStore {
  readonly state: Store<Record<string, GitRepoState>> = createStore<Record<string, GitRepoState>>({});
  private refreshing = new Map<string, Promise<void>>();
  private operating = new Set<string>();

  constructor(private readonly host: GitHost) {}

  of(root: string): GitRepoState {
    return this.state.get()[root] ?? IDLE;
  }

  private patch(root: string, p: Partial<GitRepoState>): void {
    this.state.set((s) => ({ [root]: { ...(s[root] ?? IDLE), ...p } }));
  }

  private exec(root: string, args: string[], timeoutMs?: number): Promise<GitRun> {
    if (!this.host.local()) return Promise.reject(new Error(LOCAL_ONLY_ERROR));
    return this.host.exec(root, args, timeoutMs);
  }

  // One refresh per directory at a time: a second call joins the running one.
  refresh(root: string): Promise<void> {
    const running = this.refreshing.get(root);
    if (running) return running;
    const work = this.readRepo(root).finally(() => this.refreshing.delete(root));
    this.refreshing.set(root, work);
    return work;
  }

  refreshIfStale(root: string): Promise<void> {
    const s = this.of(root);
    if (s.updatedAt > 0 && this.host.now() - s.updatedAt < FRESH_MS) return Promise.resolve();
    return this.refresh(root);
  }

  private async readRepo(root: string): Promise<void> {
    if (this.of(root).phase === "idle") this.patch(root, { phase: "loading" });
    let run: GitRun;
    try {
      run = await this.exec(root, ["status", "--porcelain=v1", "-z", "-b", "--untracked-files=all"]);
    } catch (err) {
      const text = errorText(err);
      const phase: GitPhase = text.startsWith("UNAVAILABLE:") ? "no_git" : text.startsWith("NOT_SUPPORTED:") ? "unavailable" : "error";
      this.patch(root, { phase, error: text, status: null, updatedAt: this.host.now() });
      return;
    }
    if (run.exitCode !== 0) {
      const notRepo = /not a git repository/i.test(run.stderr);
      this.patch(root, { phase: notRepo ? "not_repo" : "error", error: failureSummary(run.stderr, "", run.exitCode), status: null, branches: [], diffstat: null, updatedAt: this.host.now() });
      return;
    }
    const status = parsePorcelain(run.stdout);
    const branches = await this.exec(root, ["for-each-ref", `--format=${BRANCH_FORMAT}`, "--sort=-committerdate", "refs/heads"])
      .then((r) => (r.exitCode === 0 ? parseBranches(r.stdout) : []), () => []);
    const tracked = status.entries.some((e) => e.kind !== "untracked");
    const diffstat = tracked && !status.header.noCommits
      ? await this.exec(root, ["diff", "--numstat", "HEAD"], DIFFSTAT_TIMEOUT_MS).then((r) => (r.exitCode === 0 ? sumNumstat(r.stdout) : null), () => null)
      : { adds: 0, dels: 0 };
    this.patch(root, { phase: "ready", status, branches, diffstat, error: null, updatedAt: this.host.now() });
  }

  // Runs one operation; a second one on the same directory fails at once. Ends with a refresh,
  // whether it worked or not.
  private async operate(root: string, op: GitOp, steps: (run: (args: string[], timeoutMs?: number) => Promise<GitRun>) => Promise<string>): Promise<GitOpResult> {
    if (this.operating.has(root)) throw new GitOpError(op, BUSY_ERROR);
    this.operating.add(root);
    this.patch(root, { busy: op });
    try {
      const run = async (args: string[], timeoutMs?: number) => {
        const r = await this.exec(root, args, timeoutMs);
        if (r.exitCode !== 0) throw new GitOpError(op, failureSummary(r.stderr, r.stdout, r.exitCode));
        return r;
      };
      const detail = await steps(run);
      return { op, detail };
    } catch (err) {
      throw err instanceof GitOpError ? err : new GitOpError(op, errorText(err));
    } finally {
      this.operating.delete(root);
      this.patch(root, { busy: null });
      await this.refresh(root);
    }
  }

  isBusy(root: string): boolean {
    return this.operating.has(root);
  }

  switchBranch(root: string, name: string): Promise<GitOpResult> {
    return this.operate(root, "switch", async (run) => {
      await run(["switch", name]);
      return name;
    });
  }

  createBranch(root: string, raw: string): Promise<GitOpResult> {
    const name = raw.trim();
    if (!isValidBranchName(name)) return Promise.reject(new GitOpError("newBranch", `invalid branch name: ${name}`));
    return this.operate(root, "newBranch", async (run) => {
      await run(["switch", "-c", name]);
      return name;
    });
  }

  commitAll(root: string, message: string): Promise<GitOpResult> {
    if (!message.trim()) return Promise.reject(new GitOpError("commit", "the commit message is empty"));
    return this.operate(root, "commit", async (run) => {
      await run(["add", "-A"]);
      const r = await run(["commit", "-m", message]);
      return r.stdout.split("\n").find((l) => l.startsWith("[")) ?? lastLine(r.stdout);
    });
  }

  // With a live upstream a plain push; otherwise the branch is published to origin.
  push(root: string): Promise<GitOpResult> {
    const header = this.of(root).status?.header;
    const args = pushArgs(header?.upstream ?? null, header?.gone ?? false, header?.detached ? null : (header?.branch ?? null));
    return this.operate(root, "push", async (run) => {
      const r = await run(args, NETWORK_TIMEOUT_MS);
      return lastLine(r.stderr) || lastLine(r.stdout);
    });
  }

  pull(root: string): Promise<GitOpResult> {
    return this.operate(root, "pull", async (run) => lastLine((await run(["pull", "--ff-only"], NETWORK_TIMEOUT_MS)).stdout));
  }

  fetch(root: string): Promise<GitOpResult> {
    return this.operate(root, "fetch", async (run) => {
      const r = await run(["fetch", "--prune"], NETWORK_TIMEOUT_MS);
      return lastLine(r.stderr) || lastLine(r.stdout);
    });
  }

  // Reading, outside the operations: one file's change against the last commit, and the log.
  async diffOf(root: string, entry: GitEntry): Promise<string> {
    const args = entry.kind === "untracked"
      ? ["diff", "--no-color", "--no-index", "--", "/dev/null", entry.path]
      : ["diff", "--no-color", "HEAD", "--", ...(entry.from ? [entry.from] : []), entry.path];
    const r = await this.exec(root, args);
    // "diff --no-index" exits 1 when the files differ.
    if (r.exitCode !== 0 && !(entry.kind === "untracked" && r.exitCode === 1)) throw new Error(failureSummary(r.stderr, "", r.exitCode));
    return r.stdout;
  }

  async log(root: string, count = LOG_COUNT): Promise<GitCommit[]> {
    if (this.of(root).status?.header.noCommits) return [];
    const r = await this.exec(root, ["log", "-n", String(count), `--pretty=format:${LOG_FORMAT}`]);
    if (r.exitCode !== 0) throw new Error(failureSummary(r.stderr, "", r.exitCode));
    return parseLog(r.stdout);
  }
}

export function pushArgs(upstream: string | null, gone: boolean, branch: string | null): string[] {
  if (upstream && !gone) return ["push"];
  if (branch) return ["push", "-u", "origin", branch];
  return ["push"];
}

// Keeps subscribed directories fresh: at once when stale, every 15 s while the page shows and
// no operation runs, and when the window gets the focus back.
export function subscribeRepo(store: GitStore, root: string, env: { visible(): boolean; onFocus(listener: () => void): () => void } = browserEnv): () => void {
  void store.refreshIfStale(root);
  const timer = setInterval(() => {
    if (env.visible() && !store.isBusy(root)) void store.refresh(root);
  }, POLL_MS);
  const stopFocus = env.onFocus(() => void store.refreshIfStale(root));
  return () => {
    clearInterval(timer);
    stopFocus();
  };
}

const browserEnv = {
  visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
  onFocus: (listener: () => void) => {
    if (typeof window === "undefined") return () => {};
    window.addEventListener("focus", listener);
    return () => window.removeEventListener("focus", listener);
  },
};
