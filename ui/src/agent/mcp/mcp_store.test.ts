// The MCP preferences, the configuration editing rules and the result mapping, without a
// native side (files are a small in-memory stand-in for the two config commands).
import { describe, expect, it } from "vitest";
import { addServer, configSummary, McpConfigError, parseCommandOrAddress, parseEnvLines, parseHeaderLines, parsePastedConfig, readConfigFile, removeServer } from "./config";
import { McpPrefsStore, memoryPrefsSource } from "./prefs";
import { mcpResultToToolResult } from "./tools";
import type { CallFn } from "../../platform/native_call";

// mcp_config_read / mcp_config_write over one text per scope; fingerprints are stand-ins.
function files(initial: Record<string, string> = {}) {
  const store: Record<string, string> = { ...initial };
  const call = (async (command: string, args: Record<string, unknown> = {}) => {
    const scope = String(args.scope);
    if (command === "mcp_config_read") return { path: `/${scope}/mcp.json`, content: store[scope] ?? "", exists: scope in store };
    if (command === "mcp_config_write") {
      store[scope] = String(args.content);
      const servers = JSON.parse(store[scope]).mcpServers ?? {};
      return { path: `/${scope}/mcp.json`, fingerprints: Object.fromEntries(Object.keys(servers).map((k) => [k, `fp-${k}-${JSON.stringify(servers[k]).length}`])) };
    }
    throw new Error(`unexpected ${command}`);
  }) as CallFn;
  return { call, store };
}

describe("MCP preferences", () => {
  it("keep lists de-duplicated and sorted, and drop a server's entry when all its tools are on again", async () => {
    const source = memoryPrefsSource();
    const prefs = new McpPrefsStore(source);
    await prefs.trustFingerprint("b");
    await prefs.trustFingerprint("a");
    await prefs.trustFingerprint("b");
    await prefs.revokeFingerprint("zz");
    expect(source.saved().trusted).toEqual(["a", "b"]);
    await prefs.setAllMcpToolsEnabled("s", ["x", "y"], false);
    expect(prefs.toolEnabled("s", "x")).toBe(false);
    await prefs.setMcpToolEnabled("s", "x", true);
    expect(source.saved().disabledTools).toEqual({ s: ["y"] });
    await prefs.setAllMcpToolsEnabled("s", ["x", "y"], true);
    expect(source.saved().disabledTools).toEqual({});
    await prefs.setServerEnabled("s", false);
    await prefs.setServerManualOnly("s", true);
    expect([prefs.serverEnabled("s"), prefs.serverManualOnly("s")]).toEqual([false, true]);
  });
});

