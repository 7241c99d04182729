// The process-wide conversation service and baseline store of the running interface: over the
// local database the native host opens, or held in memory in a plain browser.
import { platform } from "../../platform/adapter";
import { BaselineStore, nativeBaselinePurge } from "./baselines";
import { ConversationService, type ConversationHooks } from "./service";
import { MemoryConversationRepository } from "./memory_repository";
import { SqliteConversationRepository } from "./sqlite_repository";

let repository: SqliteConversationRepository | null = null;
let service: ConversationService | null = null;
let baselines: BaselineStore | null = null;

function sharedRepository(): SqliteConversationRepository {
  if (!repository) {
    const p = platform();
    const invoke = (command: string, args: Record<string, unknown>) => p.native(command, args);
    repository = new SqliteConversationRepository((url) => p.sql.load(url), nativeBaselinePurge(invoke));
  }
  return repository;
}

// `hooks` is taken by the first call only: the hooks engine connects here once it exists.
export function conversationService(hooks?: ConversationHooks): ConversationService {
  if (!service) {
    const repository = platform().kind === "native" ? sharedRepository() : new MemoryConversationRepository();
    service = new ConversationService({ repository, hooks });
  }
  return service;
}

export function baselineStore(budgetGb?: () => number | undefined): BaselineStore {
  if (!baselines) {
    const repo = sharedRepository();
    const p = platform();
    baselines = new BaselineStore({
      database: () => repo.database(),
      invoke: (command, args) => p.native(command, args),
      budgetGb,
    });
  }
  return baselines;
}
