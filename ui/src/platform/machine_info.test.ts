// The machine facts wrapper against the real native command: vekctl (built next to the
// interface) answers every call, as a paired computer's command surface would.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setCallOverride, type CallFn } from "./native_call";
import { clearMachineInfoCache, getMachineInfo, toMachineInfo } from "./native";

const VEKCTL = resolve(__dirname, "../../../build/vekctl");

function vekctlCalls() {
  const calls: [string, Record<string, unknown>][] = [];
  const fn = ((command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    return new Promise((ok, fail) => {
      execFile(VEKCTL, ["call", command, JSON.stringify(args)], { timeout: 60_000 }, (err, stdout, stderr) => {
        if (err) fail(new Error(stderr.trim() || String(err)));
        else ok(JSON.parse(stdout));
      });
    });
  }) as CallFn;
  return { calls, fn };
}

describe.skipIf(!existsSync(VEKCTL))("getMachineInfo through the native command", () => {
  let host: ReturnType<typeof vekctlCalls>;
  beforeEach(() => {
    clearMachineInfoCache();
    host = vekctlCalls();
    setCallOverride(host.fn);
  });
  afterEach(() => setCallOverride(null));

  it("answers the machine, and asks once per workspace within a minute", async () => {
    const [a, b] = await Promise.all([getMachineInfo("/tmp"), getMachineInfo("/tmp")]);
    expect(a).toBe(b);
    expect(a).toMatchObject({ os: "linux", arch: "x86_64", workspace: "/tmp" });
    expect(a.tools.map((t) => t.name)).toContain("git");
    expect(Object.keys(a)).toEqual(["os", "arch", "defaultShell", "cwd", "workspace", "tools"]);
    expect(await getMachineInfo("/tmp")).toBe(a);
    const none = await getMachineInfo(null);
    expect(none.workspace).toBeNull();
    expect(host.calls).toEqual([
      ["machine_info", { workspace: "/tmp" }],
      ["machine_info", { workspace: null }],
    ]);
  });

  it("passes a refusal on and does not keep it", async () => {
    const bad = 5 as unknown as string;
    await expect(getMachineInfo(bad)).rejects.toThrow("invalid args `workspace` for command `machine_info`: invalid type: integer `5`, expected a string");
    await expect(getMachineInfo(bad)).rejects.toThrow("invalid args");
    expect(host.calls).toHaveLength(2);
  });
});

describe("machine_info answer shape", () => {
  const good = { os: "linux", arch: "x86_64", defaultShell: "bash", cwd: "/", workspace: null, tools: [{ name: "git", path: "/usr/bin/git", version: "2.43.0" }] };
  it.each<[string, unknown]>([
    ["not an object", "linux"],
    ["no os", { ...good, os: undefined }],
    ["workspace of another type", { ...good, workspace: 3 }],
    ["tools not a list", { ...good, tools: {} }],
    ["a tool without a version", { ...good, tools: [{ name: "git", path: "/usr/bin/git" }] }],
  ])("refuses %s", (_name, raw) => {
    expect(() => toMachineInfo(raw)).toThrow("machine_info answered an unexpected shape");
  });

  it("keeps a well-formed answer", () => {
    expect(toMachineInfo(good)).toEqual(good);
  });
});
