// `session_manage` and `session_read`: the agent finds, organises and reads the user's own
// conversations through the conversation repository. Arguments are checked strictly; an id
// that does not exist is refused with the advice to take ids from a listing, never guessed.
import { visibleText } from "../loop/markers";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import type { ConversationService, UpdateManyChange } from "../repo/service";
import type { ConversationBundle, ConversationRow, ConversationTag, StoredMessage, StoredToolEvent } from "../repo/types";
import { text } from "./context";

export interface SessionWorkspace {
  id: string;
  name: string;
  roots: ReadonlyArray<{ path: string }>;
  pinnedAt?: number;
  archivedAt?: number;
}

export interface SessionToolDeps {
  conversations: () => ConversationService;
  workspaces: () => Promise<{ workspaces: SessionWorkspace[]; currentId: string }>;
  // Whether a conversation's turn is running now.
  isRunning: (conversationId: string) => boolean;
  now?: () => number;
}

const ACTIONS = ["search", "list", "workspaces", "pin", "unpin", "favorite", "unfavorite", "rename", "move", "archive", "unarchive", "tags", "tag_create", "tag_add", "tag_remove", "tag_merge"] as const;
type Action = (typeof ACTIONS)[number];
const BATCH_ACTIONS = new Set<Action>(["pin", "unpin", "favorite", "unfavorite", "move", "archive", "unarchive", "tag_add", "tag_remove"]);
const NO_SESSION_ACTIONS = new Set<Action>(["search", "list", "workspaces", "tags", "tag_create", "tag_merge"]);
const MAX_SESSIONS = 200;
const MAX_TAGS = 8;
const DEFAULT_LIMIT = 10;
const TITLES_SHOWN = 6;
const DAY_MS = 86_400_000;
const MAX_QUERY_WORDS = 8;

const invalid = (message: string) => failure(message, "invalid_args");

function ids(args: Record<string, unknown>): string[] {
  const out: string[] = [];
  const add = (v: unknown) => {
    if (typeof v === "string" && v.trim() && !out.includes(v.trim())) out.push(v.trim());
  };
  add(args.session_id);
  if (Array.isArray(args.session_ids)) args.session_ids.forEach(add);
  return out;
}

function tagIds(args: Record<string, unknown>): string[] {
  const out: string[] = [];
  for (const v of [args.tag_id, ...(Array.isArray(args.tag_ids) ? args.tag_ids : [])]) if (typeof v === "string" && v.trim() && !out.includes(v.trim())) out.push(v.trim());
  return out;
}

function resolveCurrent(list: string[], ctx: ToolRunContext): string[] | ToolResult {
  if (!list.includes("current")) return list;
  if (!ctx.sessionId) return invalid("Cannot resolve the current session id. Use search or list to find the target session and pass its id.");
  return [...new Set(list.map((id) => (id === "current" ? ctx.sessionId : id)))];
}

const isResult = (x: unknown): x is ToolResult => !!x && typeof x === "object" && "ok" in x;