describe("MCP configuration editing", () => {
  it("keeps other top-level keys, refuses broken files, and keeps a stored TOKEN when the new one is empty", async () => {
    const f = files({ global: JSON.stringify({ other: 1, mcpServers: { gh: { command: "npx", env: { TOKEN: "stored", KEEP: "k" } } } }) });
    const r = await addServer(f.call, " gh ", { command: "npx", args: ["-y", "gh"], env: { TOKEN: "", NEW: "n" } }, "global", null, { mergeCredentials: true });
    expect(r).toMatchObject({ replaced: true, preservedEnv: ["KEEP", "TOKEN"], preservedHeaders: [] });
    expect(JSON.parse(f.store.global)).toEqual({ other: 1, mcpServers: { gh: { command: "npx", args: ["-y", "gh"], env: { TOKEN: "stored", KEEP: "k", NEW: "n" } } } });
    expect(f.store.global.endsWith("}\n")).toBe(true);

    const broken = files({ global: "{ nope" });
    await expect(readConfigFile(broken.call, "global", null)).rejects.toMatchObject({ code: "invalidJson" });
    await expect(readConfigFile(files({ global: "[]" }).call, "global", null)).rejects.toMatchObject({ code: "notObject" });
    for (const [cfg, code] of [
      [{}, "commandOrUrlRequired"],
      [{ command: "a", url: "http://x" }, "commandAndUrlExclusive"],
    ] as const) {
      await expect(addServer(f.call, "x", cfg, "global", null)).rejects.toBeInstanceOf(McpConfigError);
      await expect(addServer(f.call, "x", cfg, "global", null)).rejects.toMatchObject({ code });
    }
    await expect(addServer(f.call, "  ", { command: "a" }, "global", null)).rejects.toMatchObject({ code: "emptyName" });
    expect(await removeServer(f.call, "missing", "global", null)).toEqual({ path: "/global/mcp.json", removed: false });
    expect(await removeServer(f.call, "gh", "global", null)).toEqual({ path: "/global/mcp.json", removed: true });
  });

  it("imports pasted configurations and refuses what it cannot use", () => {
    expect(parsePastedConfig('{"mcpServers":{"a":{"command":"npx","url":"http://ignored"},"b":{"serverUrl":"https://b"}}}')).toEqual({
      a: { command: "npx" },
      b: { url: "https://b" },
    });
    const refused: Array<[string, string]> = [
      ["", "Paste a config first"],
      ["{", "Not valid JSON"],
      ["[1]", "The top level must be an object"],
      ['{"url":"https://x"}', 'use the "Form" tab instead'],
      ['{"a":{"args":[]}}', "No servers found"],
    ];
    for (const [text, message] of refused) expect(() => parsePastedConfig(text)).toThrow(message);
  });

  it("summaries name variables and headers but never their values; form lines parse", () => {
    const s = configSummary("gh", { command: "npx", args: ["-y", "pkg"], env: { TOKEN: "secret-value" } }, { env: ["OLD"] });
    expect(s).toBe("Name: gh\nCommand: npx -y pkg\nEnvironment variables: TOKEN\nKept from the existing entry (values unchanged): OLD");
    expect(configSummary("h", { url: "https://h", headers: { Authorization: "Bearer x" } })).not.toContain("Bearer");
    expect(parseCommandOrAddress(`npx -y "my pkg" 'a b'`)).toEqual({ command: "npx", args: ["-y", "my pkg", "a b"] });
    expect(parseCommandOrAddress(" https://h/mcp ")).toEqual({ url: "https://h/mcp" });
    expect(parseEnvLines("# c\nA=1=2\n\nB=")).toEqual({ A: "1=2", B: "" });
    expect(parseHeaderLines("Authorization: Bearer a=b\nX=y:z")).toEqual({ Authorization: "Bearer a=b", X: "y:z" });
  });
});

describe("MCP results for the model", () => {
  it("maps text, images, audio, resources, structured content and errors", () => {
    const png = "iVBORw0KGgo=";
    const r = mcpResultToToolResult("s", "t", {
      content: [
        { type: "text", text: "one" },
        { type: "image", data: png },
        { type: "image", data: png, mimeType: "image/svg+xml" },
        { type: "audio", data: "x" },
        { type: "resource_link", uri: "file:///x" },
        { type: "text", text: "two" },
      ],
      structuredContent: { a: 1 },
    });
    expect(r.ok).toBe(true);
    expect(r.content).toBe(
      'one\n\ntwo\n\n(Plus 1 image(s), attached to this call\'s result as images)\n\n(1 audio block(s) returned; audio cannot be read here)\n\n(1 resource reference(s) returned)\n\nstructuredContent:\n{\n  "a": 1\n}',
    );
    expect(r.images).toEqual([{ url: `data:image/png;base64,${png}`, alt: "[image 1 returned by s\u00b7t]" }]);
    expect(mcpResultToToolResult("s", "t", { content: [], isError: true })).toMatchObject({ ok: false, error: "mcp_tool_error", content: "s\u00b7t reported an error without explanation." });
    expect(mcpResultToToolResult("s", "t", { content: [] }).content).toBe("s\u00b7t finished without content.");
    expect(mcpResultToToolResult("s", "t", "junk")).toMatchObject({ ok: false, content: "s\u00b7t returned a result that could not be parsed" });
  });
});
