import { describe, expect, it } from "vitest";
import {
  buildSystemPrompt,
  collectRules,
  machineEnvironmentText,
  mcpServersSection,
  projectRulesText,
  shellSandboxSection,
  skillsToList,
  systemMessageText,
  todayLine,
  type McpServerState,
  type PromptSandbox,
  type PromptSkill,
  type SystemPromptInput,
} from "./index";

// A fixed moment: Wednesday 2026-12-16 13:30 UTC.
const NOW = new Date(Date.UTC(2026, 11, 16, 13, 30, 0));

const MACHINE = machineEnvironmentText(
  {
    os: "linux",
    arch: "x86_64",
    defaultShell: "/bin/bash",
    tools: [
      { name: "git", version: "2.39.5" },
      { name: "node", version: "v20.20.2" },
    ],
  },
  { name: "shop", roots: [{ path: "/home/ana/shop" }] },
);

function input(tools: string[], over: Partial<SystemPromptInput> = {}, sandbox?: Partial<PromptSandbox>): SystemPromptInput {
  return {
    systemPrompt: "",
    skills: [],
    tools,
    machineText: MACHINE,
    rulesText: "",
    ...over,
    options: {
      sandbox: { mode: "workspace", approval: "ask", enforced: true, ...sandbox },
      surface: "desktop",
      now: NOW,
      timeZone: "Europe/Berlin",
      uiLanguage: "en-US",
      ...over.options,
    },
  };
}

const headings = (text: string) => text.split("\n").filter((l) => l.startsWith("## "));

const ALL_TOOLS = ["read_file", "edit", "write_file", "run_shell", "todo_write", "ask_user_question", "get_mcp_tools", "call_mcp_tool"];

describe("static sections by offered tools", () => {
  it.each<[string, string[], string[]]>([
    ["only read_file", ["read_file"], ["## Tone and style", "## Communicating with the user", "## Response language"]],
    ["no tools", [], ["## Tone and style", "## Communicating with the user", "## Response language"]],
    [
      "run_shell alone",
      ["run_shell"],
      [
        "## Declaring artifacts (any file you write must be declared)",
        "## Tone and style",
        "## Communicating with the user",
        "## Scope",
        "## Git operations",
        "## Response language",
      ],
    ],
    [
      "read_file and edit",
      ["read_file", "edit"],
      [
        "## Tone and style",
        "## Communicating with the user",
        "## Tool calling",
        "## Scope",
        "## Making code changes",
        "## Inline line numbers",
        "## Response language",
      ],
    ],
    [
      "write_file without edit",
      ["read_file", "write_file"],
      ["## Tone and style", "## Communicating with the user", "## Tool calling", "## Scope", "## Making code changes", "## Response language"],
    ],
    [
      "every conditional tool",
      ALL_TOOLS,
      [
        "## Declaring artifacts (any file you write must be declared)",
        "## Tone and style",
        "## Communicating with the user",
        "## Tool calling",
        "## Scope",
        "## Making code changes",
        "## Inline line numbers",
        "## Git operations",
        "## Task management",
        "## Asking questions",
        "## Response language",
      ],
    ],
  ])("%s", (_name, tools, expected) => {
    expect(headings(buildSystemPrompt(input(tools)).staticText)).toEqual(expected);
  });

  it("states the tool-dependent rules only with their tools", () => {
    const none = buildSystemPrompt(input([])).staticText;
    const readOnly = buildSystemPrompt(input(["read_file"])).staticText;
    const all = buildSystemPrompt(input(ALL_TOOLS)).staticText;
    expect(none).not.toContain("colon");
    expect(readOnly).toContain("Do not put a colon right before a tool call");
    for (const text of [none, readOnly]) expect(text).not.toContain("`cat`");
    expect(readOnly).toContain("say in one sentence what you are about to do");
    expect(none).not.toContain("say in one sentence what you are about to do");
    expect(all).toContain("`cat`, `head`, `tail`, `sed`, `awk`, `echo >`, heredocs, `find` or `rg`");
    expect(all).toContain("run the project's linter, type checker or tests");
    expect(buildSystemPrompt(input(["read_file", "write_file"])).staticText).not.toContain("Read a file before you edit it.");
  });

  it("puts the agent's own prompt first, trimmed, and names the product on every surface", () => {
    for (const surface of ["desktop", "mobile", "server"] as const) {
      const text = buildSystemPrompt(input(["read_file"], { systemPrompt: "  You review pull requests.\n\n", options: { surface } as never }))
        .staticText;
      expect(text.startsWith("You review pull requests.\n\n")).toBe(true);
      expect(text.split("\n\n")[1]).toContain("Vek Agent");
    }
  });

  it.each([
    ["en-US", "English"],
    ["zh-CN", "Simplified Chinese"],
  ] as const)("names the interface language %s", (uiLanguage, name) => {
    const text = buildSystemPrompt(input([], { options: { uiLanguage } as never })).staticText;
    expect(text).toContain(`answer in ${name}, the language of the interface`);
  });

  it("keeps the static part free of anything that changes per turn", () => {
    const a = buildSystemPrompt(input(ALL_TOOLS));
    const b = buildSystemPrompt(
      input(ALL_TOOLS, { machineText: null, rulesText: "rules", options: { now: new Date(0), timeZone: "Asia/Tokyo" } as never }, { mode: "full" }),
    );
    expect(b.staticText).toBe(a.staticText);
    expect(b.dynamicText).not.toBe(a.dynamicText);
  });
});

