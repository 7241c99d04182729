// The importer as the running application uses it: the native commands of this computer, the
// shared conversation service and the shared workspace store.
import { nativeCommand } from "../../platform/native";
import { callCancellable } from "../../platform/native_call";
import { randomId } from "../repo/random_id";
import { conversationService } from "../repo/shared";
import { workspaceStore } from "../workspaces/shared";
import { importSelected, type ImportDeps, type ImportOptions } from "./importer";
import { probeSources, type NativeCall } from "./native";
import { scanSource, type ScanProgress, type ScanResult } from "./scan";
import type { ImportResult, ProbeEntry, SourceKind } from "./types";

export interface ImportEnvironment {
  probe(): Promise<ProbeEntry[]>;
  scan(kind: SourceKind, progress: ScanProgress): Promise<ScanResult>;
  run(scan: ScanResult, keys: string[], options: ImportOptions): Promise<ImportResult>;
}

export function environmentOf(deps: ImportDeps): ImportEnvironment {
  return {
    probe: () => probeSources(deps.call),
    scan: async (kind, progress) => scanSource(deps.call, kind, await deps.conversations.importedOriginKeys(), progress),
    run: (scan, keys, options) => importSelected(scan, keys, options, deps),
  };
}

export function appImportEnvironment(): ImportEnvironment {
  const call: NativeCall = (command, args) => callCancellable(command, args, {});
  return environmentOf({
    call,
    conversations: conversationService(),
    workspaces: workspaceStore(),
    defaultWorkspaceDir: () => nativeCommand("workspace_default_path", {}),
    writeText: async (path, text) => void (await nativeCommand("workspace_write_bytes", { path, contents: [...new TextEncoder().encode(text)] })),
    now: Date.now,
    newId: () => randomId(),
  });
}
