// The conversation database opened ahead of its step, against the real native surface (vekctl):
// the open goes out at once, the later wait sees its outcome, and a failed open is handed to
// that wait instead of escaping as an unhandled rejection in between.
import { existsSync, mkdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { InvokeFn } from "../platform/types";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../test_support/native_runner";

let native: NativeRunner | null = null;

beforeAll(async () => {
  native = await startNativeRunner();
});

afterAll(() => native?.stop());

// A fresh copy of the module (its open is asked once per page) over the runner's surface.
async function freshModule() {
  vi.resetModules();
  const { createNativeAdapter, installPlatform } = await import("../platform/adapter");
  const calls: string[] = [];
  const invoke: InvokeFn = (command, args, options) => {
    calls.push(command);
    return native!.invoke(command, args, options);
  };
  installPlatform(createNativeAdapter(invoke));
  const mod = await import("./database");
  return { ...mod, calls };
}

function databaseFile(): string {
  return join(native!.home, "config", "com.brumsko.vekagent", "vek-agent.db");
}

// Lets the open settle while nobody waits for it yet, and collects what went unhandled.
async function settleUnwatched(): Promise<unknown[]> {
  const unhandled: unknown[] = [];
  const onUnhandled = (reason: unknown) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    await new Promise((resolve) => setTimeout(resolve, 1500));
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
  return unhandled;
}

describe.skipIf(!existsSync(VEKCTL))("the conversation database opened ahead", () => {
  it("hands a failed open to the later wait, then opens once the cause is gone", async () => {
    // A folder where the database file belongs: the native open fails.
    mkdirSync(databaseFile(), { recursive: true });
    const failing = await freshModule();
    failing.startDatabaseOpen();
    failing.startDatabaseOpen();
    expect(await settleUnwatched()).toEqual([]);
    await expect(failing.databaseOpened()).rejects.toThrow();
    expect(failing.calls.filter((c) => c === "plugin:sql|load")).toHaveLength(1);

    rmSync(databaseFile(), { recursive: true });
    const opening = await freshModule();
    opening.startDatabaseOpen();
    expect(await settleUnwatched()).toEqual([]);
    await opening.databaseOpened();
    await opening.databaseOpened();
    expect(statSync(databaseFile()).isFile()).toBe(true);
    expect(opening.calls.filter((c) => c === "plugin:sql|load")).toHaveLength(1);
  });

  it("asks for the open itself when the wait comes first", async () => {
    const mod = await freshModule();
    await mod.databaseOpened();
    expect(mod.calls).toEqual(["plugin:sql|load"]);
  });
});
