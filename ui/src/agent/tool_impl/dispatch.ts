// `session_dispatch`: starting, messaging, waiting for and stopping other conversations. The
// arguments are checked here; the work needs the dispatch channel of the turn engine, and where
// there is none the tool says so instead of pretending.
import { failure, type ToolHandler } from "../pipeline";
import { text } from "./context";

const ACTIONS = ["create", "send", "wait", "status", "stop"] as const;
const MAX_CONVERSATIONS = 30;
const TITLE_MAX = 40;
const MAX_TIMEOUT_MS = 2_147_483_647;

const invalid = (message: string) => failure(message, "invalid_args");

export interface DispatchChannel {
  run(action: string, request: DispatchRequest): Promise<import("../pipeline").ToolResult>;
}

export interface DispatchRequest {
  sessionIds: string[];
  prompt: string;
  title: string;
  workspaceId: string;
  until: "all" | "any";
  // Null: no time-out.
  timeoutMs: number | null;
}

export function sessionDispatchTool(channel: () => DispatchChannel | null): ToolHandler {
  return async (args, ctx) => {
    const action = text(args.action).trim();
    if (!(ACTIONS as readonly string[]).includes(action)) return invalid(`action must be one of ${ACTIONS.join(", ")}.`);
    const ids: string[] = [];
    for (const v of [args.session_id, ...(Array.isArray(args.session_ids) ? args.session_ids : [])]) {
      if (typeof v === "string" && v.trim() && !ids.includes(v.trim())) ids.push(v.trim());
    }
    if (ids.includes("current")) return invalid("session_dispatch works on other conversations; \"current\" is not accepted here.");
    if (ids.length > MAX_CONVERSATIONS) return invalid(`At most ${MAX_CONVERSATIONS} conversations per call (received ${ids.length}).`);
    const until = text(args.until).trim() || "all";
    if (until !== "all" && until !== "any") return invalid('until must be "all" or "any".');
    const title = [...text(args.title).replace(/\s+/g, " ").trim()].slice(0, TITLE_MAX).join("");
    const prompt = text(args.prompt).trim();
    if (action === "create" && !prompt) return invalid("create needs prompt: the task for the new conversation.");
    if (action === "create" && ids.length > 0) return invalid("create takes no session_id. To continue an existing conversation, use send.");
    if (action === "send" && !prompt) return invalid("send needs prompt.");
    if (action === "send" && ids.length !== 1) return invalid("send takes one session_id per call; call it once for each conversation");
    if (action === "stop" && ids.length === 0) return invalid("stop needs session_id or session_ids.");
    let timeoutMs: number | null = null;
    if (args.timeout_seconds !== undefined && args.timeout_seconds !== null) {
      const seconds = Number(args.timeout_seconds);
      if (!Number.isFinite(seconds)) return invalid("timeout_seconds must be a positive number.");
      const ms = seconds * 1000;
      timeoutMs = ms > 0 && ms <= MAX_TIMEOUT_MS ? ms : null;
    }
    const open = channel();
    if (!open) return failure("Conversations cannot be started or followed in this environment (no turn channel is available).", "no_channel");
    void ctx;
    return open.run(action, { sessionIds: ids, prompt, title, workspaceId: text(args.workspace_id).trim(), until, timeoutMs });
  };
}
