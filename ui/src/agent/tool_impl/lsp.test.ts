// The `lsp` tool and the diagnostics after an edit, against the real native commands of a
// `vekctl` child whose home has the language servers of tests/fixtures/lsp installed.
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setCallOverride } from "../../platform/native_call";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { Approvals } from "../approvals";
import type { ToolRunContext } from "../pipeline";
import { shellAndFileHandlers } from ".";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
const SERVERS = join(REPO, "tests/fixtures/lsp/node_modules");
const HAVE_SERVERS = existsSync(join(SERVERS, ".bin/typescript-language-server"));

let runner: Vekctl;
let ws: string;
const seen: string[] = [];
const approvals = new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w", always: { read: () => [], write: () => {} } });
let answerCards: "approve" | "reject" = "reject";
approvals.actionQueue.subscribe((card) => {
  if (!card) return;
  if (answerCards === "approve") approvals.actionQueue.approve(card.id);
  else approvals.actionQueue.reject(card.id);
});

beforeAll(() => {
  if (!HAVE_VEKCTL || !HAVE_SERVERS) return;
  const home = mkdtempSync(join(tmpdir(), "vek-ui-lsp-"));
  mkdirSync(join(home, ".vek-agent/lsp-servers"), { recursive: true });
  symlinkSync(SERVERS, join(home, ".vek-agent/lsp-servers/node_modules"));
  runner = startVekctl(home);
  setCallOverride((command, args = {}) => {
    seen.push(command);
    return runner.invoke(command, args);
  });
  ws = mkdtempSync(join(tmpdir(), "vek-ui-lsp-ws-"));
  writeFileSync(join(ws, "tsconfig.json"), '{"compilerOptions": {"strict": true}}');
  writeFileSync(join(ws, "a.ts"), "function f(x: number): number {\n  return x;\n}\nconst y: number = 1;\nconst z = f(1);\n");
});
afterAll(async () => {
  setCallOverride(null);
  if (!runner) return;
  await runner.stop();
  removeHome(runner.home);
  rmSync(ws, { recursive: true, force: true });
});

const ctx: ToolRunContext = { sessionId: "s1", messageId: "m1", offeredTools: [], toolCallId: "t1" };
const tools = () => shellAndFileHandlers({ workspace: () => ({ id: "w", name: "W", roots: [{ path: ws }] }), approvals });

describe.skipIf(!HAVE_VEKCTL || !HAVE_SERVERS)("the lsp tool against typescript-language-server", () => {
  it("an edit that breaks a .ts file carries the server's diagnostics line", async () => {
    const r = await tools().edit({ path: "a.ts", old_string: "const y: number = 1;", new_string: 'const y: number = "hello";' }, ctx);
    expect(r.ok).toBe(true);
    expect(r.content).toContain("[typescript reported 1 diagnostic(s) (line:col, 1-based)]\n4:7 error: Type 'string' is not assignable to type 'number'.");
    expect(r.meta?.diagnostics).toBe("found");
  }, 90_000);

  it("answers hover, references and symbols under their headers", async () => {
    const h = tools();
    const hover = await h.lsp({ operation: "hover", path: "a.ts", line: 5, character: 11 }, ctx);
    expect(hover.content.startsWith("typescript · a.ts\n\n")).toBe(true);
    expect(hover.content).toContain("function f(x: number): number");
    const refs = await h.lsp({ operation: "findReferences", path: "a.ts", line: 1, character: 10 }, ctx);
    expect(refs.content).toBe(`typescript · 2 hits · path:line:col (1-based)\n\na.ts:1:10\na.ts:5:11`);
    const symbols = await h.lsp({ operation: "documentSymbol", path: "a.ts" }, ctx);
    expect(symbols.content).toBe("typescript · a.ts · 3 symbols (line:col, 1-based)\n\nFUNCTION f (1:1)\nCONSTANT y (4:7)\nCONSTANT z (5:7)");
    const none = await h.lsp({ operation: "findReferences", path: "a.ts", line: 2, character: 1 }, ctx);
    expect(none.content).toBe("findReferences: typescript returned no results. Either the position is wrong (line/col must land on the symbol), or the symbol really has no references.");
  }, 90_000);

  it("refuses incomplete arguments before asking any server", async () => {
    const h = tools();
    const cases: [Record<string, unknown>, string][] = [
      [{}, "operation cannot be empty"],
      [{ operation: "hover" }, "hover needs path"],
      [{ operation: "hover", path: "a.ts", line: 0, character: 3 }, "hover needs line and character (both 1-based, landing on the symbol)"],
      [{ operation: "workspaceSymbol" }, "workspaceSymbol searches symbols by name; it wants query, not path"],
      [{ operation: "install", server: "clangd" }, "Unknown server: clangd. Installable: rust-analyzer, typescript, pyright, gopls"],
    ];
    for (const [args, message] of cases) {
      const r = await h.lsp(args, ctx);
      expect(r.ok).toBe(false);
      expect(r.content).toBe(message);
    }
  });

  it("an install the user declines runs nothing", async () => {
    answerCards = "reject";
    seen.length = 0;
    const r = await tools().lsp({ operation: "install", server: "pyright" }, ctx);
    expect(r).toEqual({
      ok: true,
      content: "The user declined to install pyright. Do not ask a second time; use grep to find code instead.",
      meta: { operation: "install", server: "pyright", approved: false },
    });
    expect(seen).not.toContain("lsp_install");
  });

  it("a failing query suggests grep", async () => {
    const r = await tools().lsp({ operation: "hover", path: "missing.ts", line: 1, character: 1 }, ctx);
    expect(r.ok).toBe(false);
    expect(r.content).toBe("NOT_FOUND: file does not exist: " + join(ws, "missing.ts") + "\n(When this path is blocked, use grep instead: it searches text — less precise than lsp, but does not depend on a language server.)");
  });
});
