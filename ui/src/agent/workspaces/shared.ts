// The process-wide workspace store and conversation binding of the running interface.
import { platform } from "../../platform/adapter";
import { sessionMeta } from "../../stores/session_meta";
import { conversationService } from "../repo/shared";
import { SessionBinding } from "./binding";
import { nativeDirectoryCheck, WorkspaceStore, type WorkspaceHooks } from "./store";

let store: WorkspaceStore | null = null;
let binding: SessionBinding | null = null;

// `hooks` is taken by the first call only: the hooks engine connects here once it exists.
export function workspaceStore(hooks?: WorkspaceHooks): WorkspaceStore {
  if (!store) {
    const p = platform();
    store = new WorkspaceStore({
      openDocument: (file) => p.kv.load(file, { autoSave: false }),
      checkDirectory: nativeDirectoryCheck((command, args) => p.native(command, args)),
      hooks,
    });
  }
  return store;
}

export function sessionBinding(): SessionBinding {
  if (!binding) binding = new SessionBinding({ workspaces: workspaceStore(), rows: conversationService(), meta: sessionMeta });
  return binding;
}
