// The whole import against the real native commands and a real database: fixture session
// stores in a private HOME, a real workspace document and conversation repository.
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { codexRolloutText as codexRollout, writeClaudeSession as writeClaude, writeCodexRollout as writeCodex, writeCursorStore, writeZcodeStore } from "./fixture_store";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createNativeAdapter } from "../../platform/adapter";
import { HAVE_VEKCTL, makeOutsideDir } from "../../test_support/vekctl";
import { randomId } from "../repo/random_id";
import { ConversationService } from "../repo/service";
import { openRepo, type OpenRepo } from "../repo/test_fixtures";
import { nativeDirectoryCheck, WorkspaceStore } from "../workspaces/store";
import { ABOUT_FILE, importSelected, type ImportDeps } from "./importer";
import { candidateKey, scanFileSource, scanSource } from "./scan";
import { originKey } from "./types";
import { RESULT_KEEP_CHARS } from "./write";

const jsonl = (rows: unknown[]) => rows.map((r) => JSON.stringify(r)).join("\n") + "\n";


describe.skipIf(!HAVE_VEKCTL)("importing sessions end to end", () => {
  let open: OpenRepo;
  let service: ConversationService;
  let store: WorkspaceStore;
  let deps: ImportDeps;
  let project: string;
  let clock: number;

  beforeEach(async () => {
    clock = 50_000;
    project = makeOutsideDir("vek-import-project-");
    open = await openRepo(makeOutsideDir("vek-import-home-"));
    const adapter = createNativeAdapter(open.runner.invoke);
    service = new ConversationService({ repository: open.repo, now: () => ++clock });
    store = new WorkspaceStore({ openDocument: (f) => adapter.kv.load(f, { autoSave: false }), checkDirectory: nativeDirectoryCheck(open.runner.invoke) });
    const call = (command: string, args: Record<string, unknown>) => open.runner.invoke(command, args);
    deps = {
      call,
      conversations: service,
      workspaces: store,
      defaultWorkspaceDir: async () => String(await call("workspace_default_path", {})),
      writeText: async (path, text) => void (await call("workspace_write_bytes", { path, contents: [...new TextEncoder().encode(text)] })),
      now: () => ++clock,
      newId: () => randomId(),
    };
  });
  afterEach(async () => {
    await open.runner.stop();
    for (const dir of [open.runner.home, project]) rmSync(dir, { recursive: true, force: true });
  });

  it("imports a Codex store once, binds folders to workspaces and skips everything the second time", async () => {
    const home = open.runner.home;
    const longOutput = "x".repeat(10_000);
    writeCodex(home, "rollout-2024-06-01T08-00-00-0199aaaa-0000-7000-8000-000000000001.jsonl", codexRollout("0199aaaa-0000-7000-8000-000000000001", project, "list files", [
      { timestamp: "2024-06-01T08:00:03Z", type: "response_item", payload: { type: "function_call", name: "shell", call_id: "c1", arguments: '{"command":"ls"}' } },
      { timestamp: "2024-06-01T08:00:04Z", type: "response_item", payload: { type: "function_call_output", call_id: "c1", output: longOutput } },
    ]));
    writeCodex(home, "rollout-2024-06-01T09-00-00-0199aaaa-0000-7000-8000-000000000002.jsonl", codexRollout("0199aaaa-0000-7000-8000-000000000002", "/no/such/folder/anywhere", "old project"));
    writeCodex(home, "rollout-2024-06-01T10-00-00-0199aaaa-0000-7000-8000-000000000003.jsonl", jsonl([
      { timestamp: "2024-06-01T10:00:00Z", type: "session_meta", payload: { id: "sub-thread", cwd: project, source: { subagent: "review" } } },
      { timestamp: "2024-06-01T10:00:01Z", type: "response_item", payload: { type: "message", role: "user", content: "sub work" } },
    ]));

    const scan = await scanFileSource(deps.call, "codex", await service.importedOriginKeys());
    expect(scan.candidates.map((c) => c.originId).sort()).toEqual(["0199aaaa-0000-7000-8000-000000000001", "0199aaaa-0000-7000-8000-000000000002"]);
    expect(scan.candidates.every((c) => !c.imported)).toBe(true);

    const seen: number[] = [];
    const result = await importSelected(scan, scan.candidates.map(candidateKey), { createWorkspaces: true, progress: (done) => seen.push(done) }, deps);
    expect(result).toMatchObject({ imported: 2, skipped: 0, failed: [], turns: 2, tools: 1, unbound: 1, unassignedWorkspace: "Codex (unassigned)", workspacesCreated: 2 });
    expect(seen.at(-1)).toBe(2);

    const doc = await store.load();
    const projectWs = doc.workspaces.find((w) => w.roots[0]!.path === project)!;
    const unassigned = doc.workspaces.find((w) => w.name === "Codex (unassigned)")!;
    expect(unassigned.roots[0]!.path).toMatch(/\/Imported\/Codex$/);
    expect(existsSync(join(unassigned.roots[0]!.path, ABOUT_FILE))).toBe(true);

    const rows = await open.repo.listConversations();
    const listed = rows.find((r) => r.originId === "0199aaaa-0000-7000-8000-000000000001")!;
    expect(listed).toMatchObject({ origin: "codex", workspaceId: projectWs.id, title: "list files", model: "gpt-5-codex" });
    const old = rows.find((r) => r.originId === "0199aaaa-0000-7000-8000-000000000002")!;
    expect(old.workspaceId).toBe(unassigned.id);

    const bundle = (await service.load(listed.id))!;
    expect(bundle.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    const record = (bundle.messages[1]!.process as { agentTools: Array<{ resultText: string; resultTruncated?: boolean }> }).agentTools[0]!;
    expect(record.resultText).toHaveLength(RESULT_KEEP_CHARS);
    expect(record.resultTruncated).toBe(true);
    expect(String(bundle.messages[1]!.content)).toContain('<tool_use id="c1" name="shell" arg="ls" />');
    expect(bundle.toolEvents.map((e) => e.id)).toEqual([`run-${bundle.messages[1]!.id}:tool:c1`]);

    const again = await scanFileSource(deps.call, "codex", await service.importedOriginKeys());
    expect(again.candidates.every((c) => c.imported)).toBe(true);
    const second = await importSelected(again, again.candidates.map(candidateKey), { createWorkspaces: true }, deps);
    expect(second).toMatchObject({ imported: 0, skipped: 2, workspacesCreated: 0 });
    expect(await open.repo.listConversations()).toHaveLength(2);
  });

  it("files a Claude Code session under an existing workspace that contains its folder", async () => {
    const inner = join(project, "packages", "core");
    mkdirSync(inner, { recursive: true });
    const ws = await store.createWorkspace([project], "Mono repo");
    writeClaude(open.runner.home, "-proj", "cc-session-1", inner);
    const scan = await scanFileSource(deps.call, "claude-code", new Set());
    expect(scan.candidates).toHaveLength(1);
    const result = await importSelected(scan, [originKey("claude-code", "cc-session-1")], { createWorkspaces: false }, deps);
    expect(result).toMatchObject({ imported: 1, workspacesCreated: 0, unbound: 0 });
    const [row] = await open.repo.listConversations();
    expect(row).toMatchObject({ workspaceId: ws.id, origin: "claude-code", title: "explain the build" });
    expect((row!.originMeta as { cwd: string }).cwd).toBe(inner);
  });

  it("imports a Cursor chat spanning two folders into a workspace holding both, and skips it the second time", async () => {
    const web = join(project, "web");
    const api = join(project, "api");
    for (const dir of [web, api]) mkdirSync(dir);
    writeCursorStore(
      open.runner.home,
      [
        {
          composerId: "chat-two-folders",
          name: "Wire the API",
          createdAt: 1_717_000_000_000,
          workspaceId: "ws-both",
          bubbles: [
            { type: 1, text: "call the API from the web app" },
            { type: 2, text: "", toolFormerData: { name: "read_file", toolCallId: "t1", rawArgs: '{"path":"web/app.ts"}', status: "completed", result: "export {}" } },
            { type: 2, text: "Both sides are wired." },
          ],
        },
        { composerId: "chat-gone-folder", createdAt: 1_716_000_000_000, workspaceId: "ws-gone", bubbles: [{ type: 1, text: "old work" }, { type: 2, text: "ok" }] },
        { composerId: "chat-no-prompt", createdAt: 1_715_000_000_000, bubbles: [{ type: 2, text: "an answer without a question" }] },
      ],
      [
        { workspaceId: "ws-both", folders: [web, api] },
        { workspaceId: "ws-gone", folders: ["/no/such/folder/anywhere"] },
      ],
    );

    const scan = await scanSource(deps.call, "cursor", await service.importedOriginKeys());
    expect(scan.candidates.map((c) => [c.originId, c.group, c.size])).toEqual([
      ["chat-two-folders", "web + api", 3],
      ["chat-gone-folder", "/no/such/folder/anywhere", 2],
      ["chat-no-prompt", "", 1],
    ]);
    const result = await importSelected(scan, scan.candidates.map(candidateKey), { createWorkspaces: true }, deps);
    expect(result).toMatchObject({ imported: 2, skipped: 1, failed: [], turns: 2, tools: 1, unbound: 1, unassignedWorkspace: "Cursor (unassigned)", workspacesCreated: 2 });

    const doc = await store.load();
    const both = doc.workspaces.find((w) => w.roots.length === 2)!;
    expect(both.roots.map((r) => r.path)).toEqual([web, api]);
    const rows = await open.repo.listConversations();
    expect(rows.find((r) => r.originId === "chat-two-folders")).toMatchObject({ origin: "cursor", workspaceId: both.id, title: "Wire the API" });
    const bundle = (await service.load(rows.find((r) => r.originId === "chat-two-folders")!.id))!;
    expect(bundle.messages.map((m) => m.content)).toEqual(["call the API from the web app", '<tool_use id="t1" name="read_file" arg="web/app.ts" />\n\nBoth sides are wired.']);

    const again = await scanSource(deps.call, "cursor", await service.importedOriginKeys());
    expect(again.candidates.filter((c) => c.imported).map((c) => c.originId)).toEqual(["chat-two-folders", "chat-gone-folder"]);
    const second = await importSelected(again, again.candidates.map(candidateKey), { createWorkspaces: true }, deps);
    expect(second).toMatchObject({ imported: 0, skipped: 3, workspacesCreated: 0 });
    expect(await open.repo.listConversations()).toHaveLength(2);
  });

  it("imports a ZCode session with its parts, leaving out sessions without a prompt", async () => {
    const now = 1_730_000_000_000;
    writeZcodeStore(open.runner.home, [
      {
        id: "ses_port",
        title: "Port the lexer",
        directory: project,
        updatedAt: now,
        messages: [
          { id: "m1", data: { role: "user", semantics: { kind: "user_prompt" } }, parts: [{ type: "text", text: "port the lexer" }] },
          {
            id: "m2",
            data: { role: "assistant", modelId: "glm-4.6", time: { completed: now - 100 } },
            parts: [
              { type: "reasoning", text: "tokens first" },
              { type: "tool", callId: "k1", tool: "bash", state: { status: "completed", input: { command: "cargo test" }, output: "ok", time: { start: now - 500, end: now - 200 } } },
              { type: "text", text: "Ported." },
            ],
          },
        ],
      },
      { id: "ses_empty", title: "Only a summary", directory: project, updatedAt: now - 5000, messages: [{ id: "e1", data: { role: "assistant" }, parts: [{ type: "text", text: "hello" }] }] },
    ]);
    const scan = await scanSource(deps.call, "zcode", new Set());
    expect(scan.candidates.map((c) => [c.originId, c.title, c.group, c.size])).toEqual([["ses_port", "Port the lexer", project, 1]]);
    const result = await importSelected(scan, scan.candidates.map(candidateKey), { createWorkspaces: true }, deps);
    expect(result).toMatchObject({ imported: 1, failed: [], turns: 1, tools: 1, workspacesCreated: 1 });
    const [row] = await open.repo.listConversations();
    expect(row).toMatchObject({ origin: "zcode", originId: "ses_port", title: "Port the lexer", model: "glm-4.6" });
    const bundle = (await service.load(row!.id))!;
    expect(bundle.messages[1]!.content).toBe('<think>tokens first</think>\n\n<tool_use id="k1" name="bash" arg="cargo test" />\n\nPorted.');
    expect(bundle.toolEvents).toMatchObject([{ name: "bash", status: "done", durationMs: 300 }]);
  });
});
