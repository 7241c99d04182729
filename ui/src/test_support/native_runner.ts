// The real native command surface for interface suites: `vekctl run` in a child process with
// a home of its own and a private D-Bus session holding an unlocked keyring (gateway keys live
// there), driven one line per call. Null when vekctl is not built.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface, type Interface } from "node:readline";
import { fileURLToPath } from "node:url";
import { NativeError } from "../platform/bridge";
import type { InvokeFn } from "../platform/types";

export const VEKCTL = process.env.VEKCTL ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../../build/vekctl");
const KEYRING_WAIT_MS = 20_000;

export interface NativeRunner {
  invoke: InvokeFn;
  // The runner's HOME, where its files (stores, databases, logs) live.
  home: string;
  // The private session bus the runner speaks to (its keyring lives there; tests may add services).
  busAddress: string;
  // What the runner wrote on its standard error so far (also passed on to ours).
  stderr(): string;
  // Ends the keyring service: from then on the secret store refuses every change.
  stopKeyring(): void;
  stop(): void;
}

function firstLine(child: ChildProcess): Promise<string> {
  return new Promise((res, rej) => {
    child.once("error", rej);
    createInterface({ input: child.stdout! }).once("line", res);
  });
}

function hasOwner(address: string, name: string): boolean {
  const out = spawnSync("dbus-send", [`--bus=${address}`, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", `string:${name}`], { encoding: "utf8" });
  return out.stdout.includes("boolean true");
}

async function privateKeyring(home: string, env: NodeJS.ProcessEnv): Promise<{ address: string; children: ChildProcess[] }> {
  const bus = spawn("dbus-daemon", ["--nofork", "--print-address=1", "--session"], { stdio: ["ignore", "pipe", "ignore"], detached: true, env });
  const address = (await firstLine(bus)).trim();
  const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
    stdio: ["pipe", "ignore", "ignore"],
    detached: true,
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: address },
  });
  keyring.stdin!.end("vek-test-password");
  const deadline = Date.now() + KEYRING_WAIT_MS;
  while (Date.now() < deadline && !hasOwner(address, "org.freedesktop.secrets")) await new Promise((r) => setTimeout(r, 100));
  return { address, children: [keyring, bus] };
}

function answerOf(line: string): unknown {
  const answer = JSON.parse(line) as { ok?: unknown; okBase64?: string; err?: string };
  if (answer.err !== undefined) throw new NativeError(answer.err);
  if (answer.okBase64 !== undefined) {
    const bytes = Buffer.from(answer.okBase64, "base64");
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  }
  return answer.ok;
}

export async function startNativeRunner(): Promise<NativeRunner | null> {
  if (!existsSync(VEKCTL)) return null;
  const home = mkdtempSync(join(tmpdir(), "vek-native-"));
  const base: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: home,
  };
  const { address, children } = await privateKeyring(home, base);
  const child = spawn(VEKCTL, ["run", "-"], { stdio: ["pipe", "pipe", "pipe"], env: { ...base, DBUS_SESSION_BUS_ADDRESS: address } });
  let stderrText = "";
  child.stderr!.on("data", (chunk: Buffer) => {
    stderrText += chunk.toString("utf8");
    process.stderr.write(chunk);
  });
  const lines: Interface = createInterface({ input: child.stdout! });
  const waiting: Array<(line: string) => void> = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  let chain: Promise<unknown> = Promise.resolve();
  // Calls go one at a time: each input line gets the next output line.
  const invoke = (<T>(command: string, args?: Record<string, unknown> | Uint8Array, options?: { headers?: Record<string, string> }) => {
    const call = async () => {
      const request: Record<string, unknown> = { call: command };
      if (args instanceof Uint8Array) request.bodyBase64 = Buffer.from(args).toString("base64");
      else if (args) request.args = args;
      if (options?.headers) request.headers = options.headers;
      const line = new Promise<string>((res) => waiting.push(res));
      child.stdin!.write(JSON.stringify(request) + "\n");
      return answerOf(await line) as T;
    };
    const result = chain.then(call, call);
    chain = result.catch(() => {});
    return result;
  }) as InvokeFn;
  return {
    invoke,
    home,
    busAddress: address,
    stderr: () => stderrText,
    stopKeyring: () => {
      const keyring = children[0];
      if (keyring.pid && keyring.exitCode === null) process.kill(-keyring.pid, "SIGTERM");
    },
    stop: () => {
      child.stdin!.end();
      child.kill();
      for (const c of children) if (c.pid && c.exitCode === null && c.signalCode === null) process.kill(-c.pid, "SIGTERM");
      rmSync(home, { recursive: true, force: true });
    },
  };
}
