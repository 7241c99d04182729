// read_file, write_file and edit: media and line-window reads with the token check; writes
// that refuse to throw a file's content away, land only where the sandbox lets them (links
// followed by the native side), keep a baseline for review and rewind, and report diagnostics.
import { lspDiagnostics, nativeCommand } from "../../platform/native";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { DEFAULT_BASELINE_BUDGET_BYTES } from "../repo/baselines";
import {
  artifactKind,
  artifactOf,
  errorText,
  flag,
  isDesktop,
  isInside,
  notSupported,
  pathArg,
  relativeTo,
  resolvePath,
  rootContaining,
  sandboxOf,
  text,
  wholeNumber,
  workspaceOf,
  type Resolved,
  type ToolDeps,
} from "./context";
import { checkReadViews, readViews } from "./read_rules";

export const READ_TOKEN_LIMIT = 25_000;
export const PREVIEW_CHARS = 4000;
export const WRITE_READ_LIMIT = 2_000_000;
export const SHRINK_FLOOR_CHARS = 1000;
export const APPROVAL_DETAIL_CHARS = 3000;
export const HUNK_CHARS = 2000;

// CJK and full-width characters count one token each, other characters four to a token.
export function estimateTokens(s: string): number {
  let wide = 0;
  let other = 0;
  for (const ch of s) {
    if (/[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/u.test(ch) || (ch.codePointAt(0) ?? 0) >= 0x20000) wide++;
    else other++;
  }
  return wide + Math.ceil(other / 4);
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// ---- read_file ----

// The file a read reached is known only once it is read (the path may be a link): nothing of
// it reaches the model before that real file passes the same rules as the path given.
async function checkReadReached(r: Resolved, ctx: ToolRunContext, path: string, views: readonly string[], reached: unknown): Promise<ToolResult | null> {
  const real = text(reached);
  if (!real) {
    return failure(`Cannot read ${path}: the file it leads to could not be confirmed, so nothing was returned.`, "read_failed", { path });
  }
  if (views.includes(real)) return null;
  return checkReadViews(r, ctx, "read_file", path, [path, real]);
}

async function readMedia(r: Resolved, path: string, views: readonly string[], kind: string, ctx: ToolRunContext): Promise<ToolResult> {
  let m: Record<string, unknown>;
  try {
    m = (await nativeCommand("workspace_read_media", { path }, { signal: ctx.signal })) as Record<string, unknown>;
  } catch (err) {
    if (kind === "image" && /decode/i.test(errorText(err))) return failure(`Failed to decode image: ${path}`, "decode_failed");
    return failure(`Cannot read ${kind} ${path}: ${errorText(err)}`, "read_failed");
  }
  const refused = await checkReadReached(r, ctx, path, views, m.realPath);
  if (refused) return refused;
  const bytes = num(m.bytes);
  if (m.kind === "image") {
    if (typeof m.base64 !== "string" || !m.base64) return failure(`Failed to decode image: ${path}`, "decode_failed");
    const size = typeof m.width === "number" && typeof m.height === "number" ? `${m.width}x${m.height}` : "unknown size";
    const label = `${size}, ${bytes} bytes on disk`;
    return {
      ok: true,
      content: `[image] ${path} (${label}) is attached below. Read it visually; do not guess its contents from the filename.`,
      images: [{ url: `data:${text(m.mime) || "image/png"};base64,${m.base64}`, detail: "high", alt: `${path} (${label})` }],
      meta: { path, kind: "image", bytes, width: m.width ?? null, height: m.height ?? null },
    };
  }
  const body = text(m.text);
  if (m.textEmpty === true || !body.trim()) {
    return {
      ok: true,
      content:
        `[pdf] ${path} (${bytes} bytes) contains no extractable text layer. That does not mean the document is empty: it is probably scanned or drawn. ` +
        "To read it, render its pages to images with a script and read those.",
      meta: { path, kind: "pdf", bytes, textEmpty: true },
    };
  }
  const cut = m.truncated === true;
  let content = `[pdf] ${path} extracted text${cut ? " (truncated by length)" : ""}:\n\n${body}`;
  if (cut) content += "\n\n[The text was cut at the length limit; search the PDF with a script for the parts you need.]";
  return { ok: true, content, meta: { path, kind: "pdf", bytes, truncated: cut } };
}

export function readFileTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const r = workspaceOf(deps);
    const given = pathArg(args);
    const at = resolvePath(r, given);
    if (!at.ok) return failure(at.message, at.error);
    if (!isDesktop(deps)) return failure(notSupported("reading workspace files"), "NOT_SUPPORTED");
    const views = await readViews(at.path, false);
    const refused = await checkReadViews(r, ctx, "read_file", at.path, views);
    if (refused) return refused;
    let kind: string | null = null;
    try {
      kind = (await nativeCommand("workspace_media_kind", { path: at.path })) as string | null;
    } catch {
      kind = null;
    }
    if (kind === "image" || kind === "pdf") return readMedia(r, at.path, views, kind, ctx);
    const offsetIn = wholeNumber(args.offset);
    const limitIn = wholeNumber(args.limit);
    const offset = offsetIn !== null && offsetIn !== 0 ? offsetIn : null;
    const limit = limitIn !== null && limitIn > 0 ? limitIn : null;
    let w: Record<string, unknown>;
    try {
      w = (await nativeCommand("workspace_read_lines", { path: at.path, offset, limit }, { signal: ctx.signal })) as Record<string, unknown>;
    } catch (err) {
      return failure(errorText(err), errorText(err));
    }
    const again = await checkReadReached(r, ctx, at.path, views, w.realPath);
    if (again) return again;
    const content = text(w.content);
    const startLine = num(w.startLine);
    const endLine = num(w.endLine);
    const totalLines = num(w.totalLines);
    const tokens = estimateTokens(content);
    if (tokens > READ_TOKEN_LIMIT) {
      const lines = Math.max(1, endLine - startLine + 1);
      const half = Math.max(1, Math.floor(lines / 2));
      return failure(
        `read_file range too large: lines ${startLine}-${endLine} of ${given} are about ${tokens} tokens, over the ${READ_TOKEN_LIMIT}-token limit for one call, so nothing was returned. Instead:\n` +
          `- read the same range in halves: read_file({"path": ${JSON.stringify(given)}, "offset": ${startLine}, "limit": ${half}});\n` +
          `- grep for the symbol or text you need and read around it;\n` +
          `- or read the last half with a negative offset: read_file({"path": ${JSON.stringify(given)}, "offset": -${half}}).`,
        "read_file range too large",
        { path: given, absPath: at.path, tokens, startLine, endLine, totalLines },
      );
    }
    const hasMore = w.hasMore === true;
    let out = content;
    if (hasMore) {
      out +=
        `\n\n[${totalLines - endLine} of ${totalLines} lines not read yet; continue with read_file({"path": ${JSON.stringify(given)}, "offset": ${endLine + 1}})` +
        (totalLines <= 2000 ? "; one call with no offset or limit would have covered the whole file]" : "]");
    }
    return {
      ok: true,
      content: out,
      meta: { path: given, absPath: at.path, chars: content.length, bytes: num(w.bytes), startLine, endLine, totalLines, hasMore, tokens, preview: content.slice(0, PREVIEW_CHARS) },
    };
  };
}

