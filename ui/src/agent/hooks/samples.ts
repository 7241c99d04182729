// The payload a dry run of a hook gets: the event's last real payload, else a fixed sample of
// the event, marked as a test session.
import type { HookEventName } from "./format";

const TEST_SESSION = "test-session";

const SAMPLE_FIELDS: Record<HookEventName, Record<string, unknown>> = {
  SessionStart: { source: "startup" },
  SessionEnd: { reason: "delete" },
  UserPromptSubmit: { prompt: "Summarise the README" },
  ToolSelection: { tools: ["run_shell", "read_file", "write_file", "edit"], step: 1 },
  PreModelRequest: { message_count: 3, tool_count: 4, step: 1 },
  PostModelResponse: { finish_reason: "tool_calls", tool_call_count: 1, usage: { prompt_tokens: 1200, completion_tokens: 80, total_tokens: 1280 }, step: 1 },
  PreToolUse: { tool_name: "run_shell", tool_input: { command: "echo hello" }, tool_use_id: "call_test" },
  PostToolUse: { tool_name: "run_shell", tool_input: { command: "echo hello" }, tool_use_id: "call_test", input_rewritten_by: null, tool_output: "hello\n", exit_code: 0 },
  PostToolUseFailure: { tool_name: "run_shell", tool_input: { command: "false" }, tool_use_id: "call_test", input_rewritten_by: null, error_message: "exit 1", exit_code: 1 },
  PostToolBatch: { batch_size: 2, tools: [{ tool_name: "read_file", ok: true }, { tool_name: "run_shell", ok: true }], step: 2 },
  PermissionRequest: { kind: "shell", tool_name: "run_shell", tool_input: { command: "rm -rf build", cwd: null }, risk: "escalated", reason: "Removes files" },
  SubagentStart: { subagent_type: "general", description: "Look into the failing test", task: "Find why the test fails", agent_id: "agent-test", resumed: false, turn: 1, background: false },
  SubagentStop: { subagent_type: "general", description: "Look into the failing test", status: "completed", steps: 4, tool_calls: 6, duration_ms: 12000, agent_id: "agent-test", background: false },
  Stop: { status: "completed", loop_count: 0, stop_hook_active: false, turn_usage: { credits: 0, total_tokens: 1280, tool_calls: 1, model_calls: 2 } },
  StopFailure: { status: "error", error_kind: "upstream_error", error_code: 500, error_message: "Upstream error", step: 1, turn_usage: { credits: 0, total_tokens: 0, tool_calls: 0, model_calls: 1 } },
  PreCompact: { trigger: "auto", message_count: 120 },
  PostCompact: { trigger: "auto", summary_chars: 4000, groups_preserved: 3, files_reinjected: 2 },
  BackgroundTaskEnd: { task_kind: "background", task_id: "task-test", description: "npm run build", command: "npm run build", exit_code: 0, stopped_reason: null },
  WorkspaceSwitched: { from: null, to: { id: "workspace-test", name: "Project", path: "/home/user/project", roots: ["/home/user/project"] } },
  ConfigChange: { config_kind: "hooks", detail: "user hooks.json written" },
};

// The match value a dry run uses for a sample payload.
export function sampleMatchValue(event: HookEventName, payload: Record<string, unknown>): string | undefined {
  if (typeof payload.tool_name === "string") return payload.tool_name;
  if (event === "ConfigChange") return payload.config_kind as string;
  if (event === "BackgroundTaskEnd") return payload.task_kind as string;
  if (event === "SessionStart") return payload.source as string;
  if (event === "SessionEnd") return payload.reason as string;
  return undefined;
}

export function samplePayload(event: HookEventName): Record<string, unknown> {
  return { hook_event_name: event, session_id: TEST_SESSION, os: "macos", ...structuredClone(SAMPLE_FIELDS[event]) };
}
