// The native command surface for interface suites: one `vekctl run` child per use, with its
// own HOME, answering invoke calls line by line through the real command table (the store
// plugin writes real files under that HOME).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { InvokeFn } from "../platform/types";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

// The runner of this checkout's build, or the one VEKCTL names.
export const VEKCTL_PATH = process.env.VEKCTL ?? join(REPO, "build", "vekctl");
// A fresh folder that the shell classifier sees as outside every workspace and not temporary:
// beside the build when the checkout is not under a temporary root, else under the home folder.
const TEMP_ROOTS = ["/tmp", "/var/tmp", "/private/tmp", "/private/var/tmp"];
export function makeOutsideDir(prefix: string): string {
  const build = dirname(VEKCTL_PATH);
  const underTemp = TEMP_ROOTS.some((root) => build === root || build.startsWith(`${root}/`));
  const base = underTemp ? join(homedir(), ".cache") : build;
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, prefix));
}
// The full test run sets VEK_REQUIRE_VEKCTL: there a missing runner fails instead of skipping.
export const HAVE_VEKCTL = existsSync(VEKCTL_PATH);
if (!HAVE_VEKCTL && process.env.VEK_REQUIRE_VEKCTL === "1") {
  throw new Error(`the native runner is missing at ${VEKCTL_PATH}: build it first`);
}

export interface Vekctl {
  invoke: InvokeFn;
  home: string;
  // The runner's process id, for benchmarks that read its CPU time.
  pid: number | undefined;
  stop(): Promise<void>;
  // Ends the runner at once with SIGKILL, as a crash would: nothing more is written.
  kill(): Promise<void>;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void };

// Starts a runner; `home` lets a second runner read what a first one wrote.
export function startVekctl(home: string = mkdtempSync(join(tmpdir(), "vek-ui-")), env: Record<string, string> = {}): Vekctl {
  const child: ChildProcess = spawn(VEKCTL_PATH, ["run", "-"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: "", XDG_CONFIG_HOME: "", ...env },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting: Pending[] = [];
  createInterface({ input: child.stdout! }).on("line", (line) => {
    const next = waiting.shift();
    if (!next) return;
    const answer = JSON.parse(line) as { ok?: unknown; okBase64?: string; err?: string };
    if (answer.err !== undefined) next.reject(new Error(answer.err));
    else next.resolve(answer.okBase64 !== undefined ? Buffer.from(answer.okBase64, "base64") : answer.ok);
  });
  child.on("exit", () => {
    for (const p of waiting.splice(0)) p.reject(new Error("vekctl exited"));
  });
  // A write that fails (the runner gone) fails its call, not the whole test run.
  child.stdin!.on("error", () => undefined);
  const invoke = (<T>(command: string, args: Record<string, unknown> | Uint8Array = {}) =>
    new Promise<T>((resolveCall, reject) => {
      // A screen's late call after the test stopped the runner is refused like any failed call.
      if (child.stdin!.writableEnded || child.exitCode !== null) {
        reject(new Error("vekctl stopped"));
        return;
      }
      const pending: Pending = { resolve: resolveCall as (v: unknown) => void, reject };
      waiting.push(pending);
      child.stdin!.write(JSON.stringify({ call: command, args }) + "\n", (err) => {
        if (!err) return;
        const at = waiting.indexOf(pending);
        if (at >= 0) waiting.splice(at, 1);
        reject(err);
      });
    })) as InvokeFn;
  const stop = () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null) return done();
      child.once("exit", () => done());
      child.stdin!.end();
    });
  const kill = () =>
    new Promise<void>((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      child.once("exit", () => done());
      child.kill("SIGKILL");
    });
  return { invoke, home, pid: child.pid, stop, kill };
}

// Where under `home` the application keeps a file of the given name, if it wrote one.
export function findDataFile(home: string, name: string): string | null {
  const walk = (dir: string): string | null => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) {
        const found = walk(path);
        if (found) return found;
      } else if (entry === name) {
        return path;
      }
    }
    return null;
  };
  return existsSync(home) ? walk(home) : null;
}

export function removeHome(home: string): void {
  rmSync(home, { recursive: true, force: true });
}