// ---- where a write may land ----

type Target = { ok: true; path: string; roots: string[] | null } | { ok: false; result: ToolResult };

// The absolute target and the roots the native side must find its real path in (none with
// full access). A lexical path outside them is refused here; a link is caught natively.
function writeTarget(r: Resolved, given: string): Target {
  const at = resolvePath(r, given);
  if (!at.ok) return { ok: false, result: failure(at.message, at.error) };
  const sandbox = sandboxOf(r.workspace);
  if (sandbox.mode === "full") return { ok: true, path: at.path, roots: null };
  const extra = sandbox.mode === "workspace" ? (sandbox.extraWritable ?? []).filter((p) => p.startsWith("/")) : [];
  const roots = [...r.roots, ...extra];
  if (!roots.some((root) => isInside(at.path, root))) return { ok: false, result: outsideRefusal(r, given) };
  return { ok: true, path: at.path, roots };
}

function outsideRefusal(r: Resolved, given: string, detail?: string): ToolResult {
  return failure(
    `OUTSIDE_WORKSPACE: cannot write outside the workspace: ${given}${detail ? ` (${detail})` : ""} (current workspace: ${r.roots.join(", ")}). ` +
      'This workspace\'s sandbox mode does not allow it; to modify files outside it, the user must choose "Full access" in the workspace settings. ' +
      "Otherwise write the result as a new file inside the workspace.",
    "OUTSIDE_WORKSPACE",
    { phase: "unauthorized", path: given },
  );
}

