// The native skills commands the manager uses, behind one interface so the manager runs the
// same against the host, a remote computer or a test's command runner.
import type { InvokeFn } from "../../platform/types";

export interface SkillScanEntry {
  dir: string;
  rel: string;
  manual: string;
  files: string[];
  skipped: string[];
  bytes: number;
}

export interface SkillImportResult {
  dir: string;
  files: string[];
  skipped: string[];
  bytes: number;
}

export interface SkillStoreCalls {
  ensureRoot(): Promise<string>;
  listIds(): Promise<string[]>;
  readFile(skillId: string, filename: string): Promise<string | null>;
  writeFile(skillId: string, filename: string, content: string): Promise<void>;
  writeBytes(skillId: string, filename: string, contents: Uint8Array): Promise<void>;
  removeDir(skillId: string): Promise<void>;
  listReferences(skillId: string): Promise<string[]>;
  listFiles(skillId: string): Promise<string[]>;
  trashDir(skillId: string): Promise<string | null>;
  purgeTrash(keepDays: number): Promise<number>;
  scanDir(path: string): Promise<SkillScanEntry[]>;
  // keepExisting: files only the old skill folder has stay in the new one, and the old folder
  // goes to the trash instead of being deleted.
  importDir(sourceDir: string, skillId: string, keepExisting?: boolean): Promise<SkillImportResult>;
}

export function skillStoreCalls(invoke: InvokeFn): SkillStoreCalls {
  const call = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(name, args);
  return {
    ensureRoot: () => call<string>("skills_ensure_root"),
    listIds: () => call<string[]>("skills_list_ids"),
    readFile: (skillId, filename) => call<string | null>("skills_read_file", { skillId, filename }),
    writeFile: async (skillId, filename, content) => {
      await call("skills_write_file", { skillId, filename, content });
    },
    writeBytes: async (skillId, filename, contents) => {
      await call("skills_write_bytes", { skillId, filename, contents: [...contents] });
    },
    removeDir: async (skillId) => {
      await call("skills_remove_dir", { skillId });
    },
    listReferences: (skillId) => call<string[]>("skills_list_references", { skillId }),
    listFiles: (skillId) => call<string[]>("skills_list_files", { skillId }),
    trashDir: (skillId) => call<string | null>("skills_trash_dir", { skillId }),
    purgeTrash: (keepDays) => call<number>("skills_purge_trash", { keepDays }),
    scanDir: (path) => call<SkillScanEntry[]>("skills_scan_dir", { path }),
    importDir: (sourceDir, skillId, keepExisting) =>
      call<SkillImportResult>("skills_import_dir", keepExisting ? { sourceDir, skillId, keepExisting } : { sourceDir, skillId }),
  };
}