describe("golden prompts", () => {
  it("desktop run with every conditional tool", async () => {
    const skills = skillsToList(
      [
        { id: "pdf-tools", description: "Read and fill PDF forms.", whenToUse: "a PDF is involved", manualPath: "/home/ana/.vek-agent/skills/pdf-tools/SKILL.md" },
        { id: "computer-use", title: "Computer use", manualPath: "/home/ana/.vek-agent/skills/computer-use/SKILL.md" },
      ],
      {},
    );
    const servers: McpServerState[] = [
      { name: "github", state: "ready", tools: ["search_issues", "get_pull_request"] },
      { name: "jira", state: "needs_approval" },
    ];
    const rules = projectRulesText(collectRules([{ path: "AGENTS.md", text: "Run `make check` before you finish.\n" }]).entries, 1);
    const parts = buildSystemPrompt(
      input(ALL_TOOLS, {
        systemPrompt: "You are a careful engineer.",
        skills,
        rulesText: rules,
        options: { mcpServers: servers, sessionStartContext: "Branch: main" } as never,
      }),
    );
    await expect(systemMessageText(parts)).toMatchFileSnapshot("__golden__/desktop_all_tools.txt");
    expect(systemMessageText(parts)).toBe(`${parts.staticText}\n\n${parts.dynamicText}`);
  });

  it("only read_file offered", async () => {
    const parts = buildSystemPrompt(input(["read_file"]));
    const text = systemMessageText(parts);
    expect(text).not.toContain("## Tool calling");
    expect(text).not.toContain("## Making code changes");
    expect(text).not.toContain("## Shell sandbox");
    expect(text).not.toContain("OS=");
    await expect(text).toMatchFileSnapshot("__golden__/read_file_only.txt");
  });

  it.each(["mobile", "server"] as const)("%s surface", async (surface) => {
    const parts = buildSystemPrompt(input(["read_file"], { options: { surface } as never }));
    await expect(parts.staticText).toMatchFileSnapshot(`__golden__/surface_${surface}.txt`);
  });
});