function when(ms: number): string {
  const d = new Date(ms);
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

interface Lookup {
  workspaces: Map<string, SessionWorkspace>;
  tags: Map<string, ConversationTag>;
}

function line(row: ConversationRow, ctx: ToolRunContext, lookup: Lookup): string {
  const ws = row.workspaceId ? lookup.workspaces.get(row.workspaceId)?.name ?? "unknown workspace" : "no workspace";
  const parts = [row.title || "(untitled)", `id=${row.id}`, ws, `updated ${when(row.updatedAt)}`];
  if (row.id === ctx.sessionId) parts.push("← current conversation");
  if (row.pinnedAt) parts.push("pinned");
  if (row.favorite) parts.push("favorite");
  if (row.status === "archived") parts.push("archived");
  if (row.lastRunStatus === "interrupted") parts.push("last run interrupted");
  const tags = row.tagIds.map((id) => lookup.tags.get(id)?.name).filter((n): n is string => !!n);
  if (tags.length > 0) parts.push(`tags: ${tags.join("/")}`);
  return parts.join(" · ");
}

async function lookupOf(deps: SessionToolDeps): Promise<Lookup> {
  const [doc, tags] = await Promise.all([deps.workspaces(), deps.conversations().listTags()]);
  return { workspaces: new Map(doc.workspaces.map((w) => [w.id, w])), tags: new Map(tags.map((t) => [t.id, t])) };
}

function queryWords(query: string): string[] {
  return [...new Set(query.toLowerCase().split(/\s+/).filter((w) => w !== ""))].slice(0, MAX_QUERY_WORDS);
}

export function sessionManageTool(deps: SessionToolDeps): ToolHandler {
  return async (args, ctx) => {
    const action = text(args.action).trim() as Action;
    if (!(ACTIONS as readonly string[]).includes(action)) return invalid(`action must be one of ${ACTIONS.join(", ")}.`);
    const resolved = resolveCurrent(ids(args), ctx);
    if (isResult(resolved)) return resolved;
    const sessions = resolved;
    const several = Array.isArray(args.session_ids) && args.session_ids.length > 0;
    if (several && !BATCH_ACTIONS.has(action)) {
      return invalid(action === "rename" ? "rename does not support batches: giving N sessions the same title makes no sense, do them one at a time" : `${action} does not accept session_ids`);
    }
    if (sessions.length > MAX_SESSIONS) return invalid(`At most ${MAX_SESSIONS} sessions per call (received ${sessions.length}). Handle this batch first, then list the next one — work in waves so the user can follow each step.`);
    const tags = tagIds(args);
    if (action === "search" && !text(args.query).trim()) return invalid("search needs query: the words to look for.");
    if (!NO_SESSION_ACTIONS.has(action) && sessions.length === 0) return invalid(`${action} needs session_id: pass "current" for this conversation; for any other session, find it with search first`);
    if (action === "rename" && !text(args.title).trim()) return invalid("rename needs title.");
    if (action === "move" && !text(args.workspace_id).trim()) return invalid("move needs workspace_id (take it from action=\"workspaces\").");
    if (action === "tag_create" && !text(args.name).trim()) return invalid("tag_create needs name: the tag name, 20 characters max");
    if ((action === "tag_add" || action === "tag_remove") && tags.length === 0) return invalid(`${action} needs tag_ids (take them from action="tags").`);
    if (action === "tag_merge") {
      const into = text(args.into_tag_id).trim();
      if (tags.length === 0 || !into) return invalid("tag_merge needs tag_ids and into_tag_id.");
      if (tags.includes(into)) return invalid("a tag cannot be merged into itself");
    }
    if (tags.length > MAX_TAGS) return invalid(`At most ${MAX_TAGS} tags per call (which is also the tag limit of a single session)`);
    const limitRaw = args.limit === undefined ? DEFAULT_LIMIT : Number(args.limit);
    if (!Number.isInteger(limitRaw) || limitRaw <= 0) return invalid("limit must be a positive whole number.");
    const limit = Math.min(limitRaw, MAX_SESSIONS);
    if (args.older_than_days !== undefined && !(Number(args.older_than_days) > 0)) return invalid("older_than_days must be a positive number.");
    if (args.include_archived !== undefined && typeof args.include_archived !== "boolean") return invalid("include_archived must be true or false.");
    const lookup = await lookupOf(deps);
    switch (action) {
      case "workspaces":
        return workspacesAnswer(deps, lookup);
      case "tags":
        return tagsAnswer(deps, lookup);
      case "tag_create":
        return tagCreate(deps, lookup, text(args.name).trim(), text(args.color).trim());
      case "tag_merge":
        return tagMerge(deps, lookup, tags, text(args.into_tag_id).trim());
      case "search":
      case "list":
        return listOrSearch(deps, ctx, lookup, action, args, tags, limit);
      case "rename":
        return rename(deps, sessions[0]!, text(args.title).trim());
      default:
        return changeMany(deps, ctx, lookup, action, sessions, tags, text(args.workspace_id).trim());
    }
  };
}

async function workspacesAnswer(deps: SessionToolDeps, lookup: Lookup): Promise<ToolResult> {
  const doc = await deps.workspaces();
  if (doc.workspaces.length === 0) return { ok: true, content: "No workspaces yet." };
  const rows = await deps.conversations().list();
  const lines = doc.workspaces.map((w) => {
    const parts = [w.name, `id=${w.id}`, w.roots.map((r) => r.path).join(" + "), `${rows.filter((r) => r.workspaceId === w.id).length} conversations`];
    if (w.id === doc.currentId) parts.push("current");
    if (w.pinnedAt) parts.push("pinned");
    return parts.join(" · ");
  });
  void lookup;
  return { ok: true, content: lines.join("\n") };
}

async function tagsAnswer(deps: SessionToolDeps, lookup: Lookup): Promise<ToolResult> {
  const tags = [...lookup.tags.values()];
  if (tags.length === 0) {
    return { ok: true, content: "No tags yet. Create one with action=\"tag_create\" (name, 20 characters max), then attach it with action=\"tag_add\"; tags span workspaces." };
  }
  const rows = await deps.conversations().list();
  const lines = tags.map((t) => `${t.name} · id=${t.id} · ${rows.filter((r) => r.tagIds.includes(t.id)).length} conversations`);
  return { ok: true, content: `${lines.join("\n")}\nReuse an existing tag rather than creating a synonym.` };
}

async function tagCreate(deps: SessionToolDeps, lookup: Lookup, name: string, color: string): Promise<ToolResult> {
  const existing = [...lookup.tags.values()].find((t) => t.name.toLowerCase() === name.toLowerCase());
  if (existing) return { ok: true, content: `The tag "${existing.name}" already exists (id=${existing.id}); use it as is — nothing new was created.` };
  const tag = await deps.conversations().createTag(name, color || undefined);
  return { ok: true, content: `Created the tag "${tag.name}" (id=${tag.id}). Attach it with action="tag_add".`, meta: { tagId: tag.id } };
}

async function tagMerge(deps: SessionToolDeps, lookup: Lookup, from: string[], into: string): Promise<ToolResult> {
  if (!lookup.tags.has(into)) return failure(`No tag ${into}. Get the exact id from action="tags" first; do not make one up.`, "not_found");
  let moved = 0;
  const merged: string[] = [];
  for (const id of from) {
    if (!lookup.tags.has(id)) continue;
    moved += await deps.conversations().mergeTags(id, into);
    merged.push(lookup.tags.get(id)!.name);
  }
  if (merged.length === 0) return failure(`None of these tags exist: ${from.join(", ")}. Get the exact ids from action="tags" first.`, "not_found");
  return { ok: true, content: `Merged ${merged.map((n) => `"${n}"`).join(", ")} into "${lookup.tags.get(into)!.name}"; ${moved} conversation(s) affected.` };
}

function matches(row: ConversationRow, args: Record<string, unknown>, tags: string[], now: number, listing: boolean): boolean {
  const ws = text(args.workspace_id).trim();
  if (ws && row.workspaceId !== ws) return false;
  if (!tags.every((t) => row.tagIds.includes(t))) return false;
  if (listing && row.status === "archived" && args.include_archived !== true) return false;
  const older = Number(args.older_than_days);
  if (listing && older > 0 && now - row.updatedAt < older * DAY_MS) return false;
  return true;
}

async function listOrSearch(deps: SessionToolDeps, ctx: ToolRunContext, lookup: Lookup, action: "search" | "list", args: Record<string, unknown>, tags: string[], limit: number): Promise<ToolResult> {
  const now = deps.now ? deps.now() : Date.now();
  const service = deps.conversations();
  if (action === "list") {
    const rows = (await service.list()).filter((r) => matches(r, args, tags, now, true));
    if (rows.length === 0) return { ok: true, content: "No local sessions yet." };
    const shown = rows.slice(0, limit).map((r) => line(r, ctx, lookup));
    if (rows.length > limit) shown.push(`(${rows.length - limit} more not shown)`);
    return { ok: true, content: shown.join("\n") };
  }
  const query = text(args.query).trim();
  const words = queryWords(query);
  const found = (await service.search(words.join(" "))).filter((r) => matches(r, args, tags, now, false));
  const selfHit = found.some((r) => r.id === ctx.sessionId);
  const hits = found.filter((r) => r.id !== ctx.sessionId);
  const selfNote = selfHit ? "\n(The current conversation matched too; address it as \"current\".)" : "";
  if (hits.length > 0) {
    const shownRows = hits.slice(0, limit);
    const snippets = await service.searchSnippets(words.join(" "), shownRows.map((r) => r.id)).catch(() => []);
    const lines = shownRows.map((r) => {
      const s = snippets.find((x) => x.conversationId === r.id);
      return s ? `${line(r, ctx, lookup)}\n  match (${s.role}): ${s.text}` : line(r, ctx, lookup);
    });
    if (hits.length > limit) lines.push(`(${hits.length - limit} more not shown)`);
    return { ok: true, content: lines.join("\n") + selfNote };
  }
  if (words.length >= 2) {
    const counts = new Map<string, { row: ConversationRow; found: string[] }>();
    for (const w of words) {
      for (const r of await service.search(w)) {
        if (r.id === ctx.sessionId || !matches(r, args, tags, now, false)) continue;
        const entry = counts.get(r.id) ?? { row: r, found: [] };
        entry.found.push(w);
        counts.set(r.id, entry);
      }
    }
    const ranked = [...counts.values()].sort((a, b) => b.found.length - a.found.length).slice(0, limit);
    if (ranked.length > 0) {
      const lines = ranked.map((e) => `${line(e.row, ctx, lookup)}\n  matched ${e.found.length}/${words.length} words; missing: ${words.filter((w) => !e.found.includes(w)).join(", ")}`);
      return {
        ok: true,
        content: `No session contains all of: ${words.join(", ")}. Closest partial matches, most words matched first:\n${lines.join("\n")}\nConfirm from these before using one, and drop loosely worded keywords from the next search.${selfNote}`,
      };
    }
  }
  return { ok: true, content: `No session matches "${query}". Retry with one specific technical term that the conversation would contain.${selfNote}` };
}

async function rename(deps: SessionToolDeps, id: string, title: string): Promise<ToolResult> {
  const row = await deps.conversations().loadRow(id);
  if (!row) return failure(`No session ${id}. Get the exact id from search first; do not make one up.`, "not_found");
  await deps.conversations().rename(id, title);
  return { ok: true, content: `Renamed "${row.title}" to "${title}".` };
}

const VERBS: Record<string, string> = {
  pin: "Pinned", unpin: "Unpinned", favorite: "Added to favorites", unfavorite: "Removed from favorites", archive: "Archived", unarchive: "Restored",
};

function changeOf(action: Action, tags: string[], workspaceId: string): UpdateManyChange {
  switch (action) {
    case "pin":
    case "unpin":
      return { pinned: action === "pin" };
    case "favorite":
    case "unfavorite":
      return { favorite: action === "favorite" };
    case "archive":
    case "unarchive":
      return { archived: action === "archive" };
    case "move":
      return { workspace: { workspaceId } };
    default:
      return { tag: { op: action === "tag_add" ? "add" : "remove", tagIds: tags } };
  }
}

function titlesText(titles: string[]): string {
  const shown = titles.slice(0, TITLES_SHOWN).map((t) => `"${t}"`).join(", ");
  return titles.length > TITLES_SHOWN ? `${shown} and ${titles.length - TITLES_SHOWN} more` : shown;
}

async function changeMany(deps: SessionToolDeps, ctx: ToolRunContext, lookup: Lookup, action: Action, sessions: string[], tags: string[], workspaceId: string): Promise<ToolResult> {
  const service = deps.conversations();
  if (action === "move" && !lookup.workspaces.has(workspaceId)) return failure(`No workspace ${workspaceId}. Get the exact id from action="workspaces" first; do not make one up.`, "not_found");
  const knownTags = tags.filter((t) => lookup.tags.has(t));
  const unknownTags = tags.length - knownTags.length;
  if ((action === "tag_add" || action === "tag_remove") && knownTags.length === 0) return failure(`None of these tags exist: ${tags.join(", ")}. Get the exact ids from action="tags" first.`, "not_found");
  const skipped: Array<{ title: string; reason: string }> = [];
  const targets: ConversationRow[] = [];
  for (const id of sessions) {
    const row = await service.loadRow(id);
    if (!row) {
      skipped.push({ title: id, reason: "does not exist; ids must come from search/list results" });
      continue;
    }
    if (action === "archive" && row.id !== ctx.sessionId && deps.isRunning(row.id)) {
      if (sessions.length === 1) return failure(`"${row.title}" is running; archive it after its run ends.`, "running");
      skipped.push({ title: row.title, reason: "currently running" });
      continue;
    }
    targets.push(row);
  }
  if (targets.length === 0 && sessions.length === 1) return failure(`No session ${sessions[0]}. Get the exact id from search first; do not make one up.`, "not_found");
  let updated = 0;
  if (targets.length > 0) {
    try {
      const outcome = await service.updateMany(targets.map((r) => r.id), changeOf(action, knownTags, workspaceId));
      updated = outcome.updated;
      for (const s of outcome.skipped) skipped.push({ title: targets.find((r) => r.id === s.id)?.title ?? s.id, reason: s.reason });
    } catch (err) {
      if (action === "tag_add") return failure(err instanceof Error ? err.message : String(err), "tag_limit");
      throw err;
    }
  }
  const done = targets.filter((r) => !skipped.some((s) => s.title === r.title)).map((r) => r.title);
  if (updated === 0 && done.length === 0) {
    if (skipped.length === 0) return { ok: true, content: "Nothing to change: every session is already in that state." };
    return failure(`Nothing was updated. Skipped: ${skipped.map((s) => `"${s.title}" (${s.reason})`).join(", ")}`, "nothing_updated");
  }
  const count = `${done.length} ${done.length === 1 ? "session" : "sessions"}`;
  const tagNames = knownTags.map((t) => `"${lookup.tags.get(t)!.name}"`).join(", ");
  let head: string;
  if (action === "move") head = `Moved ${count} to ${lookup.workspaces.get(workspaceId)!.name}: ${titlesText(done)}`;
  else if (action === "tag_add") head = `Tagged ${count} with ${tagNames}: ${titlesText(done)}`;
  else if (action === "tag_remove") head = `Removed ${tagNames} from ${count}: ${titlesText(done)}`;
  else head = `${VERBS[action]} ${count}: ${titlesText(done)}`;
  const notes: string[] = [head];
  if (action === "archive") notes.push("They leave the sidebar's default view; their messages are kept, and a new message restores one.");
  if (action === "move") notes.push("From now on these sessions' writable scope and output location follow the new workspace; files already produced stay where they are.");
  if (unknownTags > 0) notes.push(`${unknownTags} unknown tag id(s) were skipped.`);
  if (skipped.length > 0) notes.push(`Skipped ${skipped.length}: ${skipped.map((s) => `"${s.title}" (${s.reason})`).join(", ")}`);
  return { ok: true, content: notes.join("\n") };
}

// ---- session_read ----

const DEPTHS = ["digest", "content", "tools", "full"] as const;
type Depth = (typeof DEPTHS)[number];
const BUDGET: Record<Depth, number> = { digest: 1200, content: 24000, tools: 8000, full: 24000 };
const SEVERAL_BUDGET = 1200;
const MESSAGE_MIN = 200;
const TOOL_OUTPUT_MIN = 300;
const DIGEST_EDGE = 2;
const ARG_CHARS = 120;
const DETAIL_CHARS = 200;
const ARG_KEYS = ["command", "path", "query", "url", "name", "pattern"];

const cut = (s: string, n: number, tail: string) => ([...s].length > n ? [...s].slice(0, n).join("") + tail : s);

function messageText(m: StoredMessage): string {
  const raw = typeof m.content === "string" ? m.content : "";
  return visibleText(raw).replace(/\n{3,}/g, "\n\n");
}

function messageLine(m: StoredMessage, share: number): string {
  const flags = [m.interrupted ? "interrupted" : "", m.stopped ? "stopped" : "", m.status === "error" ? "error" : ""].filter(Boolean);
  const head = `#${m.sequence} ${m.role}${flags.length ? ` (${flags.join(", ")})` : ""}: `;
  const body = messageText(m);
  return head + (body ? cut(body, share, "… (message truncated)") : "(empty)");
}

function toolOutcome(e: StoredToolEvent): { label: string; failed: boolean; nonZero: boolean } {
  const meta = (e.meta ?? {}) as Record<string, unknown>;
  if (e.status === "failed" || e.status === "error") return { label: "failed", failed: true, nonZero: false };
  if (e.status === "running" || e.status === "queued") return { label: "unfinished", failed: false, nonZero: false };
  const code = typeof meta.exitCode === "number" ? meta.exitCode : null;
  if (e.name === "run_shell" && code !== null && code !== 0) return { label: `exit ${code}`, failed: false, nonZero: true };
  return { label: "ok", failed: false, nonZero: false };
}

function firstArg(args: unknown): string {
  const a = (args ?? {}) as Record<string, unknown>;
  const key = ARG_KEYS.find((k) => typeof a[k] === "string");
  return key ? cut(String(a[key]), ARG_CHARS, "…") : "";
}

function toolsSection(bundle: ConversationBundle, budget: number, includeOk: boolean): string {
  const events = bundle.toolEvents;
  if (events.length === 0) return "This conversation made no tool calls.";
  const seqOf = new Map(bundle.messages.map((m) => [m.id, m.sequence]));
  const byName = new Map<string, { n: number; failed: number; nonZero: number }>();
  for (const e of events) {
    const o = toolOutcome(e);
    const entry = byName.get(e.name) ?? { n: 0, failed: 0, nonZero: 0 };
    entry.n++;
    if (o.failed) entry.failed++;
    if (o.nonZero) entry.nonZero++;
    byName.set(e.name, entry);
  }
  const summary = [...byName.entries()].sort((a, b) => b[1].n - a[1].n).map(([name, c]) => `${name} ${c.n} (${c.failed} failed, ${c.nonZero} exited non-zero)`).join(", ");
  const lines = [`Tool calls: ${events.length} total — ${summary}`];
  const chosen = events.filter((e) => includeOk || toolOutcome(e).failed || toolOutcome(e).nonZero);
  if (chosen.length === 0) return `${lines[0]}\nNo failed calls. Pass include_ok=true to see the successful ones.`;
  let used = lines[0]!.length;
  let hidden = 0;
  for (const e of chosen) {
    const o = toolOutcome(e);
    const meta = (e.meta ?? {}) as Record<string, unknown>;
    const detail = e.error ? `error: ${cut(e.error, DETAIL_CHARS, "…")}` : typeof meta.stderr === "string" && meta.stderr ? `stderr: ${cut(meta.stderr, DETAIL_CHARS, "…")}` : "";
    const l = [`#${seqOf.get(e.messageId) ?? "?"} ${e.name}`, `→ ${firstArg(e.args)}`, o.label, `${((e.durationMs ?? 0) / 1000).toFixed(1)}s`, detail].filter(Boolean).join(" ");
    if (used + l.length > budget) {
      hidden++;
      continue;
    }
    used += l.length;
    lines.push(l);
  }
  if (hidden > 0) lines.push(`(${hidden} more not shown — budget exhausted; narrow the range or read in parts)`);
  return lines.join("\n");
}

export function sessionReadTool(deps: SessionToolDeps): ToolHandler {
  return async (args, ctx) => {
    const resolved = resolveCurrent(ids(args), ctx);
    if (isResult(resolved)) return resolved;
    const list = resolved;
    if (list.length === 0) return invalid('session_read needs session_id (or session_ids); "current" is this conversation.');
    if (list.length > MAX_SESSIONS) return invalid(`At most ${MAX_SESSIONS} sessions per call (received ${list.length}). Read this batch first, then the next.`);
    const depth = (text(args.depth).trim() || "digest") as Depth;
    if (!(DEPTHS as readonly string[]).includes(depth)) return invalid(`depth must be one of ${DEPTHS.join(", ")}.`);
    const fromGiven = args.from_sequence !== undefined && args.from_sequence !== null;
    const from = Number(args.from_sequence);
    if (fromGiven && !(Number.isInteger(from) && from >= 0)) return invalid("from_sequence must be a non-negative whole number.");
    if (depth === "full" && !fromGiven) return invalid("depth full requires from_sequence: it includes raw tool outputs and is expensive. Locate the range with depth digest or tools first.");
    if (list.length > 1 && depth !== "digest") return invalid("Several sessions can be read only at depth digest; read one at a time for more.");
    const limitGiven = args.limit !== undefined && args.limit !== null;
    const limit = Number(args.limit);
    if (limitGiven && !(Number.isInteger(limit) && limit > 0)) return invalid("limit must be a positive whole number.");
    const budget = list.length > 1 ? SEVERAL_BUDGET : BUDGET[depth];
    const service = deps.conversations();
    const lookup = await lookupOf(deps);
    const blocks: string[] = [];
    const missing: string[] = [];
    for (const id of list) {
      const bundle = await service.load(id);
      if (!bundle) {
        missing.push(id);
        continue;
      }
      blocks.push(await readOne(deps, bundle, lookup, depth, budget, fromGiven ? from : null, limitGiven ? limit : null, args.include_ok === true));
    }
    if (blocks.length === 0) return failure(`None of these sessions were found: ${missing.join(", ")}. Ids must come from session_manage search/list results.`, "not_found");
    let content = blocks.join("\n---\n");
    if (missing.length > 0) content += `\n---\nSkipped ${missing.length} nonexistent id(s): ${missing.join(", ")}`;
    if (list.length === 1 && depth === "digest") content += "\n\nFor more, read it again with depth content (the messages) or tools (the tool calls).";
    return { ok: true, content, meta: { sessions: blocks.length, depth } };
  };
}

async function readOne(deps: SessionToolDeps, bundle: ConversationBundle, lookup: Lookup, depth: Depth, budget: number, from: number | null, limit: number | null, includeOk: boolean): Promise<string> {
  void deps;
  const row = bundle.conversation;
  const tags = row.tagIds.map((t) => lookup.tags.get(t)?.name).filter((n): n is string => !!n);
  const head = [`"${row.title || "(untitled)"}"`, `${bundle.messages.length} messages`, `updated ${when(row.updatedAt)}`, tags.length ? `tags: ${tags.join("/")}` : "untagged"].join(" · ");
  const lines = [head, `id=${row.id}`];
  if (depth === "tools") {
    lines.push(toolsSection(bundle, budget, includeOk));
    return lines.join("\n");
  }
  const messages = [...bundle.messages].sort((a, b) => a.sequence - b.sequence);
  let picked: Array<StoredMessage | string>;
  if (from !== null) {
    const rest = messages.filter((m) => m.sequence >= from);
    picked = limit !== null ? rest.slice(0, limit) : rest;
  } else if (depth === "digest" && messages.length > 2 * DIGEST_EDGE) {
    const omitted = messages.length - 2 * DIGEST_EDGE;
    picked = [
      ...messages.slice(0, DIGEST_EDGE),
      `… ${omitted} messages omitted in the middle; read them with depth content and from_sequence.`,
      ...messages.slice(-DIGEST_EDGE),
    ];
  } else {
    picked = limit !== null ? messages.slice(0, limit) : messages;
  }
  const count = picked.filter((p) => typeof p !== "string").length || 1;
  const share = Math.max(MESSAGE_MIN, Math.floor(budget / count));
  for (const p of picked) {
    if (typeof p === "string") {
      lines.push(p);
      continue;
    }
    lines.push(messageLine(p, share));
    if (depth === "full") {
      const events = bundle.toolEvents.filter((e) => e.messageId === p.id);
      if (events.length === 0) continue;
      lines.push(`#${p.sequence} tool outputs:`);
      const each = Math.max(TOOL_OUTPUT_MIN, Math.floor(share / events.length));
      for (const e of events) {
        const meta = (e.meta ?? {}) as Record<string, unknown>;
        const result = typeof meta.resultText === "string" ? meta.resultText : e.error ?? JSON.stringify(meta);
        lines.push(`  [${e.name}] ${cut(result, each, "… (truncated)")}`);
      }
    }
  }
  return lines.join("\n");
}
