// grep, glob and list_dir: native searches and listings of one root, or of every root of a
// workspace of several folders in parallel, one block per root; each path first passes the
// read rules.
import { nativeCommand } from "../../platform/native";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { baseName, errorText, flag, isAbsolute, isDesktop, normalise, notSupported, pathArg, relativeTo, resolvePath, rootContaining, text, wholeNumber, workspaceOf, type Resolved, type ToolDeps } from "./context";
import { checkRead } from "./read_rules";

export const PREVIEW_CHARS = 4000;
export const MATCHES_MAX = 500;
export const GLOB_SHOWN = 100;
export const GLOB_META_MAX = 200;
export const LIST_MAX_ENTRIES = 200;

interface Scope {
  root: string;
  // Relative to the root; null for the whole root.
  path: string | null;
  name: string;
}

type Scopes = { ok: true; scopes: Scope[]; multi: boolean } | { ok: false; result: ToolResult };

function rootName(r: Resolved, root: string): string {
  return r.workspace.roots.find((x) => normalise(x.path) === root)?.name || baseName(root);
}

// Where a search runs: the whole workspace (every root), the root that holds an absolute path,
// or a path under the primary root.
async function searchScopes(r: Resolved, ctx: ToolRunContext, tool: string, raw: string): Promise<Scopes> {
  const given = raw === "." ? "" : raw;
  if (!given) {
    const scopes = r.roots.map((root) => ({ root, path: null, name: rootName(r, root) }));
    return { ok: true, scopes, multi: r.roots.length > 1 };
  }
  const at = resolvePath(r, given);
  if (!at.ok) return { ok: false, result: failure(at.message, at.error) };
  const refused = await checkRead(r, ctx, tool, at.path, true);
  if (refused) return { ok: false, result: refused };
  const root = rootContaining(r.roots, at.path);
  if (root) {
    const rel = relativeTo(root, at.path);
    return { ok: true, scopes: [{ root, path: rel === "." ? null : rel, name: rootName(r, root) }], multi: false };
  }
  // Outside every root: the search runs from the path itself.
  return { ok: true, scopes: [{ root: at.path, path: null, name: baseName(at.path) }], multi: false };
}

function rootBlock(scope: Scope, body: string): string {
  return `<root name="${scope.name}" path="${scope.root}">\n${body}\n</root>`;
}

// ---- grep ----

export function parseMatches(output: string): Array<{ file: string; line: number; text: string }> {
  const out: Array<{ file: string; line: number; text: string }> = [];
  let file = "";
  for (const line of output.split("\n")) {
    if (out.length >= MATCHES_MAX) break;
    const m = line.match(/^(\d+)([:-])(.*)$/);
    if (!m) {
      if (line.trim()) file = line;
      continue;
    }
    if (m[2] === ":") out.push({ file, line: Number(m[1]), text: m[3] });
  }
  return out;
}

export function grepTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const pattern = text(args.pattern);
    if (!pattern) return failure("pattern is empty", "empty_pattern");
    const r = workspaceOf(deps);
    if (!isDesktop(deps)) return failure(notSupported("searching the workspace"), "NOT_SUPPORTED");
    const mode = ["content", "files_with_matches", "count"].includes(text(args.output_mode)) ? text(args.output_mode) : "content";
    const where = await searchScopes(r, ctx, "grep", pathArg(args));
    if (!where.ok) return where.result;
    const run = (scope: Scope) =>
      nativeCommand(
        "workspace_grep",
        {
          root: scope.root,
          pattern,
          path: scope.path,
          glob: text(args.glob) || null,
          fileType: text(args.file_type ?? args.type) || null,
          caseInsensitive: flag(args.case_insensitive ?? args["-i"]),
          multiline: flag(args.multiline),
          beforeContext: wholeNumber(args.before_context ?? args["-B"]),
          afterContext: wholeNumber(args.after_context ?? args["-A"]),
          outputMode: mode,
          headLimit: wholeNumber(args.head_limit),
        },
        { signal: ctx.signal },
      ) as Promise<Record<string, unknown>>;
    const answers = await Promise.all(where.scopes.map((s) => run(s).then((a) => ({ a, err: null }), (err: unknown) => ({ a: null, err }))));
    if (!where.multi && answers[0].err) return failure(errorText(answers[0].err), errorText(answers[0].err));
    let matchCount = 0;
    let fileCount = 0;
    let truncated = false;
    const bodies: string[] = [];
    answers.forEach(({ a }, i) => {
      const output = a ? text(a.output) : "";
      matchCount += Number(a?.matchCount ?? 0);
      fileCount += Number(a?.fileCount ?? 0);
      truncated ||= a?.truncated === true;
      if (!where.multi) bodies.push(output);
      else bodies.push(rootBlock(where.scopes[i], a ? output || "(no matches)" : "(this directory could not be searched)"));
    });
    const output = bodies.join("\n\n");
    const least = truncated ? "at least " : "";
    let content = `${least}${matchCount} matches across ${least}${fileCount} files\n\n${output}`;
    if (truncated) content += "\n[results truncated; narrow path/glob or add head_limit]";
    return {
      ok: true,
      content,
      meta: { pattern, matchCount, fileCount, truncated, preview: output.slice(0, PREVIEW_CHARS), matches: mode === "content" ? parseMatches(output) : [] },
    };
  };
}