describe("shell sandbox section", () => {
  const combos: PromptSandbox[] = [];
  for (const mode of ["readOnly", "workspace", "full"] as const) {
    for (const enforced of [true, false]) {
      for (const approval of ["ask", "auto", "full"] as const) combos.push({ mode, approval, enforced });
    }
  }

  it("golden for every sandbox, enforcement and approval mode", async () => {
    const text = combos
      .map((s) => `=== mode=${s.mode} enforced=${s.enforced} approval=${s.approval}\n${shellSandboxSection(s)}`)
      .join("\n\n");
    await expect(text + "\n").toMatchFileSnapshot("__golden__/shell_sandbox.txt");
  });

  it.each<[string, PromptSandbox, string[], string[]]>([
    [
      "full sandbox, auto approval: only damage to the operating system is reviewed",
      { mode: "full", approval: "auto", enforced: true },
      ["full access", "only commands that could damage the operating system are first checked by an automatic reviewer", "`APPROVAL_REQUIRED`", "`USER_REJECTED`"],
      ["leave the sandbox or look dangerous"],
    ],
    [
      "workspace sandbox, auto approval: leaving the sandbox is reviewed",
      { mode: "workspace", approval: "auto", enforced: true },
      ["Commands may write only inside the workspace", "the temporary folders (/tmp, /var/tmp, /dev/shm)", "Commands that leave the sandbox or look dangerous are first checked by an automatic reviewer"],
      ["could damage the operating system", "cannot be read", "cannot run here"],
    ],
    [
      "read-only enforced, ask",
      { mode: "readOnly", approval: "ask", enforced: true },
      ["cannot create, change or delete any file, not even inside the workspace", "enforced by the kernel (Landlock)", "stop until the user confirms", "`USER_REJECTED`"],
      ["automatic reviewer", "only the temporary folders are writable", "cannot be read", "cannot run here"],
    ],
    [
      "read-only not enforced",
      { mode: "readOnly", approval: "ask", enforced: false },
      ["only the approval gate stands between a command and the disk", "setuid tools work"],
      ["enforced by the kernel"],
    ],
    [
      "full approval never mentions the gate's results",
      { mode: "workspace", approval: "full", enforced: true },
      ["Nothing stops for confirmation", "double-check before deleting"],
      ["APPROVAL_REQUIRED", "USER_REJECTED", "automatic reviewer"],
    ],
  ])("%s", (_name, sandbox, present, absent) => {
    const text = buildSystemPrompt(input(["run_shell"], {}, sandbox)).dynamicText;
    const section = text.slice(text.indexOf("## Shell sandbox"));
    expect(section.startsWith("## Shell sandbox\n- Commands must match the OS/shell above. Never mix Unix and PowerShell syntax.\n")).toBe(true);
    for (const p of present) expect(section).toContain(p);
    for (const a of absent) expect(section).not.toContain(a);
  });

  it("comes only with run_shell", () => {
    expect(buildSystemPrompt(input(["read_file", "edit"])).dynamicText).not.toContain("## Shell sandbox");
  });
});

describe("skills", () => {
  const tsSkill: PromptSkill = { id: "ts-style", description: "House TypeScript style.", paths: ["src/**/*.ts"], manualPath: "/s/ts-style/SKILL.md" };

  it.each<[string, string[], string[], boolean]>([
    ["a file directly under src", ["src/a.ts"], [], true],
    ["a file deeper under src", ["src/x/y/a.ts"], [], true],
    ["an absolute path under the root", ["/w/p/src/x/a.ts"], ["/w/p"], true],
    ["a Windows-style relative path", ["src\\x\\a.ts"], [], true],
    ["one of several attachments", ["README.md", "src/a.ts"], [], true],
    ["another folder", ["lib/a.ts"], [], false],
    ["src further down the tree", ["docs/src/a.ts"], [], false],
    ["another extension", ["src/a.tsx"], [], false],
    ["an absolute path outside the roots", ["/elsewhere/src/a.ts"], ["/w/p"], false],
    ["nothing attached", [], [], false],
  ])("with paths src/**/*.ts: %s", (_name, attachedPaths, roots, listed) => {
    const chosen = skillsToList([tsSkill], { attachedPaths, roots });
    expect(chosen.map((s) => s.id)).toEqual(listed ? ["ts-style"] : []);
    const text = buildSystemPrompt(input(["read_file"], { skills: chosen })).dynamicText;
    expect(text.includes("- **ts-style**: House TypeScript style. — /s/ts-style/SKILL.md")).toBe(listed);
    expect(text.includes("## Available skills")).toBe(listed);
  });

  it.each<[string, string, string, boolean]>([
    ["a pattern without a slash matches the last segment", "*.md", "docs/guide/intro.md", true],
    ["a star stops at a slash", "docs/*.md", "docs/guide/intro.md", false],
    ["a double star crosses slashes", "docs/**", "docs/guide/intro.md", true],
    ["a question mark is one character", "src/?.ts", "src/a.ts", true],
    ["a question mark is not two", "src/?.ts", "src/ab.ts", false],
    ["dot files match a star", "*.env", "config/.env", true],
  ])("%s", (_name, pattern, path, listed) => {
    expect(skillsToList([{ id: "s", paths: [pattern] }], { attachedPaths: [path] }).length).toBe(listed ? 1 : 0);
  });

  it("leaves out disabled skills, and manual-only ones unless invoked by name", () => {
    const skills: PromptSkill[] = [
      { id: "on", description: "Listed." },
      { id: "off", enabled: false },
      { id: "by-hand", title: "By Hand", manualOnly: true },
    ];
    expect(skillsToList(skills).map((s) => s.id)).toEqual(["on"]);
    expect(skillsToList(skills, { invoked: ["by-hand"] }).map((s) => s.id)).toEqual(["on", "by-hand"]);
    expect(skillsToList(skills, { invoked: ["by hand"] }).map((s) => s.id)).toEqual(["on", "by-hand"]);
    expect(skillsToList(skills, { invoked: ["off"] }).map((s) => s.id)).toEqual(["on"]);
  });

  it.each<[PromptSkill, string]>([
    [{ id: "a", description: "Desc.", title: "T", whenToUse: "w", manualPath: "/m" }, "- **a**: Desc. Use when: w — /m"],
    [{ id: "b", title: "Title only" }, "- **b**: Title only"],
    [{ id: "c" }, "- **c**: c"],
    [
      { id: "computer-use", description: "Drive desktop apps.", manualPath: "/m" },
      "- **computer-use**: Drive desktop apps. — /m (No need to read this one first: `request_access` returns its working rules.)",
    ],
  ])("line of %o", (skill, line) => {
    expect(buildSystemPrompt(input([], { skills: [skill] })).dynamicText.split("\n")).toContain(line);
  });
});

