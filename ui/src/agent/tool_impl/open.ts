// open_path: a file or folder opened with the desktop's default application or shown in the
// file manager. Outside the workspace the user approves the exact path first; the native side
// never opens programs, scripts or archives.
import { nativeCommand } from "../../platform/native";
import { failure, type ToolHandler } from "../pipeline";
import { askCard, errorText, flag, homeFolder, isAbsolute, isDesktop, isInside, normalise, notSupported, pathArg, realFolder, dirName, baseName, workspaceOf, type ToolDeps } from "./context";

const OUTSIDE_WORKSPACE = "OUTSIDE_WORKSPACE:";

export function openPathTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const given = pathArg(args);
    if (!given) return failure('INVALID_ARGUMENT: missing path: expected a file path (the parameter name is "path")', "INVALID_ARGUMENT");
    const r = workspaceOf(deps);
    if (!isDesktop(deps)) return failure(notSupported("opening a local path"), "NOT_SUPPORTED");
    const reveal = flag(args.reveal);
    let path: string;
    if (given === "~" || given.startsWith("~/")) {
      const home = await homeFolder();
      if (!home) return failure(`Cannot open ${given}: the home folder is unknown; give the absolute path.`, "INVALID_ARGUMENT");
      path = normalise(`${home}/${given.slice(1)}`);
    } else {
      path = normalise(isAbsolute(given) ? given : `${r.root}/${given}`);
    }
    // Judged by the folder's real path, so a link in the workspace does not make outside inside.
    const folder = await realFolder(dirName(path));
    const real = folder ? `${folder.replace(/\/+$/, "")}/${baseName(path)}` : path;
    const realRoots = await Promise.all(r.roots.map(async (root) => (await realFolder(root)) ?? root));
    const inside = realRoots.some((root) => isInside(real, root)) || (!folder && r.roots.some((root) => isInside(path, root)));
    const approve = (detail: string) =>
      askCard(deps, ctx, {
        kind: "open_path",
        title: reveal ? `Show ${path} in the file manager?` : `Open ${path}?`,
        consequence: reveal ? "The file manager will show this location outside the workspace." : "It is outside the workspace and will open in its default application.",
        detail,
      });
    const refused = () =>
      failure(`The user did not approve opening ${path}, which is outside the workspace. Do not retry; tell the user where the file is instead.`, "unauthorized", {
        phase: "unauthorized",
        path,
      });
    const open = async (roots: string[] | null): Promise<string | null> => {
      try {
        await nativeCommand(reveal ? "reveal_path" : "open_path", roots ? { path, roots } : { path });
        return null;
      } catch (err) {
        return errorText(err);
      }
    };
    let failed: string | null;
    if (!inside) {
      if (!(await approve(real === path ? path : `${path}\n→ ${real}`))) return refused();
      failed = await open(null);
    } else {
      // The folder lies inside; the native side follows the last component too (a link that
      // leads out) and refuses a target outside the roots, and only then is the user asked.
      failed = await open(r.roots);
      if (failed?.startsWith(OUTSIDE_WORKSPACE)) {
        if (!(await approve(`${path}\n→ ${failed.slice(OUTSIDE_WORKSPACE.length).trim()}`))) return refused();
        failed = await open(null);
      }
    }
    if (failed !== null) return failure(failed, failed.split(":")[0] || "open_failed", { path });
    return { ok: true, content: JSON.stringify({ opened: path, reveal }), meta: { path, reveal } };
  };
}