// ---- glob ----

export function globTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const pattern = text(args.pattern);
    if (!pattern) return failure("pattern is empty", "empty_pattern");
    const r = workspaceOf(deps);
    if (!isDesktop(deps)) return failure(notSupported("searching the workspace"), "NOT_SUPPORTED");
    const where = await searchScopes(r, ctx, "glob", pathArg(args));
    if (!where.ok) return where.result;
    const answers = await Promise.all(
      where.scopes.map((s) =>
        (nativeCommand("workspace_glob", { root: s.root, pattern, path: s.path }, { signal: ctx.signal }) as Promise<Record<string, unknown>>).then(
          (a) => ({ a, err: null }),
          (err: unknown) => ({ a: null, err }),
        ),
      ),
    );
    if (!where.multi && answers[0].err) return failure(errorText(answers[0].err), errorText(answers[0].err));
    const files: string[] = [];
    let truncated = false;
    const bodies: string[] = [];
    answers.forEach(({ a }, i) => {
      const scope = where.scopes[i];
      const found = a && Array.isArray(a.files) ? (a.files as unknown[]).map(text) : [];
      truncated ||= a?.truncated === true;
      files.push(...(where.multi ? found.map((f) => (isAbsolute(f) ? f : `${scope.root}/${f}`)) : found));
      if (where.multi) bodies.push(rootBlock(scope, a ? found.join("\n") || "(no matching files)" : "(this directory could not be searched)"));
    });
    const shown = where.multi ? bodies.join("\n\n") : files.slice(0, GLOB_SHOWN).join("\n");
    const content = `${files.length} files (reverse modification-time order)${truncated ? `, truncated to the first ${GLOB_SHOWN}` : ""}\n\n${shown}`;
    const listed = files.slice(0, GLOB_META_MAX);
    return { ok: true, content, meta: { pattern, total: files.length, fileCount: files.length, truncated, entries: listed, files: listed } };
  };
}

// ---- list_dir ----

export function listDirTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const r = workspaceOf(deps);
    const given = pathArg(args) || ".";
    if (given === "." && r.roots.length > 1) {
      const dirs = r.workspace.roots.map((x) => ({ path: normalise(x.path), name: x.name || baseName(x.path) }));
      return { ok: true, content: JSON.stringify({ path: ".", workspace_directories: dirs }), meta: { path: ".", entries: dirs, total: dirs.length, dirCount: dirs.length } };
    }
    const at = given === "." ? { ok: true as const, path: r.root } : resolvePath(r, given);
    if (!at.ok) return failure(at.message, at.error);
    if (!isDesktop(deps)) return failure(notSupported("listing workspace folders"), "NOT_SUPPORTED");
    const refused = await checkRead(r, ctx, "list_dir", at.path, true);
    if (refused) return refused;
    let raw: unknown;
    try {
      raw = await nativeCommand("workspace_list_dir", { path: at.path, maxEntries: LIST_MAX_ENTRIES }, { signal: ctx.signal });
    } catch (err) {
      return failure(errorText(err), errorText(err));
    }
    const list = (Array.isArray(raw) ? raw : ((raw as { entries?: unknown[] })?.entries ?? [])) as Array<Record<string, unknown>>;
    const entries = list.slice(0, LIST_MAX_ENTRIES).map((e) => ({ name: text(e.name), is_dir: e.isDir === true || e.is_dir === true }));
    return {
      ok: true,
      content: JSON.stringify({ path: given, entries }),
      meta: { path: given, entries, total: list.length, dirCount: entries.filter((e) => e.is_dir).length },
    };
  };
}
