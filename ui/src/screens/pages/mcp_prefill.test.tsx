// @vitest-environment jsdom
// A server handed to the MCP editor by another screen (a shared server opened from a link):
// the hand-off is taken once, carries only the names of secrets, and fills the editor's form.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { handMcpPrefill, prefillFromShare, takeMcpPrefill } from "../../agent/mcp";
import { initI18n } from "../../i18n";
import { container, mountPerTest, root } from "../../test_support/dom";
import { Editor } from "./mcp_page";

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

describe("the hand-off", () => {
  it("is taken once and keeps only the names of environment variables and headers", () => {
    handMcpPrefill(" gh ", { command: "npx", args: ["-y", "server-github"], env: { GITHUB_TOKEN: "ghp_secret" }, headers: { Authorization: "Bearer x" } });
    expect(takeMcpPrefill()).toEqual({ name: "gh", config: { command: "npx", args: ["-y", "server-github"], env: { GITHUB_TOKEN: "" }, headers: { Authorization: "" } } });
    expect(takeMcpPrefill()).toBeNull();
  });

  it.each<[string, unknown, unknown]>([
    ["a command server", { v: 1, name: "gh", transport: "stdio", command: "npx", args: ["-y", "s"], env_keys: ["TOKEN"], header_keys: [] }, { name: "gh", config: { command: "npx", args: ["-y", "s"], env: { TOKEN: "" } } }],
    ["an HTTP server", { v: 1, name: "docs", transport: "http", url: "https://mcp.example/x", header_keys: ["X-Key"] }, { name: "docs", config: { url: "https://mcp.example/x", headers: { "X-Key": "" } } }],
    ["another version", { v: 2, name: "gh", transport: "stdio", command: "npx" }, null],
    ["no name", { v: 1, transport: "stdio", command: "npx" }, null],
    ["neither command nor address", { v: 1, name: "gh", transport: "http" }, null],
    ["not an object", "npx server", null],
  ])("reads a shared payload: %s", (_, payload, want) => {
    expect(prefillFromShare(payload)).toEqual(want);
  });
});

describe("the editor", () => {
  const field = (testId: string) => container.querySelector<HTMLInputElement>(`[data-testid="${testId}"]`)!.value;

  it("opens on the handed server with empty values for its secrets", () => {
    const prefill = prefillFromShare({ v: 1, name: "gh", transport: "stdio", command: "npx", args: ["-y", "my server"], env_keys: ["GITHUB_TOKEN", "ORG"] })!;
    act(() => root.render(<Editor editing={{ name: null, scope: "global", prefill }} roots={[]} onClose={() => {}} onSaved={() => {}} />));
    expect(field("mcp-editor-name")).toBe("gh");
    expect(field("mcp-editor-line")).toBe('npx -y "my server"');
    const env = [...container.querySelectorAll("textarea")].map((t) => t.value);
    expect(env[0]).toBe("GITHUB_TOKEN=\nORG=");
  });
});
