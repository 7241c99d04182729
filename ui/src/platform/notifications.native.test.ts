// Desktop notifications through the real native notifier (vekctl) and a real notification
// service on its private bus (python-dbusmock's daemon): a notification the service accepted is
// reported as sent and reaches the desktop once, never again through the fallback path.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../test_support/native_runner";
import { createNativeAdapter, installPlatform } from "./adapter";
import { show } from "./notifications";

const NOTIFY_NAME = "org.freedesktop.Notifications";
const SERVICE_WAIT_MS = 20_000;

let runner: NativeRunner | null = null;
let service: ChildProcess | null = null;

function busCall(args: string[]): string {
  return spawnSync("dbus-send", [`--bus=${runner!.busAddress}`, "--print-reply", ...args], { encoding: "utf8" }).stdout;
}

function serviceRuns(): boolean {
  return busCall(["--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${NOTIFY_NAME}`])
    .includes("boolean true");
}

// How many notifications the service was asked to show.
function notifyCalls(): number {
  const reply = busCall([`--dest=${NOTIFY_NAME}`, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetMethodCalls", "string:Notify"]);
  return reply.split("\n").filter((line) => line.includes("uint64")).length;
}

beforeAll(async () => {
  await initI18n();
  runner = await startNativeRunner();
  if (!runner) return;
  service = spawn("/usr/bin/python3", ["-m", "dbusmock", "--session", "--template", "notification_daemon"], {
    stdio: "ignore",
    detached: true,
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: runner.busAddress },
  });
  const deadline = Date.now() + SERVICE_WAIT_MS;
  while (Date.now() < deadline && !serviceRuns()) await new Promise((r) => setTimeout(r, 100));
  installPlatform(createNativeAdapter(runner.invoke));
}, 60_000);

afterAll(() => {
  if (service?.pid && service.exitCode === null) process.kill(-service.pid, "SIGTERM");
  runner?.stop();
});

describe.skipIf(!existsSync(VEKCTL))("desktop notifications on the native side", () => {
  it("a notification the service accepted counts as sent, once", async () => {
    expect(serviceRuns()).toBe(true);
    const sent = await show({ id: "run-done", title: "Run finished", body: "The agent is done", extra: { conversationId: "c-1" } });
    expect(sent).toBe(true);
    expect(notifyCalls()).toBe(1);
  });
});
