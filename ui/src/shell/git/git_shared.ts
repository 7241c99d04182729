// The application's one Git store, over the native `git_exec`.
import { gitExec } from "../../platform/native";
import { isLocalCall } from "../../platform/native_call";
import { GitStore, type GitHost } from "./git_store";

const str = (v: unknown) => (typeof v === "string" ? v : "");

export const nativeGitHost: GitHost = {
  exec: async (root, args, timeoutMs) => {
    const r = await gitExec(root, args, timeoutMs);
    return { stdout: str(r.stdout), stderr: str(r.stderr), exitCode: typeof r.exitCode === "number" ? r.exitCode : null };
  },
  local: () => isLocalCall(),
  now: () => Date.now(),
};

let shared: GitStore | null = null;

export function gitStore(): GitStore {
  shared ??= new GitStore(nativeGitHost);
  return shared;
}
