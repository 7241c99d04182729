// repo_clone: a GitHub repository downloaded by the native side (reused within a day) and
// described for the model: where it is, its top level and the head of its README.
import { failure, type ToolHandler } from "../../pipeline";
import { errorText, type WebEnv } from "./deps";

export const README_HEAD_LINES = 60;
export const DESKTOP_ONLY_TEXT = "Downloading repositories is only available on desktop";

export function repoCloneTool(env: WebEnv): ToolHandler {
  return async (args, ctx) => {
    const repo = typeof args.repo === "string" ? args.repo.trim() : "";
    if (!repo) return failure('INVALID_ARGUMENT: missing repo: expected owner/name or a GitHub URL (the parameter name is "repo")', "INVALID_ARGUMENT");
    if (!env.desktop()) return failure(DESKTOP_ONLY_TEXT, "NOT_SUPPORTED");
    const ref = typeof args.ref === "string" && args.ref.trim() ? args.ref.trim() : null;
    let got;
    try {
      got = await env.native("repo_download", { repo, gitRef: ref }, ctx.signal ? { signal: ctx.signal } : undefined);
    } catch (err) {
      return failure(`Could not download ${repo}: ${errorText(err)}`, "download_failed", { repo });
    }
    const path = typeof got.path === "string" ? got.path : "";
    const reused = got.reused === true;
    const top = Array.isArray(got.topLevel) ? got.topLevel.map(String) : [];
    const readmeName = typeof got.readmeName === "string" ? got.readmeName : "";
    const readme = typeof got.readmeHead === "string" ? got.readmeHead.split("\n").slice(0, README_HEAD_LINES).join("\n") : "";
    const showRef = ref && ref.toUpperCase() !== "HEAD" ? ` @ ${ref}` : "";
    const lines = [`Repository ${repo}${showRef} is at:`, path];
    if (reused) lines.push("(reused the copy downloaded within the last day)");
    lines.push("", "Top-level:", ...top.map((e) => `  ${e}`));
    if (readme) lines.push("", `${readmeName || "README"} (first ${README_HEAD_LINES} lines):`, readme);
    lines.push("", `Explore it with grep and read_file on ${path} rather than open_url.`);
    return { ok: true, content: lines.join("\n"), meta: { path, repo, ref: ref ?? "HEAD", reused } };
  };
}
