// The language-server tools in whole turns, headless: the loop streams from the fake model
// server, the tools run through the real native commands of a `vekctl` child whose home has the
// servers of tests/fixtures/lsp installed, and approvals go through the real action queue.
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { setCallOverride } from "../../platform/native_call";
import { startFakeModel, type FakeModel } from "../../test_support/fake_model";
import { openTurnRig, scriptedTurn, type TurnRig } from "../../test_support/turn_rig";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals } from "../approvals";
import { SHELL_AND_FILE_TOOLS, shellAndFileHandlers } from ".";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
const SERVERS = join(REPO, "tests/fixtures/lsp/node_modules");
const HAVE_SERVERS = existsSync(join(SERVERS, ".bin/typescript-language-server"));

let fake: FakeModel;
let runner: Vekctl;
let work: string;
let rig: TurnRig;
let approvals: Approvals;
const native: string[] = [];
let seq = 0;

beforeAll(async () => {
  await initI18n();
  if (!HAVE_VEKCTL || !HAVE_SERVERS) return;
  fake = await startFakeModel();
  const home = mkdtempSync(join(tmpdir(), "vek-lsp-turn-"));
  mkdirSync(join(home, ".vek-agent/lsp-servers"), { recursive: true });
  symlinkSync(SERVERS, join(home, ".vek-agent/lsp-servers/node_modules"));
  runner = startVekctl(home);
  setCallOverride((command, args = {}) => {
    native.push(command);
    return runner.invoke(command, args);
  });
  work = mkdtempSync(join(tmpdir(), "vek-lsp-turn-ws-"));
  writeFileSync(join(work, "tsconfig.json"), '{"compilerOptions": {"strict": true}}');
  writeFileSync(join(work, "app.ts"), "export function area(w: number, h: number): number {\n  return w * h;\n}\n");
  approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
  const handlers = shellAndFileHandlers({ workspace: () => ({ id: "w1", name: "Work", roots: [{ path: work }] }), approvals });
  rig = await openTurnRig({ fake, runner, handlers, toolNames: SHELL_AND_FILE_TOOLS, workspace: { id: "w1", name: "Work", root: work, roots: [work] } });
});
afterAll(async () => {
  setCallOverride(null);
  if (!runner) return;
  fake.stop();
  await runner.stop();
  removeHome(runner.home);
  rmSync(work, { recursive: true, force: true });
});
beforeEach(async () => {
  if (fake) await fake.reset();
});

// One turn in which the model asks for one call and then answers; the tool result it was sent.
async function turn(name: string, args: Record<string, unknown>): Promise<string> {
  return (await scriptedTurn(rig, [{ name, args }], { conversationId: `lsp${++seq}` })).result(0);
}

describe.skipIf(!HAVE_VEKCTL || !HAVE_SERVERS)("language servers in a turn", () => {
  it("an edit that puts a type error into a .ts file reports the server's diagnostics line to the model", async () => {
    const result = await turn("edit", { path: "app.ts", old_string: "  return w * h;", new_string: '  return "area";' });
    // The unused parameters come as hints beside the error.
    expect(result).toContain(
      "[typescript reported 3 diagnostic(s) (line:col, 1-based)]\n2:3 error: Type 'string' is not assignable to type 'number'.\n1:22 hint: 'w' is declared but its value is never read.",
    );
  }, 120_000);

  it("an install the user declines answers the model so, and nothing is installed", async () => {
    const stop = approvals.actionQueue.subscribe((card) => {
      if (card) approvals.actionQueue.reject(card.id);
    });
    native.length = 0;
    const result = await turn("lsp_install", { name: "pyright" });
    stop();
    expect(result).toContain("The user declined to install pyright. Do not ask a second time; use grep to find code instead.");
    expect(native).not.toContain("lsp_install");
  }, 60_000);
});
