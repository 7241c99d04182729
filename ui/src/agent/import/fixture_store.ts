// Session stores for the importer's suites, written from the formats the importer reads: a
// Codex rollout and a Claude Code session under a given HOME.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const jsonl = (rows: unknown[]) => rows.map((r) => JSON.stringify(r)).join("\n") + "\n";

export function codexRolloutText(id: string, cwd: string, prompt: string, extra: unknown[] = [], minute = 0): string {
  const at = (s: number) => new Date(Date.UTC(2024, 5, 1, 8, minute, s)).toISOString();
  return jsonl([
    { timestamp: at(0), type: "session_meta", payload: { id, cwd, cli_version: "0.50.0", timestamp: at(0) } },
    { timestamp: at(1), type: "turn_context", payload: { model: "gpt-5-codex", cwd } },
    { timestamp: at(2), type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: prompt }] } },
    ...extra,
    { timestamp: at(9), type: "response_item", payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: "Answer to " + prompt }] } },
  ]);
}

export function writeCodexRollout(home: string, name: string, text: string): void {
  const dir = join(home, ".codex", "sessions", "2024", "06", "01");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), text);
}

export function writeClaudeSession(home: string, project: string, id: string, cwd: string, prompt = "explain the build"): void {
  const dir = join(home, ".claude", "projects", project);
  mkdirSync(dir, { recursive: true });
  const line = (type: string, uuid: string, parentUuid: string | null, content: unknown) => ({ type, uuid, parentUuid, sessionId: id, cwd, version: "2.0.1", timestamp: "2024-07-01T09:00:00Z", message: { role: type, model: "claude-x", content } });
  writeFileSync(join(dir, `${id}.jsonl`), jsonl([line("user", "u1", null, prompt), line("assistant", "a1", "u1", [{ type: "text", text: "It uses CMake." }])]));
}