describe("environment", () => {
  it.each<[Date, string | null, string]>([
    [NOW, "Europe/Berlin", "- Today's date: Wednesday, 2026-12-16 (UTC+01:00, Europe/Berlin)"],
    [NOW, "UTC", "- Today's date: Wednesday, 2026-12-16 (UTC+00:00, UTC)"],
    [NOW, "Asia/Kolkata", "- Today's date: Wednesday, 2026-12-16 (UTC+05:30, Asia/Kolkata)"],
    [new Date(Date.UTC(2026, 6, 1, 2, 0, 0)), "America/New_York", "- Today's date: Tuesday, 2026-06-30 (UTC-04:00, America/New_York)"],
    [new Date(Date.UTC(2026, 11, 16, 11, 0, 0)), "Pacific/Kiritimati", "- Today's date: Thursday, 2026-12-17 (UTC+14:00, Pacific/Kiritimati)"],
  ])("%s in %s", (now, timeZone, line) => {
    expect(todayLine(now, timeZone)).toBe(line);
  });

  it("uses the runtime's own zone when none is given", () => {
    expect(todayLine(NOW)).toMatch(/^- Today's date: [A-Z][a-z]+day, \d{4}-\d\d-\d\d \(UTC[+-]\d\d:\d\d(, .+)?\)$/);
  });

  it("describes the machine only with run_shell, or says it is unavailable", () => {
    const withShell = buildSystemPrompt(input(["run_shell"])).dynamicText;
    expect(withShell).toContain(MACHINE);
    expect(withShell).toContain("run `date` when you need the current time");
    expect(buildSystemPrompt(input(["run_shell"], { machineText: null })).dynamicText).toContain(
      "Machine info is unavailable. Do not guess the shell type.",
    );
    expect(buildSystemPrompt(input(["read_file"])).dynamicText).toBe("## Environment\n- Today's date: Wednesday, 2026-12-16 (UTC+01:00, Europe/Berlin)");
  });

  it.each<[string, Parameters<typeof machineEnvironmentText>]>([
    ["single root", [{ os: "linux", arch: "x86_64", defaultShell: "bash", tools: [{ name: "git", version: "2.43.0" }] }, { name: "app", roots: [{ path: "/w/app" }] }]],
    ["no workspace, no tools", [{ os: "linux", arch: "x86_64", defaultShell: "sh", tools: [] }, null]],
    [
      "several roots, zsh",
      [
        { os: "linux", arch: "aarch64", defaultShell: "/usr/bin/zsh", tools: [{ name: "go", version: "1.22.0 linux/arm64" }, { name: "npm", version: "10.1.0" }] },
        { name: "mono", roots: [{ path: "/w/api" }, { path: "/w/web-client", name: "web" }, { path: "/w/docs", name: "docs" }] },
      ],
    ],
    ["macOS", [{ os: "macos", arch: "aarch64", defaultShell: "/bin/zsh", tools: [] }, { name: "x", roots: [{ path: "/Users/a/x" }] }]],
  ])("machine text: %s", async (name, args) => {
    await expect(machineEnvironmentText(...args) + "\n").toMatchFileSnapshot(`__golden__/machine_${name.replace(/[^a-z]+/gi, "_")}.txt`);
  });
});

describe("MCP servers", () => {
  const many = Array.from({ length: 45 }, (_, i) => `t${i + 1}`);
  it.each<[McpServerState, string]>([
    [{ name: "gh", state: "ready", tools: ["a", "b"] }, "- **gh** (ready, 2 tools): a, b"],
    [{ name: "big", state: "ready", tools: many }, `- **big** (ready, 45 tools): ${many.slice(0, 40).join(", ")}, …+5`],
    [{ name: "s", state: "starting" }, "- **s** (starting): not connected yet, it should be ready next turn"],
    [{ name: "n", state: "needs_approval" }, "- **n** (needs approval): tell the user to authorize it on the MCP page (sidebar)"],
    [{ name: "e", state: "error", detail: "spawn npx ENOENT" }, "- **e** (error): spawn npx ENOENT"],
    [{ name: "e2", state: "error" }, "- **e2** (error): failed to start"],
    [{ name: "d", state: "disabled" }, "- **d** (disabled)"],
  ])("%o", (server, line) => {
    expect(mcpServersSection([server])!.split("\n").at(-1)).toBe(line);
  });

  it("appears only when MCP tools are offered and servers are configured", () => {
    const servers = [{ name: "gh", state: "ready", tools: ["a"] }];
    const opts = { mcpServers: servers } as never;
    expect(buildSystemPrompt(input(["get_mcp_tools", "call_mcp_tool"], { options: opts })).dynamicText).toContain("## MCP servers");
    expect(buildSystemPrompt(input(["read_file"], { options: opts })).dynamicText).not.toContain("## MCP servers");
    expect(buildSystemPrompt(input(["get_mcp_tools", "call_mcp_tool"])).dynamicText).not.toContain("## MCP servers");
  });
});

describe("dynamic order and hooks", () => {
  it("environment, shell sandbox, rules, skills, MCP servers, then SessionStart context", () => {
    const text = buildSystemPrompt(
      input(ALL_TOOLS, {
        rulesText: "  ## Project rules (from the workspace, written by the user)\nx  ",
        skills: [{ id: "s" }],
        options: { mcpServers: [{ name: "m", state: "starting" }], sessionStartContext: "  ctx  " } as never,
      }),
    ).dynamicText;
    expect(headings(text)).toEqual([
      "## Environment",
      "## Shell sandbox",
      "## Project rules (from the workspace, written by the user)",
      "## Available skills",
      "## MCP servers",
      "## Context from hooks (SessionStart)",
    ]);
    expect(text.endsWith("## Context from hooks (SessionStart)\nctx")).toBe(true);
  });
});

describe("project rules", () => {
  it.each<[string, string, boolean]>([
    ["no front matter", "Use tabs.", true],
    ["alwaysApply true", "---\nalwaysApply: true\n---\nUse tabs.", true],
    ["alwaysApply yes, quoted", '---\nalwaysApply: "yes"\n---\nUse tabs.', true],
    ["alwaysApply false", "---\nalwaysApply: false\nglobs: []\n---\nUse tabs.", false],
    ["globs bound", "---\nglobs: src/**/*.ts\n---\nUse tabs.", false],
    ["empty globs", "---\nglobs: []\ndescription: x\n---\nUse tabs.", true],
  ])("rule-folder file with %s", (_name, text, used) => {
    const r = collectRules([{ path: ".cursor/rules/a.mdc", text, fromRuleFolder: true }]);
    expect(r.entries.map((e) => e.text)).toEqual(used ? ["Use tabs."] : []);
    expect(r.skipped).toBe(used ? 0 : 1);
  });

  it("keeps root files whole, drops blank ones and cuts long ones", async () => {
    const long = "é".repeat(1_000_005);
    const r = collectRules([
      { path: "AGENTS.md", text: "---\nnot front matter here\n---\nA" },
      { path: "CLAUDE.md", text: "  \n\n" },
      { path: "VEK.md", text: long },
    ]);
    expect(r.entries.map((e) => [e.path, e.truncated])).toEqual([
      ["AGENTS.md", false],
      ["VEK.md", true],
    ]);
    expect(Array.from(r.entries[1].text).length).toBe(1_000_000);
    const framed = projectRulesText(
      [
        { path: "api/AGENTS.md", text: "One.\n\nTwo.", truncated: false },
        { path: "web/.vek-agent/rules/x.md", text: "Three.", truncated: true },
      ],
      2,
    );
    await expect(framed + "\n").toMatchFileSnapshot("__golden__/project_rules_two_roots.txt");
    expect(projectRulesText([], 1)).toBe("");
  });
});
