// Which workspace an imported conversation lands in: one holding all its folders, a new one
// for them, one containing its first folder, or else the source's "unassigned" workspace.
import { collapseDotDot, isAbsolutePath, isSameOrInside, normalizePathKey, normalizePathSlashes } from "../workspaces/paths";
import type { Workspace } from "../workspaces/types";

export type MatchKind = "exact" | "superset" | "created" | "ancestor" | "unbound";

export function conversationRoots(roots: string[] | undefined, cwd: string | undefined): string[] {
  const given = (roots?.length ? roots : cwd ? [cwd] : [])
    .map((p) => collapseDotDot(normalizePathSlashes(p.trim())).replace(/(.)\/+$/, "$1"))
    .filter((p) => p.length > 0);
  const unique: string[] = [];
  for (const p of given) if (!unique.some((u) => normalizePathKey(u) === normalizePathKey(p))) unique.push(p);
  return unique.filter((p) => !unique.some((other) => other !== p && isSameOrInside(p, other)));
}

function holdsAll(ws: Workspace, roots: string[]): boolean {
  return roots.every((r) => ws.roots.some((w) => normalizePathKey(w.path) === normalizePathKey(r)));
}

// Fewest folders first, then the one whose first folder is the conversation's first folder.
export function bestHolder(workspaces: Workspace[], roots: string[]): { ws: Workspace; kind: "exact" | "superset" } | null {
  if (roots.length === 0) return null;
  const holders = workspaces.filter((w) => w.archivedAt === undefined && holdsAll(w, roots));
  if (holders.length === 0) return null;
  const first = normalizePathKey(roots[0]!);
  holders.sort((a, b) => {
    if (a.roots.length !== b.roots.length) return a.roots.length - b.roots.length;
    const af = normalizePathKey(a.roots[0]?.path ?? "") === first ? 0 : 1;
    const bf = normalizePathKey(b.roots[0]?.path ?? "") === first ? 0 : 1;
    return af - bf;
  });
  const ws = holders[0]!;
  return { ws, kind: ws.roots.length === roots.length ? "exact" : "superset" };
}

export function deepestAncestor(workspaces: Workspace[], root: string | undefined): Workspace | null {
  if (!root) return null;
  let best: { ws: Workspace; depth: number } | null = null;
  for (const ws of workspaces) {
    if (ws.archivedAt !== undefined) continue;
    for (const r of ws.roots) {
      if (!isSameOrInside(root, r.path)) continue;
      const depth = normalizePathSlashes(r.path).split("/").length;
      if (!best || depth > best.depth) best = { ws, depth };
    }
  }
  return best?.ws ?? null;
}

export function canCreateFor(roots: string[], existing: Set<string>): boolean {
  return roots.length > 0 && roots.every((r) => isAbsolutePath(r) && existing.has(normalizePathKey(r)));
}