function nativeFailure(r: Resolved, given: string, err: unknown): ToolResult {
  const message = errorText(err);
  if (message.startsWith("OUTSIDE_WORKSPACE:")) return outsideRefusal(r, given, message.slice("OUTSIDE_WORKSPACE: ".length));
  return failure(message, message.split(":")[0] || message);
}

async function readOnlyApproval(r: Resolved, ctx: ToolRunContext, path: string, detail: string): Promise<ToolResult | null> {
  if (sandboxOf(r.workspace).mode !== "readOnly") return null;
  const approved = await r.deps.approvals.requestAction(
    {
      kind: "file_write",
      sessionId: ctx.sessionId,
      toolId: ctx.toolCallId,
      title: `Write ${path}?`,
      consequence: "This workspace's sandbox is read-only.",
      detail: detail.slice(0, APPROVAL_DETAIL_CHARS),
    },
    ctx.signal,
  );
  if (approved) return null;
  return failure(
    `The user did not approve writing ${path}: this workspace's sandbox is read-only. Do not retry the write; explain what you wanted to change and let the user decide (they can switch the sandbox level in the composer or approve the write).`,
    "unauthorized",
    { phase: "unauthorized", path },
  );
}

// Once per conversation and path, and once per message and path; failures change nothing.
const captured = new WeakMap<ToolDeps, Set<string>>();

async function captureBaseline(r: Resolved, ctx: ToolRunContext, path: string): Promise<void> {
  const seen = captured.get(r.deps) ?? new Set<string>();
  captured.set(r.deps, seen);
  const root = rootContaining(r.roots, path) ?? r.root;
  const convKey = `${ctx.sessionId}\u0000\u0000${path}`;
  const msgKey = `${ctx.sessionId}\u0000${ctx.messageId ?? ""}\u0000${path}`;
  const firstInConversation = !seen.has(convKey);
  const firstInMessage = ctx.messageId !== undefined && !seen.has(msgKey);
  if (!firstInConversation && !firstInMessage) return;
  seen.add(convKey);
  if (ctx.messageId !== undefined) seen.add(msgKey);
  try {
    if (r.deps.baselines) {
      await r.deps.baselines.captureBaseline(ctx.sessionId, root, path, ctx.messageId);
      return;
    }
    if (firstInConversation) {
      await nativeCommand("baseline_capture", { conversationId: ctx.sessionId, messageId: null, path, budgetBytes: DEFAULT_BASELINE_BUDGET_BYTES });
    }
    if (firstInMessage) {
      await nativeCommand("baseline_capture", { conversationId: ctx.sessionId, messageId: ctx.messageId ?? null, path, budgetBytes: DEFAULT_BASELINE_BUDGET_BYTES });
    }
  } catch {
    // Review and rewind lose this file's baseline; the write itself goes on.
  }
}

// ---- diagnostics ----

export interface DiagnosticsFacts {
  text: string;
  meta: { diagnostics: string; diagnosticsServer: string | null; diagnosticsCount: number };
}

export async function diagnosticsAfter(r: Resolved, path: string): Promise<DiagnosticsFacts> {
  const root = rootContaining(r.roots, path) ?? r.root;
  const d = ((await lspDiagnostics(root, path)) ?? {}) as Record<string, unknown>;
  const server = typeof d.server === "string" && d.server ? d.server : "The language server";
  const count = num(d.count);
  const facts = (diagnostics: string) => ({ diagnostics, diagnosticsServer: typeof d.server === "string" ? d.server : null, diagnosticsCount: count });
  if (d.skipped === true || d.skipped === undefined) return { text: "", meta: facts("skipped") };
  if (d.paused === true) {
    return {
      text: `[${server} timed out on a recent edit in this project, so automatic diagnostics are paused for a few minutes. This does not mean the file is clean; check it yourself if it matters.]`,
      meta: facts("paused"),
    };
  }
  if (d.timedOut === true) return { text: `[${server} did not return diagnostics in time. The file may still have problems.]`, meta: facts("timeout") };
  if (count === 0) return { text: `[${server} passed; this file has no diagnostics.]`, meta: facts("clean") };
  const stale = d.stale === true ? " (the server did not confirm this result matches your edit; it may be from before the change)" : "";
  return { text: `[${server} reported ${count} diagnostic(s)${stale} (line:col, 1-based)]\n${text(d.text)}`, meta: facts(stale ? "stale" : "found") };
}

