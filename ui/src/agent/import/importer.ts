// Importing the chosen candidates of a scan: each conversation finds or gets a workspace, is
// written as a bundle in batches, and the result counts what happened. Bundles are saved as
// they go, so an interrupted import keeps what was written and the next one skips it.
import type { ConversationBundle } from "../repo/types";
import { normalizePathKey } from "../workspaces/paths";
import type { Workspace, WorkspacesDocument } from "../workspaces/types";
import { bestHolder, canCreateFor, conversationRoots, deepestAncestor } from "./match";
import { existingDirs, type NativeCall } from "./native";
import { candidateKey, type ScanResult } from "./scan";
import { SOURCE_NAMES, type Candidate, type ImportResult, type ParsedConversation, type SourceKind } from "./types";
import { buildBundle, countTools } from "./write";

export const BATCH_SIZE = 20;
export const IMPORTED_FOLDER = "Imported";
export const ABOUT_FILE = "About this folder.txt";
const ABOUT_TEXT =
  "Vek Agent files imported sessions here when their project folder is not on this computer.\n" +
  "The conversations keep their original folder in their details; move them to another workspace at any time.\n";

export interface ImportDeps {
  call: NativeCall;
  conversations: {
    importBundles(bundles: ConversationBundle[], progress?: (done: number, total: number) => void): Promise<{ imported: number; failed: Array<{ id: string; title: string; error: string }> }>;
    importedOriginKeys(): Promise<Set<string>>;
  };
  workspaces: {
    load(): Promise<WorkspacesDocument>;
    createWorkspace(paths: string[], name?: string): Promise<Workspace>;
    setCurrentWorkspace(id: string): Promise<void>;
  };
  defaultWorkspaceDir(): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  now(): number;
  newId(): string;
}

export interface ImportOptions {
  createWorkspaces: boolean;
  progress?: (done: number, total: number, title: string) => void;
}

export function unassignedName(kind: SourceKind): string {
  return `${SOURCE_NAMES[kind]} (unassigned)`;
}

class WorkspacePlacer {
  private list: Workspace[];
  private existing = new Set<string>();
  private previousCurrent: string;
  created = 0;
  unbound = 0;
  unassignedUsed?: string;

  constructor(
    private deps: ImportDeps,
    doc: WorkspacesDocument,
    private kind: SourceKind,
    private create: boolean,
  ) {
    this.list = [...doc.workspaces];
    this.previousCurrent = doc.currentId;
  }

  async learnExisting(allRoots: string[]): Promise<void> {
    const found = await existingDirs(this.deps.call, [...new Set(allRoots)]);
    this.existing = new Set(found.map(normalizePathKey));
  }

  async place(roots: string[], name?: string): Promise<string> {
    const present = roots.filter((r) => this.existing.has(normalizePathKey(r)));
    const holder = bestHolder(this.list, present.length === roots.length ? roots : present);
    if (holder) return holder.ws.id;
    if (this.create && canCreateFor(roots, this.existing)) {
      const known = new Set(this.list.map((w) => w.id));
      const ws = await this.deps.workspaces.createWorkspace(roots, name);
      if (!known.has(ws.id)) {
        this.created++;
        this.list.push(ws);
      }
      return ws.id;
    }
    const ancestor = deepestAncestor(this.list, roots[0]);
    if (ancestor) return ancestor.id;
    this.unbound++;
    return this.unassigned();
  }

  private async unassigned(): Promise<string> {
    const name = unassignedName(this.kind);
    this.unassignedUsed = name;
    const folder = `${(await this.deps.defaultWorkspaceDir()).replace(/\/+$/, "")}/${IMPORTED_FOLDER}/${SOURCE_NAMES[this.kind]}`;
    const same = this.list.find((w) => w.archivedAt === undefined && w.roots.some((r) => normalizePathKey(r.path) === normalizePathKey(folder)));
    if (same) return same.id;
    await this.deps.writeText(`${folder}/${ABOUT_FILE}`, ABOUT_TEXT);
    const ws = await this.deps.workspaces.createWorkspace([folder], name);
    this.created++;
    this.list.push(ws);
    return ws.id;
  }

