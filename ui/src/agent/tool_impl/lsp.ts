// The `lsp` tool: questions to the language servers (hover, definition, references, symbols,
// diagnostics) through the native client, and installs of the four supported servers after the
// user agreed.
import { lspInstall, lspQuery } from "../../platform/native";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { errorText, resolvePath, rootContaining, rootListing, text, wholeNumber, workspaceOf, type Resolved, type ToolDeps } from "./context";
import { diagnosticsAfter } from "./files";

export const INSTALLABLE_SERVERS = ["rust-analyzer", "typescript", "pyright", "gopls"] as const;
const POSITIONAL = new Set(["hover", "goToDefinition", "findReferences"]);
const GREP_HINT = "(When this path is blocked, use grep instead: it searches text — less precise than lsp, but does not depend on a language server.)";
const PREVIEW_CHARS = 400;

const ok = (content: string, meta: Record<string, unknown>): ToolResult => ({ ok: true, content, meta });

async function install(deps: ToolDeps, ctx: ToolRunContext, name: string): Promise<ToolResult> {
  if (!(INSTALLABLE_SERVERS as readonly string[]).includes(name)) {
    return failure(`Unknown server: ${name}. Installable: ${INSTALLABLE_SERVERS.join(", ")}`, "unknown_server");
  }
  const approved = await deps.approvals.requestAction(
    {
      kind: "install_skill",
      sessionId: ctx.sessionId,
      toolId: ctx.toolCallId,
      title: `Install the ${name} language server?`,
      consequence: `Runs the package tool that distributes ${name} and installs it on this computer.`,
      detail: name,
    },
    ctx.signal,
  );
  if (!approved) {
    return ok(`The user declined to install ${name}. Do not ask a second time; use grep to find code instead.`, { operation: "install", server: name, approved: false });
  }
  try {
    const r = (await lspInstall(name)) as { command?: unknown; output?: unknown; available?: unknown };
    const command = text(r.command);
    const output = text(r.output);
    const meta = { operation: "install", server: name, approved: true, command, available: r.available === true };
    if (r.available === true) return ok(`${name} is installed (${command}). You can retry lsp now.\n${output}`.trimEnd(), meta);
    return failure(`${command} finished, but ${name} is still not on PATH. Output:\n${output}`.trimEnd(), "not_available_after_install", meta);
  } catch (err) {
    return failure(`${errorText(err)}\n${GREP_HINT}`, "lsp_install_failed");
  }
}

function header(operation: string, server: string, shownPath: string, count: number, query: string): string {
  if (operation === "hover") return `${server} · ${shownPath}`;
  if (operation === "documentSymbol") return `${server} · ${shownPath} · ${count} symbols (line:col, 1-based)`;
  if (operation === "workspaceSymbol") return `${server} · ${count} symbols match 「${query}」`;
  return `${server} · ${count} hits · path:line:col (1-based)`;
}

async function query(r: Resolved, ctx: ToolRunContext, operation: string, args: Record<string, unknown>): Promise<ToolResult> {
  const given = text(args.path).trim();
  const q = text(args.query);
  let root = r.root;
  let filePath = ".";
  if (given) {
    const resolved = resolvePath(r, given);
    if (!resolved.ok) return failure(resolved.message, resolved.error);
    root = rootContaining(r.roots, resolved.path) ?? r.root;
    filePath = resolved.path;
  }
  const line = wholeNumber(args.line);
  const character = wholeNumber(args.character);
  try {
    const answer = (await lspQuery(
      { workspace: root, filePath, operation, line: POSITIONAL.has(operation) ? line : null, character: POSITIONAL.has(operation) ? character : null, query: operation === "workspaceSymbol" ? q : null },
      { signal: ctx.signal },
    )) as { server?: unknown; text?: unknown; count?: unknown };
    const server = text(answer.server);
    const count = typeof answer.count === "number" ? answer.count : 0;
    const body = text(answer.text);
    const meta = { operation, path: given || null, server, count, preview: body.slice(0, PREVIEW_CHARS) };
    if (count === 0) {
      const why =
        operation === "workspaceSymbol"
          ? `No symbol in the workspace matches the name 「${q}」.`
          : "Either the position is wrong (line/col must land on the symbol), or the symbol really has no references.";
      return ok(`${operation}: ${server} returned no results. ${why}`, meta);
    }
    return ok(`${header(operation, server, given, count, q)}\n\n${body}`, meta);
  } catch (err) {
    const message = errorText(err);
    return failure(`${message}\n${GREP_HINT}`, message.match(/^[A-Z_]+(?=: )/)?.[0] ?? "lsp_failed", { operation, path: given || null });
  }
}

export function lspTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const operation = text(args.operation).trim();
    if (!operation) return failure("operation cannot be empty", "bad_args");
    if (operation === "install" || operation === "lsp_install") return install(deps, ctx, text(args.server ?? args.name).trim());
    const r = workspaceOf(deps);
    const given = text(args.path).trim();
    if (operation === "workspaceSymbol") {
      if (!text(args.query).trim()) return failure("workspaceSymbol searches symbols by name; it wants query, not path", "bad_args");
      if (!given && r.roots.length > 1) {
        return failure(`This workspace has ${r.roots.length} directories; give path (one of them) to say where to search:\n${rootListing(r.workspace)}`, "root_required");
      }
    } else if (!given) {
      return failure(`${operation} needs path`, "bad_args");
    }
    if (POSITIONAL.has(operation)) {
      const line = wholeNumber(args.line);
      const character = wholeNumber(args.character);
      if (line === null || character === null || line < 1 || character < 1) {
        return failure(`${operation} needs line and character (both 1-based, landing on the symbol)`, "bad_args");
      }
    }
    if (operation === "diagnostics") {
      const resolved = resolvePath(r, given);
      if (!resolved.ok) return failure(resolved.message, resolved.error);
      const d = await diagnosticsAfter(r, resolved.path);
      if (d.meta.diagnostics === "skipped") {
        return ok(
          `No language server handles ${given}, so there are no diagnostics to report. This is not the same as the file being clean — check it another way (run the project's compiler or linter) if it matters.`,
          { operation, path: given, ...d.meta },
        );
      }
      return ok(d.text, { operation, path: given, ...d.meta });
    }
    return query(r, ctx, operation, args);
  };
}
