import { describe, expect, it } from "vitest";
import type { Workspace, WorkspaceSecurity } from "../../agent/workspaces/types";
import { buildWorkspaceReport, nestedPairs, type ReportSources } from "./workspace_report";

const SECURITY: WorkspaceSecurity = { approvalMode: "ask", sandbox: { mode: "workspace", readScope: "all", extraWritable: [], extraDeny: [] } };

function sources(ws: Workspace, over: Partial<ReportSources> = {}): ReportSources {
  return {
    workspaces: async () => ({ schemaVersion: 2, workspaces: [ws], currentId: ws.id, defaults: SECURITY }),
    effectiveSecurity: async () => SECURITY,
    sandboxEnforced: () => true,
    browse: async () => ({}),
    rules: async () => ({ files: [{ path: "AGENTS.md", root: ws.roots[0].path, chars: 1200, truncated: false }], skipped: 0 }),
    refreshSkills: async () => {},
    projectSkills: async () => ({ skills: [{ id: "lint", enabled: true, projectRoot: ws.roots[0].path, frontmatter: { title: "Lint it" } }], shadowed: [], errors: [] }),
    installedEnabled: async () => 2,
    mcpServers: async () => [],
    mcpNames: async () => [],
    hooks: async () => [],
    canRunShell: () => true,
    lspServers: async () => [],
    sessions: async () => ({ total: 3, running: 1 }),
    now: () => 42,
    ...over,
  };
}

const workspace = (...paths: string[]): Workspace => ({ id: "w1", name: "W", roots: paths.map((path) => ({ path, addedAt: 1 })), createdAt: 1, sortIndex: 0 });

describe("the workspace report", () => {
  it("reports the sections of a plain workspace", async () => {
    const r = await buildWorkspaceReport("w1", sources(workspace("/p/a")));
    expect(r.workspace).toMatchObject({ id: "w1", isCurrent: true, roots: [{ path: "/p/a", exists: true, label: "a" }] });
    expect(r.security).toMatchObject({ source: "global", enforced: true });
    expect(r.rules).toEqual({ files: [expect.objectContaining({ path: "AGENTS.md" })], totalChars: 1200, skipped: 0 });
    expect(r.skills).toMatchObject({ project: [{ id: "lint", name: "Lint it", enabled: true }], installedEnabled: 2 });
    expect(r.sessions).toEqual({ total: 3, running: 1 });
    expect(r.problems).toEqual([]);
    expect(r.at).toBe(42);
  });

  it("a workspace with the roots a and a/b reports one nested-root problem", async () => {
    const r = await buildWorkspaceReport("w1", sources(workspace("/p/a", "/p/a/b")));
    expect(r.problems.filter((p) => p.kind === "nested-root")).toEqual([
      { kind: "nested-root", message: "Directories are nested: /p/a and /p/a/b (rules would be read twice; keep only the outer one)" },
    ]);
    expect(nestedPairs(["/p/a", "/p/ab"])).toEqual([]);
  });

  it("a failing skills scan yields an empty skills section and one section-failed problem naming project skills", async () => {
    const r = await buildWorkspaceReport("w1", sources(workspace("/p/a"), { projectSkills: async () => Promise.reject(new Error("disk on fire")) }));
    expect(r.skills.project).toEqual([]);
    expect(r.problems).toEqual([{ kind: "section-failed", message: "Failed to read project skills: disk on fire" }]);
    expect(r.sessions.total).toBe(3);
  });

  it("reports missing roots (an unsupported check counts as existing), skipped rules, duplicates, hook warnings and crashed servers", async () => {
    const r = await buildWorkspaceReport("w1", sources(workspace("/p/a", "/p/gone", "/p/remote"), {
      browse: async (path) => {
        if (path === "/p/gone") throw new Error("failed to resolve the directory: No such file or directory");
        if (path === "/p/remote") throw new Error("NOT_SUPPORTED: browsing folders requires the desktop app");
        return {};
      },
      rules: async () => ({ files: [], skipped: 2 }),
      mcpNames: async (root) => (root === "/p/gone" ? [] : ["github"]),
      hooks: async () => [{ source: "project", root: "/p/a", path: "/p/a/.vek-agent/hooks.json", hooks: [{ event: "Stop" }, { event: "PreToolUse" }], warnings: ["unknown event Foo"] },
        { source: "user", hooks: [{ event: "Stop" }], warnings: [] }],
      lspServers: async (root) => (root === "/p/a" ? [{ name: "pyright", root, status: "crashed", lastError: "exit 1" }] : []),
    }));
    expect(r.workspace.roots.map((x) => x.exists)).toEqual([true, false, true]);
    expect(r.problems.map((p) => p.kind)).toEqual(["root-missing", "rule-skipped", "mcp-duplicate", "hooks-warning", "lsp-crashed"]);
    expect(r.problems[0].message).toBe("Directory missing or inaccessible: /p/gone");
    expect(r.problems[1].message).toBe("2 .cursor/rules only trigger by glob and were not added to the prompt (needs alwaysApply: true)");
    expect(r.hooks.project[0]).toEqual({ root: "/p/a", count: 2, events: ["PreToolUse", "Stop"] });
    expect(r.hooks.global).toBe(1);
    expect(r.mcp.perRoot).toHaveLength(3);
  });

  it("leaves language servers out where no shell runs, and refuses an unknown workspace", async () => {
    let asked = false;
    const r = await buildWorkspaceReport("w1", sources(workspace("/p/a"), { canRunShell: () => false, lspServers: async () => ((asked = true), []) }));
    expect(r.lsp).toEqual([]);
    expect(asked).toBe(false);
    await expect(buildWorkspaceReport("nope", sources(workspace("/p/a")))).rejects.toThrow("No workspace with id nope");
  });
});
