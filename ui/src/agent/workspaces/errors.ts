// Errors of the workspace store: a code the screens translate through "workspaces:store",
// its parameters, and the English text as the message.

export type WorkspaceErrorCode =
  | "remoteWriteForbidden"
  | "needOneRoot"
  | "duplicateRoot"
  | "nestedRoots"
  | "rootMissing"
  | "keepOneRoot"
  | "notARoot"
  | "keepOneActive";

export const WORKSPACE_ERROR_TEXTS: Record<WorkspaceErrorCode, string> = {
  remoteWriteForbidden: "The local workspace document can't be written in remote mode",
  needOneRoot: "At least one directory is required",
  duplicateRoot: "Duplicate directory: {{path}}",
  nestedRoots: "Directories can't be nested: {{a}} and {{b}}. When one already contains the other, add only the outer one.",
  rootMissing: "Directory missing or inaccessible: {{path}} ({{reason}})",
  keepOneRoot: "A workspace keeps at least one directory; to drop it entirely, remove the whole workspace",
  notARoot: "{{path}} is not a directory of this workspace",
  keepOneActive: "Keep at least one workspace un-archived",
};

function fill(text: string, params: Record<string, string>): string {
  return text.replace(/\{\{(\w+)\}\}/g, (_m, key: string) => params[key] ?? "");
}

export class WorkspaceError extends Error {
  constructor(
    readonly code: WorkspaceErrorCode,
    readonly params: Record<string, string> = {},
  ) {
    super(fill(WORKSPACE_ERROR_TEXTS[code], params));
    this.name = "WorkspaceError";
  }
}

export const NO_WORKSPACE = "No workspace selected yet";

export class NoWorkspaceError extends Error {
  constructor() {
    super(NO_WORKSPACE);
    this.name = "NoWorkspaceError";
  }
}
