// Whole turns, headless, for the tool suites: the chat store drives the real turn engine, the
// loop streams from the fake model server, conversations land in a real database file of a
// `vekctl` child, and the suite gives the handlers, tools and approvals it tests.
import { createNativeAdapter } from "../platform/adapter";
import type { ChatMessage } from "../agent/chat/types";
import { ChatStore } from "../agent/chat/chat_store";
import type { LoopServices, LoopWorkspace } from "../agent/loop/types";
import type { ToolHandler } from "../agent/pipeline";
import { ConversationService } from "../agent/repo/service";
import { SqliteConversationRepository } from "../agent/repo/sqlite_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue, type LocalServices } from "../agent/routing";
import { TransportMemory } from "../agent/transport";
import type { FakeModel, LoggedRequest } from "./fake_model";
import type { Vekctl } from "./vekctl";

export const TURN_MODEL = { model: "fake-openai", groupCode: "g" } as const;

export interface TurnRigOptions {
  fake: FakeModel;
  runner: Vekctl;
  handlers: Readonly<Record<string, ToolHandler>>;
  toolNames: readonly string[];
  workspace?: LoopWorkspace | null;
  prepareTurn?: LoopServices["prepareTurn"];
}

export interface TurnRig {
  fake: FakeModel;
  service: ConversationService;
  store: ChatStore;
}

export async function openTurnRig(options: TurnRigOptions): Promise<TurnRig> {
  const { fake } = options;
  const adapter = createNativeAdapter(options.runner.invoke);
  const service = new ConversationService({ repository: new SqliteConversationRepository((url) => adapter.sql.load(url)) });
  await service.init();
  const local = (): LocalServices => ({
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory() },
    modelKey: async () => "tok-1",
    handlers: options.handlers,
    toolNames: options.toolNames,
    workspace: options.workspace ?? null,
    sleep: async () => {},
    ...(options.prepareTurn ? { prepareTurn: options.prepareTurn } : {}),
  });
  const engine = new ConversationTurnEngine({
    conversations: service,
    steering: new SteeringQueue(),
    local: async () => local(),
    params: () => ({ request_format: "openai" }),
    toolConcurrency: () => 4,
  });
  const store = new ChatStore(chatConversations(service), engine, { bindWorkspace: async () => "w1" });
  return { fake, service, store };
}

export interface TurnCall {
  name: string;
  args: Record<string, unknown>;
}

export interface TurnRecord {
  status: string;
  error?: string;
  meta?: Record<string, unknown>;
}

export interface TurnOutcome {
  final: ChatMessage;
  records: TurnRecord[];
  // The tool result the model was sent for the call at this index ("call_<i>").
  result(index: number): string;
  // The last request the model saw, and every request of the turn.
  last: LoggedRequest;
  requests: LoggedRequest[];
  body: string;
}

export interface TurnOptions {
  conversationId: string;
  question?: string;
  // Runs while the turn is under way (answers approval cards).
  during?: () => Promise<void>;
}

// One turn: the model asks for the calls in one reply, then answers "Done.".
export async function scriptedTurn(rig: TurnRig, calls: readonly TurnCall[], options: TurnOptions): Promise<TurnOutcome> {
  const before = (await rig.fake.requests()).length;
  await rig.fake.script({ calls: calls.map((c, i) => ({ name: c.name, arguments: JSON.stringify(c.args), id: `call_${i}` })) }, { text: "Done." });
  const id = options.conversationId;
  await rig.store.send(id, { question: options.question ?? "go" }, { ...TURN_MODEL });
  if (options.during) await options.during();
  await rig.store.whenIdle(id);
  const final = rig.store.messages(id).filter((m: ChatMessage) => m.role === "assistant").at(-1)!;
  const requests = (await rig.fake.requests()).slice(before);
  const last = requests[requests.length - 1] as LoggedRequest;
  // The results of this turn's calls: the tool messages after its last assistant message with
  // calls (an id an earlier turn of the conversation used is given a suffix, so ids are not
  // looked up by their scripted names).
  const messages = last.body.messages as Array<{ role: string; tool_calls?: unknown[]; content: unknown }>;
  const callsAt = messages.map((m) => m.role === "assistant" && (m.tool_calls?.length ?? 0) > 0).lastIndexOf(true);
  const toolMessages = messages.slice(callsAt + 1).filter((m) => m.role === "tool");
  const results = toolMessages.map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content)));
  const records = (final.process?.agentTools ?? []) as unknown as TurnRecord[];
  return { final, records, result: (i) => results[i] ?? "", last, requests, body: JSON.stringify(last.body) };
}

// The text of the system message of a logged request ("" when it has none).
export function systemText(request: LoggedRequest): string {
  const first = (request.body.messages as Array<{ role: string; content: unknown }>)[0];
  return first?.role === "system" && typeof first.content === "string" ? first.content : "";
}

// The names of the tools a logged request offered.
export function offeredToolNames(request: LoggedRequest): string[] {
  const tools = (request.body.tools ?? []) as Array<{ function?: { name?: string } }>;
  return tools.map((t) => t.function?.name ?? "");
}