// ---- write_file ----

function sizeWords(bytes: number | null): string {
  if (bytes === null) return `over ${(WRITE_READ_LIMIT / 1e6).toFixed(1)} MB`;
  const mb = bytes / 1e6;
  return `${mb >= 10 ? Math.round(mb) : mb.toFixed(1)} MB (${bytes} bytes)`;
}

const lineCount = (s: string): number => (s === "" ? 0 : s.split("\n").length - (s.endsWith("\n") ? 1 : 0));

const OVERWRITE_HINTS =
  "To change part of it, use `edit` (to append, repeat the file's last lines in old_string and add after them); " +
  "to really replace the whole file, call write_file again with `overwrite: true`.";

export function writeFileTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const r = workspaceOf(deps);
    const given = pathArg(args);
    const target = writeTarget(r, given);
    if (!target.ok) return target.result;
    if (!isDesktop(deps)) return failure(notSupported("editing workspace files in place"), "NOT_SUPPORTED");
    const content = text(args.content);
    const overwrite = flag(args.overwrite);
    const path = target.path;

    let size: number | null = null;
    let exists = true;
    try {
      size = Number(await nativeCommand("workspace_file_size", { path }));
    } catch {
      exists = false;
    }
    if (exists && size !== null && size > WRITE_READ_LIMIT && !overwrite) {
      return failure(
        `Refused to overwrite ${given}: it is ${sizeWords(size)} and the new content is ${content.length} characters, so almost all of it would be thrown away. Nothing was written.\n${OVERWRITE_HINTS}`,
        "overwrite_refused",
        { path: given, existingBytes: size, incomingChars: content.length },
      );
    }
    let existing = "";
    if (exists && size !== null && size <= WRITE_READ_LIMIT) {
      try {
        existing = (await nativeCommand("workspace_read_text", { path, maxBytes: WRITE_READ_LIMIT })) as string;
      } catch {
        existing = "";
      }
    }
    if (!overwrite && existing.length >= SHRINK_FLOOR_CHARS && content.length < existing.length / 2) {
      const pct = Math.round((content.length / existing.length) * 100);
      const counts = { existingLines: lineCount(existing), existingChars: existing.length, incomingLines: lineCount(content), incomingChars: content.length };
      return failure(
        `Refused to overwrite ${given}: it has ${counts.existingLines} lines (${counts.existingChars} characters) and the new content has ${counts.incomingLines} lines ` +
          `(${counts.incomingChars} characters, ${pct}% of the file), so most of it would be thrown away. Nothing was written.\n${OVERWRITE_HINTS}`,
        "overwrite_refused",
        { path: given, ...counts },
      );
    }
    const refused = await readOnlyApproval(r, ctx, given, content);
    if (refused) return refused;
    await captureBaseline(r, ctx, path);
    const bytes = new TextEncoder().encode(content);
    try {
      await nativeCommand("workspace_write_bytes", { path, contents: Array.from(bytes), roots: target.roots });
    } catch (err) {
      return nativeFailure(r, given, err);
    }
    const diag = await diagnosticsAfter(r, path);
    const artifact = artifactOf(r, path, bytes.length);
    const meta: Record<string, unknown> = {
      path: given,
      relPath: artifact.relPath,
      bytes: bytes.length,
      chars: content.length,
      created: !exists,
      preview: content.slice(0, PREVIEW_CHARS),
      ...diag.meta,
    };
    if (exists && existing !== content) meta.hunk = { line: 1, before: existing.slice(0, HUNK_CHARS), after: content.slice(0, HUNK_CHARS) };
    const body = JSON.stringify({ saved: true, path: given, bytes: bytes.length });
    return { ok: true, content: diag.text ? `${body}\n${diag.text}` : body, meta, artifact };
  };
}

// ---- edit ----

interface EditAnswer {
  status: string;
  occurrences: number;
  replaced: number;
  line: number;
  before: string;
  after: string;
  truncated: boolean;
  preview: string;
  bytes: number;
  eolAligned: boolean;
  diagnosis: string | null;
}

