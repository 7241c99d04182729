// A conversation screen on the real agent engine for the screen's suites and benchmarks: the
// chat store drives the turn engine, the loop streams from the fake model server, tools run
// through a `vekctl` child's real commands, approvals through the real shell policy, and the
// conversation lands in a real database file.
import { Approvals, askUserQuestionHandler, type ApprovalMode } from "../agent/approvals";
import { ChatStore } from "../agent/chat/chat_store";
import { workspaceHandlers } from "../agent/loop/handlers";
import { ConversationService } from "../agent/repo/service";
import type { ConversationRepository } from "../agent/repo/types";
import { MemoryConversationRepository } from "../agent/repo/memory_repository";
import { SqliteConversationRepository } from "../agent/repo/sqlite_repository";
import { chatConversations, ConversationTurnEngine, SteeringQueue, type LocalServices } from "../agent/routing";
import { TransportMemory } from "../agent/transport";
import { createNativeAdapter } from "../platform/adapter";
import { setCallOverride } from "../platform/native_call";
import { startVekctl, type Vekctl } from "../test_support/vekctl";
import type { ConversationServices } from "./actions";

export const RIG_TOOLS = ["list_dir", "read_file", "run_shell", "ask_user_question"];

export interface ScreenRig {
  runner: Vekctl | null;
  repository: ConversationRepository;
  service: ConversationService;
  approvals: Approvals;
  chat: ChatStore;
  services: ConversationServices;
  modes: Map<string, ApprovalMode>;
  stop(): Promise<void>;
}

export interface RigOptions {
  modelBase?: string;
  workspaceRoot?: string;
  home?: string;
  // A repository in memory instead of a database file (no native runner).
  memory?: boolean;
  contextLimit?: number;
  // Rows written before the service starts, as a previous run of the application left them.
  seed?: (repository: ConversationRepository) => Promise<void>;
}

export async function openScreenRig(options: RigOptions): Promise<ScreenRig> {
  const runner = options.memory ? null : startVekctl(options.home);
  if (runner) setCallOverride((command, args = {}) => runner.invoke(command, args));
  const repository = runner ? new SqliteConversationRepository((url) => createNativeAdapter(runner.invoke).sql.load(url)) : new MemoryConversationRepository();
  if (options.seed) {
    await repository.init();
    await options.seed(repository);
  }
  const service = new ConversationService({ repository });
  await service.init();
  const modes = new Map<string, ApprovalMode>([["w1", "ask"]]);
  const approvals = new Approvals({
    modes: { approvalMode: (id) => modes.get(id), setApprovalMode: (id, m) => void modes.set(id, m) },
    sessionWorkspace: () => "w1",
    always: { read: () => [], write: () => {} },
  });
  const root = options.workspaceRoot ?? "/nonexistent";
  const workspace = { id: "w1", name: "Notes", root, roots: [root] };
  const local = async (): Promise<LocalServices> => ({
    transport: { key: { modelApiBase: () => options.modelBase ?? "http://127.0.0.1:9/v1" }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory() },
    modelKey: async () => "tok-1",
    handlers: { ...workspaceHandlers(workspace, approvals), ask_user_question: (args, ctx) => askUserQuestionHandler(approvals.questions)(args, ctx) },
    toolNames: RIG_TOOLS,
    workspace,
    takeVerdicts: (id) => approvals.reviewers.takeVerdicts(id),
  });
  const engine = new ConversationTurnEngine({
    conversations: service,
    steering: new SteeringQueue(),
    local,
    params: () => ({ request_format: "openai" }),
    cap: async () => undefined,
    toolConcurrency: () => 4,
  });
  const chat = new ChatStore(chatConversations(service), engine, { bindWorkspace: async () => "w1" });
  const services: ConversationServices = {
    chat,
    turnContext: () => ({ model: "fake-openai", groupCode: "g" }),
    contextLimit: () => options.contextLimit ?? 0,
  };
  return {
    runner,
    repository,
    service,
    approvals,
    chat,
    services,
    modes,
    stop: async () => {
      chat.shutdown();
      // Every write of the stopped turns lands before the runner goes.
      for (let i = 0; i < 500 && chat.runningTurnCount() > 0; i++) await new Promise((r) => setTimeout(r, 10));
      for (const id of Object.keys(chat.state.get().bySession)) {
        await chat.settledWrites(id).catch(() => undefined);
        await service.writesSettled(id).catch(() => undefined);
      }
      if (runner) {
        setCallOverride(null);
        await runner.stop();
      }
    },
  };
}
