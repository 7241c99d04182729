// The read rules of the file and search tools: the workspace's denied paths and read scope,
// and the credential files (SSH keys, the secret store's fallback files, the application's
// own secrets, .env files outside the workspace) that are read only after a card naming the
// path. Each path is judged as given and by its folder's real path, so a link does not hide it.
import { failure, type ToolResult, type ToolRunContext } from "../pipeline";
import { askCard, baseName, dirName, isInside, realFolder, sandboxOf, type Resolved } from "./context";

// Folders a "workspace and system" read scope lets the agent read besides the workspace.
const SYSTEM_FOLDERS = ["/usr", "/etc", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/var/lib", "/snap", "/nix"];

export type CredentialWhy = "ssh" | "secret_store" | "app_secrets" | "env_file";

// Why a path holds credentials, or null. Judged on path segments so it holds for any home.
export function credentialKind(path: string, roots: readonly string[]): CredentialWhy | null {
  const segments = path.split("/").filter(Boolean);
  if (segments.includes(".ssh")) return "ssh";
  // The secret store's fallback: one scrambled file per key in the data folder's "dev-secrets".
  if (segments.includes("dev-secrets")) return "secret_store";
  const app = segments.indexOf(".vek-agent");
  if (app >= 0 && segments.slice(app + 1).some((s) => /secret|credential|token|\.key$|keys?\b/i.test(s))) return "app_secrets";
  const name = baseName(path);
  if ((name === ".env" || name.startsWith(".env.")) && !roots.some((r) => isInside(path, r))) return "env_file";
  return null;
}

const CREDENTIAL_WORDS: Record<CredentialWhy, string> = {
  ssh: "an SSH key or configuration folder",
  secret_store: "the secret store's fallback files",
  app_secrets: "this application's stored secrets",
  env_file: "an environment file outside the workspace, where keys and passwords are usually kept",
};

function underAny(path: string, list: readonly string[]): string | null {
  for (const entry of list) {
    const e = entry.trim();
    if (e && e.startsWith("/") && isInside(path, e.replace(/\/+$/, "") || "/")) return e;
  }
  return null;
}

// The path and the real path of its folder (or of itself when it is a folder).
export async function readViews(path: string, isFolder: boolean): Promise<string[]> {
  const folder = isFolder ? path : dirName(path);
  const real = await realFolder(folder);
  if (!real || real === folder) return [path];
  return [path, isFolder ? real : `${real.replace(/\/+$/, "")}/${baseName(path)}`];
}

// Null when the tool may read the path; otherwise the refusal the model gets.
export async function checkRead(r: Resolved, ctx: ToolRunContext, tool: string, path: string, isFolder = false): Promise<ToolResult | null> {
  return checkReadViews(r, ctx, tool, path, await readViews(path, isFolder));
}

// The same for the views of a path already known (the path as given, real paths of it).
export async function checkReadViews(r: Resolved, ctx: ToolRunContext, tool: string, path: string, views: readonly string[]): Promise<ToolResult | null> {
  const shown = views.some((v) => v !== path) ? `${path} (${views.filter((v) => v !== path).join(", ")})` : path;
  const sandbox = sandboxOf(r.workspace);
  for (const view of views) {
    const denied = underAny(view, sandbox.extraDeny ?? []);
    if (denied) {
      return failure(
        `SANDBOX_DENIED: ${path} is under ${denied}, which this workspace's sandbox settings deny. Nothing was read; do not try to reach it another way.`,
        "SANDBOX_DENIED",
        { phase: "unauthorized", path },
      );
    }
  }
  const secret = views.map((v) => credentialKind(v, r.roots)).find((k) => k !== null) ?? null;
  if (secret) {
    const approved = await askCard(r.deps, ctx, {
      kind: "credential_read",
      title: `Let the agent read ${shown}?`,
      consequence: `${shown} is ${CREDENTIAL_WORDS[secret]}. The agent (${tool}) would see its contents.`,
      detail: views.join("\n"),
    });
    if (!approved) {
      return failure(
        `The user did not approve reading ${path}: it is ${CREDENTIAL_WORDS[secret]}. Do not try to read it another way; ask the user for the specific value you need.`,
        "unauthorized",
        { phase: "unauthorized", path },
      );
    }
    return null;
  }
  if (sandbox.readScope === "workspaceAndSystem") {
    const allowed = (v: string) => r.roots.some((root) => isInside(v, root)) || underAny(v, SYSTEM_FOLDERS) !== null;
    if (!views.every(allowed)) {
      const approved = await r.deps.approvals.requestAction(
        {
          kind: "file_read",
          sessionId: ctx.sessionId,
          toolId: ctx.toolCallId,
          title: `Let the agent read ${shown}?`,
          consequence: `This workspace lets the agent read only its own folders and system folders; ${shown} is outside them.`,
          detail: views.join("\n"),
          perItemMemory: true,
        },
        ctx.signal,
      );
      if (!approved) {
        return failure(
          `The user did not approve reading ${path}: this workspace's sandbox reads only the workspace folders and system folders. Work with files inside the workspace, or explain why you need this one.`,
          "unauthorized",
          { phase: "unauthorized", path },
        );
      }
    }
  }
  return null;
}