function editAnswer(raw: unknown): EditAnswer {
  const o = (raw ?? {}) as Record<string, unknown>;
  return {
    status: text(o.status),
    occurrences: num(o.occurrences),
    replaced: num(o.replaced),
    line: num(o.line),
    before: text(o.before),
    after: text(o.after),
    truncated: o.truncated === true,
    preview: text(o.preview),
    bytes: num(o.bytes),
    eolAligned: o.eolAligned === true,
    diagnosis: typeof o.diagnosis === "string" ? o.diagnosis : null,
  };
}

function editOutcomeFailure(given: string, a: EditAnswer, oldString: string, newString: string): ToolResult {
  switch (a.status) {
    case "no_op":
      return failure(
        oldString === newString ? `${given}: old_string and new_string are identical; nothing to change` : `${given}: this edit would change nothing. ${a.diagnosis ?? ""}`.trim(),
        "no_op",
      );
    case "would_overwrite":
      return failure(`${given} already exists and is non-empty; an empty old_string cannot overwrite it. To change its contents, provide a specific old_string.`, "would_overwrite");
    case "ambiguous":
      return failure(
        `old_string occurs ${a.occurrences} times in ${given}, so it is unclear which one to change. Add surrounding lines to old_string to make it unique, or set replace_all to change every occurrence.`,
        "ambiguous",
        { occurrences: a.occurrences },
      );
    default:
      return failure(
        `Could not find old_string in ${given}.${a.diagnosis ? ` ${a.diagnosis}` : ""} The match is byte-for-byte; the "N→" line-number prefix of read_file is not part of the file.`,
        "not_found",
      );
  }
}

export function editTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const given = pathArg(args);
    if (!given) return failure("path is empty", "empty_path");
    const r = workspaceOf(deps);
    const target = writeTarget(r, given);
    if (!target.ok) return target.result;
    if (!isDesktop(deps)) return failure(notSupported("editing workspace files in place"), "NOT_SUPPORTED");
    const oldString = text(args.old_string ?? args.oldString);
    const newString = text(args.new_string ?? args.newString);
    const replaceAll = flag(args.replace_all ?? args.replaceAll);
    const request = {
      path: target.path,
      oldString,
      newString,
      replaceAll,
      keepChars: PREVIEW_CHARS,
      previewChars: PREVIEW_CHARS,
      roots: target.roots,
    };
    let dry: EditAnswer;
    try {
      dry = editAnswer(await nativeCommand("workspace_edit_text", { ...request, dryRun: true }));
    } catch (err) {
      return nativeFailure(r, given, err);
    }
    if (dry.status !== "ok" && dry.status !== "created") return editOutcomeFailure(given, dry, oldString, newString);
    const detail = dry.status === "created" ? newString : `--- old\n${oldString}\n+++ new\n${newString}${replaceAll ? "\n(replace all occurrences)" : ""}`;
    const refused = await readOnlyApproval(r, ctx, given, detail);
    if (refused) return refused;
    await captureBaseline(r, ctx, target.path);
    let done: EditAnswer;
    try {
      done = editAnswer(await nativeCommand("workspace_edit_text", { ...request, dryRun: false }));
    } catch (err) {
      return nativeFailure(r, given, err);
    }
    if (done.status !== "ok" && done.status !== "created") return editOutcomeFailure(given, done, oldString, newString);
    const diag = await diagnosticsAfter(r, target.path);
    const root = rootContaining(r.roots, target.path);
    const meta: Record<string, unknown> = {
      path: given,
      relPath: root ? relativeTo(root, target.path) : target.path,
      absPath: target.path,
      replaced: done.replaced,
      bytes: done.bytes,
      preview: done.preview,
      hunk: { line: done.line, before: done.before, after: done.after, truncated: done.truncated },
      eolAligned: done.eolAligned,
      ...diag.meta,
    };
    let content: string;
    if (done.status === "created") {
      content = `Created ${given} (${done.bytes} bytes)`;
    } else {
      content = `Edited ${given} (${done.replaced} replacement(s), ${done.bytes} bytes)`;
      if (done.eolAligned) content += " — line endings were aligned to this file's CRLF/LF style, in both old_string and new_string.";
    }
    if (diag.text) content += `\n${diag.text}`;
    const result: ToolResult = { ok: true, content, meta };
    if (done.status === "created") result.artifact = { ...artifactOf(r, target.path, done.bytes), kind: artifactKind(target.path) };
    return result;
  };
}
