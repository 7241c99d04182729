// The fake model server for suites that call models: a real loopback server (Python) started
// per suite on an ephemeral port; tests queue answers and read the requests it logged.
import { spawn, type ChildProcess } from "node:child_process";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const FAKE_MODEL_SERVER = resolve(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/fake_model/server.py");

export interface LoggedRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  style: "openai" | "responses" | "claude" | "gemini";
  body: any;
}

// One scripted answer; see the server's own description for every field.
export type FakeAnswer = Record<string, unknown>;

export interface FakeModel {
  // The OpenAI-compatible base address ("…/v1").
  base: string;
  origin: string;
  script(...answers: FakeAnswer[]): Promise<void>;
  requests(): Promise<LoggedRequest[]>;
  reset(): Promise<void>;
  // Gateway mode: a required key, a panel status page, a price list (see the server).
  configure(config: { key?: string; status?: Record<string, unknown>; pricing?: unknown[]; log?: unknown[]; echoKey?: boolean; refuse?: Record<string, string>; thinks?: boolean; contextWindow?: number } | null): Promise<void>;
  stop(): void;
}

// On an ephemeral port unless one is asked for (that start fails when the port is taken).
export async function startFakeModel(port = 0): Promise<FakeModel> {
  const child: ChildProcess = spawn("python3", [FAKE_MODEL_SERVER, "--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
  const line: string = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`fake model server exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", resolve);
  });
  const origin = `http://127.0.0.1:${line.split(" ")[1]}`;
  return {
    base: origin + "/v1",
    origin,
    script: async (...answers) => {
      await fetch(origin + "/__script", { method: "POST", body: JSON.stringify({ answers }) });
    },
    requests: async () => (await fetch(origin + "/__log")).json(),
    reset: async () => {
      await fetch(origin + "/__log", { method: "DELETE" });
      await fetch(origin + "/__script", { method: "DELETE" });
    },
    configure: async (config) => {
      await fetch(origin + "/__config", config ? { method: "POST", body: JSON.stringify(config) } : { method: "DELETE" });
    },
    stop: () => child.kill(),
  };
}
