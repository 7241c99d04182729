// The change tracker of one conversation for the screens: its changed files with their diff
// states (computed through the shared cache, refreshed as turns touch files), its outputs,
// the line totals, and undo of one or all files with the notice that tells what happened.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { ChatStore } from "../agent/chat/chat_store";
import type { ChatMessage } from "../agent/chat/types";
import { useChatSelect } from "../conversation/chat_hooks";
import { toaster } from "../util/toasts";
import { gatherChanges, type FileEntry, type OutputEntry } from "./aggregate";
import { changeTotals, isListed, touchStates, undoMany, undoOne, type ChangeState } from "./changes";
import { describeBatch, describeUndo } from "./describe";
import { changeCache, reviewIo, undoContext } from "./service";

export interface TrackedChange {
  file: FileEntry;
  state: ChangeState;
}

export interface ChangeTracker {
  changes: TrackedChange[];
  outputs: OutputEntry[];
  totals: { adds: number; dels: number };
  busy: boolean;
  refresh(): void;
  undoOne(path: string): Promise<void>;
  undoAll(paths: string[]): Promise<void>;
}

const NO_MESSAGES: readonly ChatMessage[] = [];
const LOADING: ChangeState = { phase: "loading" };

// The conversation's files as their states settle; a newer round replaces an older one.
function useStates(conversationId: string, roots: readonly string[] | null, files: readonly FileEntry[], round: number): Map<string, ChangeState> {
  const [states, setStates] = useState<Map<string, ChangeState>>(new Map());
  useEffect(() => {
    if (roots === null) return;
    let live = true;
    for (const file of files) {
      void changeCache.get(reviewIo(), conversationId, roots, file).then((state) => {
        if (live) setStates((prev) => (prev.get(file.path) === state ? prev : new Map(prev).set(file.path, state)));
      });
    }
    return () => {
      live = false;
    };
  }, [conversationId, roots, files, round]);
  return states;
}

export function useChangeTracker(chat: ChatStore, conversationId: string, roots: readonly string[] | null): ChangeTracker {
  const messages = useChatSelect(chat, (s) => s.bySession[conversationId] ?? NO_MESSAGES);
  const gathered = useMemo(() => gatherChanges(messages), [messages]);
  // The same file list while no touch came or went, so that streaming text diffs nothing again.
  const signature = gathered.files.map((f) => `${f.path}\u0000${f.touchCount}\u0000${f.lastAt}\u0000${touchStates(f)}`).join("\u0001");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const files = useMemo(() => gathered.files, [signature]);
  const [round, setRound] = useState(0);
  const [busy, setBusy] = useState(false);
  const states = useStates(conversationId, roots, files, round);
  useEffect(() => changeCache.subscribe(() => setRound((n) => n + 1)), []);
  const refresh = useCallback(() => changeCache.invalidate(), []);
  const changes = useMemo(
    () => files.map((file) => ({ file, state: states.get(file.path) ?? LOADING })).filter((c) => isListed(c.state)),
    [files, states],
  );
  const run = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      try {
        await work();
      } finally {
        setBusy(false);
        refresh();
      }
    },
    [refresh],
  );
  const undoFile = useCallback(
    (path: string) =>
      run(async () => {
        const file = files.find((f) => f.path === path);
        if (!file) return;
        const told = describeUndo(await undoOne(undoContext(conversationId, roots), file));
        toaster.push(told.tone, told.text, told.detail ? { description: told.detail } : {});
      }),
    [run, files, conversationId, roots],
  );
  const undoAll = useCallback(
    (paths: string[]) =>
      run(async () => {
        const chosen = files.filter((f) => paths.includes(f.path));
        const told = describeBatch(await undoMany(undoContext(conversationId, roots), chosen));
        toaster.push(told.tone, told.text);
      }),
    [run, files, conversationId, roots],
  );
  return { changes, outputs: gathered.outputs, totals: changeTotals(changes.map((c) => c.state)), busy, refresh, undoOne: undoFile, undoAll };
}
