// The machine text of a turn from the real native command, answered by vekctl.
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setCallOverride, type CallFn } from "../../platform/native_call";
import { clearMachineInfoCache } from "../../platform/native";
import { buildSystemPrompt, loadMachineText } from "./index";

const VEKCTL = resolve(__dirname, "../../../../build/vekctl");

const vekctl = ((command: string, args: Record<string, unknown> = {}) =>
  new Promise((ok, fail) => {
    execFile(VEKCTL, ["call", command, JSON.stringify(args)], { timeout: 60_000 }, (err, stdout, stderr) => {
      if (err) fail(new Error(stderr.trim() || String(err)));
      else ok(JSON.parse(stdout));
    });
  })) as CallFn;

describe.skipIf(!existsSync(VEKCTL))("machine text from the native machine facts", () => {
  let dir = "";
  beforeEach(() => {
    clearMachineInfoCache();
    dir = realpathSync(mkdtempSync(join(tmpdir(), "vek-prompt-")));
  });
  afterEach(() => {
    setCallOverride(null);
    rmSync(dir, { recursive: true, force: true });
  });

  it("describes this machine and the workspace in the shell prompt", async () => {
    setCallOverride(vekctl);
    const text = await loadMachineText({ name: "proj", roots: [{ path: dir }] });
    expect(text).not.toBeNull();
    const lines = text!.split("\n");
    expect(lines[0]).toMatch(/^OS=linux; arch=x86_64; shell=\S+$/);
    expect(lines[1]).toBe(`workspace=proj (${dir})`);
    expect(lines[2]).toMatch(/^available tools=git: \d/);
    const prompt = buildSystemPrompt({
      systemPrompt: "",
      skills: [],
      tools: ["run_shell"],
      machineText: text,
      rulesText: "",
      options: { sandbox: { mode: "workspace", approval: "ask", enforced: true }, surface: "desktop", now: new Date(), uiLanguage: "en-US" },
    });
    expect(prompt.dynamicText).toContain(`\n${lines[0]}\nworkspace=proj (${dir})\n`);
  });

  it("is null when the machine facts cannot be had", async () => {
    setCallOverride((() => Promise.reject(new Error("Command machine_info not found"))) as CallFn);
    expect(await loadMachineText(null)).toBeNull();
  });
});
