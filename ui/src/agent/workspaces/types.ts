// The workspaces document: named sets of folders (roots), the first one primary, each with
// the approval mode and sandbox options the agent works under.

export type ApprovalMode = "ask" | "auto" | "full";
export type SandboxMode = "readOnly" | "workspace" | "full";
export type ReadScope = "all" | "workspaceAndSystem";

export interface WorkspaceSecurity {
  approvalMode: ApprovalMode;
  sandbox: {
    mode: SandboxMode;
    readScope: ReadScope;
    extraWritable: string[];
    extraDeny: string[];
  };
}

export interface WorkspaceRoot {
  path: string;
  name?: string;
  addedAt: number;
}

export interface Workspace {
  id: string;
  name: string;
  roots: WorkspaceRoot[];
  createdAt: number;
  security?: WorkspaceSecurity;
  sortIndex: number;
  pinnedAt?: number;
  archivedAt?: number;
}

export interface WorkspacesDocument {
  schemaVersion: 2;
  workspaces: Workspace[];
  currentId: string;
  defaults: WorkspaceSecurity;
}

export function defaultSecurity(): WorkspaceSecurity {
  return { approvalMode: "ask", sandbox: { mode: "workspace", readScope: "all", extraWritable: [], extraDeny: [] } };
}
