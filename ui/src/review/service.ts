// The review of the running application: its reads and writes over the native host and the
// baseline rows of the local database, one change cache for every screen, the handler that
// answers instead when another computer is controlled, and the file part of a rewind.
import type { RewindReport } from "../agent/chat/types";
import { baselineStore } from "../agent/repo/shared";
import { sessionBinding } from "../agent/workspaces/shared";
import { platform } from "../platform/adapter";
import { isLocalCall } from "../platform/native_call";
import { ChangeCache, rewindFiles, type RemoteReview, type ReviewIo, type UndoContext } from "./changes";
import { describeRewind } from "./describe";
import { nativeReviewIo } from "./native_io";

let io: ReviewIo | null = null;
let remote: RemoteReview | null = null;
export const changeCache = new ChangeCache();

export function reviewIo(): ReviewIo {
  if (!io) {
    const p = platform();
    io = nativeReviewIo((command, args) => p.native(command, args), baselineStore());
  }
  return io;
}

// Installed by the remote-control client while it controls another computer.
export function setRemoteReview(handler: RemoteReview | null): void {
  remote = handler;
}

export function remoteReview(): RemoteReview | null {
  return isLocalCall() ? null : remote;
}

export async function workspaceRoots(conversationId: string): Promise<string[] | null> {
  const ws = await sessionBinding().resolveSessionWorkspace(conversationId).catch(() => undefined);
  return ws && ws.roots.length > 0 ? ws.roots.map((r) => r.path) : null;
}

export function undoContext(conversationId: string, roots: readonly string[] | null): UndoContext {
  return { io: reviewIo(), conversationId, workspace: roots && roots.length ? { roots: [...roots] } : null, remote: remoteReview() };
}

// The chat store's rewind: the files of the removed turns put back, and what to tell the user.
export async function revertRewoundFiles(conversationId: string, assistantKeys: string[], removedCount: number): Promise<RewindReport> {
  const roots = await workspaceRoots(conversationId);
  const summary = await rewindFiles(undoContext(conversationId, roots), assistantKeys);
  changeCache.invalidate();
  return describeRewind(removedCount, summary);
}
