// The MCP servers the composer offers, read from a real catalogue of a `vekctl` child: the
// configured servers that are not switched off, manual-only ones marked, nothing started.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { McpPrefsStore, McpService, memoryPrefsSource } from "../../agent/mcp";
import { entryPrefix } from "../../composer/message";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { mcpManualEntries } from "./mcp_entries";

let runner: Vekctl;

beforeAll(() => {
  if (HAVE_VEKCTL) runner = startVekctl();
});
afterAll(async () => {
  if (!HAVE_VEKCTL) return;
  await runner.stop();
  removeHome(runner.home);
});

it.skipIf(!HAVE_VEKCTL)("offers the configured servers that are not off, without starting any", async () => {
  mkdirSync(join(runner.home, ".vek-agent"), { recursive: true });
  const marker = `vek-entries-${process.pid}`;
  const servers = { github: { command: "node", args: ["-e", "setInterval(() => {}, 1000)", marker] }, docs: { url: "http://127.0.0.1:9/mcp" }, old: { command: "true" } };
  const written = (await runner.invoke("mcp_config_write", { scope: "global", content: JSON.stringify({ mcpServers: servers }) })) as { fingerprints: Record<string, string> };
  const prefs = new McpPrefsStore(memoryPrefsSource({ trusted: [written.fingerprints.github!], disabled: ["old"], manual: ["docs"] }));
  const service = new McpService({ prefs, call: runner.invoke as never });
  await prefs.load();
  const catalog = await service.catalog([], false);
  const entries = mcpManualEntries(catalog.servers, prefs.snapshot());
  expect(entries).toEqual([
    { id: "docs", title: "docs", kind: "mcp", manualOnly: true },
    { id: "github", title: "github", kind: "mcp", manualOnly: false },
  ]);
  // Reading the list started nothing.
  await new Promise((r) => setTimeout(r, 300));
  const running = (() => {
    try {
      return execFileSync("pgrep", ["-f", marker]).toString().trim();
    } catch {
      return "";
    }
  })();
  expect(running).toBe("");
  expect(entryPrefix(entries[0]!)).toBe('Use the MCP server "docs" to:');
});