  async restoreCurrent(): Promise<void> {
    if (this.created > 0 && this.previousCurrent) await this.deps.workspaces.setCurrentWorkspace(this.previousCurrent);
  }
}

function tallyNotes(convs: ParsedConversation[]): { notes: ImportResult["notes"]; noted: number } {
  const counts = new Map<string, number>();
  for (const c of convs) for (const n of c.notes) counts.set(n, (counts.get(n) ?? 0) + 1);
  const notes = [...counts].map(([text, count]) => ({ text, count })).sort((a, b) => b.count - a.count);
  return { notes, noted: convs.filter((c) => c.notes.length > 0).length };
}

function conversationFailure(title: string, e: unknown): { title: string; error: string } {
  return { title, error: e instanceof Error ? e.message : String(e) };
}

export async function importSelected(scan: ScanResult, selected: string[], options: ImportOptions, deps: ImportDeps): Promise<ImportResult> {
  const already = await deps.conversations.importedOriginKeys();
  const result: ImportResult = { imported: 0, skipped: 0, failed: [], workspacesCreated: 0, turns: 0, tools: 0, unbound: 0, notes: [], notedConversations: 0 };
  const byKey = new Map(scan.candidates.map((c) => [candidateKey(c), c]));
  const todo: Candidate[] = [];
  for (const key of new Set(selected)) {
    const candidate = byKey.get(key);
    if (!candidate || already.has(key)) result.skipped++;
    else todo.push(candidate);
  }
  const placer = new WorkspacePlacer(deps, await deps.workspaces.load(), scan.kind, options.createWorkspaces);
  const rootsOf = todo.map((c) => conversationRoots(c.roots, c.cwd));
  await placer.learnExisting(rootsOf.flat());
  const written: ParsedConversation[] = [];
  try {
    for (let start = 0; start < todo.length; start += BATCH_SIZE) {
      const batch: Array<{ conv: ParsedConversation; bundle: ConversationBundle }> = [];
      for (const [i, candidate] of todo.slice(start, start + BATCH_SIZE).entries()) {
        let conv: ParsedConversation | null;
        try {
          conv = await scan.load(candidateKey(candidate));
        } catch (e) {
          result.failed.push(conversationFailure(candidate.title, e));
          continue;
        }
        if (!conv || conv.turns.length === 0) {
          result.skipped++;
          continue;
        }
        const workspaceId = await placer.place(rootsOf[start + i]!, candidate.workspaceName);
        batch.push({ conv, bundle: buildBundle(conv, { workspaceId, importedAt: deps.now(), newId: deps.newId }) });
      }
      const answer = await deps.conversations.importBundles(
        batch.map((b) => b.bundle),
        (done) => options.progress?.(Math.min(todo.length, start + done), todo.length, batch[done - 1]?.conv.title ?? ""),
      );
      result.failed.push(...answer.failed.map(({ title, error }) => ({ title, error })));
      const failedIds = new Set(answer.failed.map((f) => f.id));
      for (const { conv, bundle } of batch) {
        if (failedIds.has(bundle.conversation.id)) continue;
        written.push(conv);
        result.turns += conv.turns.length;
        result.tools += countTools(conv);
      }
      result.imported += answer.imported;
      // Candidates skipped or failed while reading count as done too.
      options.progress?.(Math.min(todo.length, start + BATCH_SIZE), todo.length, batch[batch.length - 1]?.conv.title ?? "");
    }
  } finally {
    await placer.restoreCurrent();
  }
  result.workspacesCreated = placer.created;
  result.unbound = placer.unbound;
  if (placer.unassignedUsed) result.unassignedWorkspace = placer.unassignedUsed;
  const tally = tallyNotes(written);
  result.notes = tally.notes;
  result.notedConversations = tally.noted;
  return result;
}
