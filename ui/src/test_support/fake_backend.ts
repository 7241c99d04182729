// The fake backend for suites that talk to a backend: a real loopback server (Python) started
// per suite on an ephemeral port, and the contract that scripts its answers.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

// Resolved by hand: the bundler rewrites `new URL(…, import.meta.url)` in DOM suites.
export const FAKE_BACKEND_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/fake_backend") + "/";

export const fakeContract: any = JSON.parse(readFileSync(FAKE_BACKEND_DIR + "contract.json", "utf8"));

export interface FakeBackend {
  base: string;
  stop(): void;
}

// Starts the server and waits for its "listening <port>" line. `signIn` turns on the mode in
// which the account endpoints require a signed-in session.
export async function startFakeBackend(opts: { signIn?: boolean } = {}): Promise<FakeBackend> {
  const args = [FAKE_BACKEND_DIR + "server.py", "--port", "0", ...(opts.signIn ? ["--sign-in"] : [])];
  const child: ChildProcess = spawn("python3", args, { stdio: ["ignore", "pipe", "inherit"] });
  const line: string = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`fake backend exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", resolve);
  });
  return { base: `http://127.0.0.1:${line.split(" ")[1]}`, stop: () => child.kill() };
}

// The address of a loopback port nobody listens on: a backend that cannot be reached.
export async function closedBase(): Promise<string> {
  const { createServer } = await import("node:net");
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}
