// The review in the application: the side pane's Review tab over the running engine's chat
// store (the file its address names selected, the address following the selection), and the
// changes bar above the composer, whose "Review" opens that tab and whose background line opens
// the terminals.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { ChatStore } from "../../agent/chat/chat_store";
import type { AgentRuntime } from "../../agent/runtime";
import { agentRuntime } from "../../boot/agent_handle";
import { appRuns } from "../../agent/loop/handlers";
import { platform } from "../../platform/adapter";
import { navigate, router } from "../../router/router";
import { isPanelFile } from "../../router/routes";
import { ChangesBar, type BackgroundCounts } from "../../review/changes_bar";
import { ReviewPanel } from "../../review/review_panel";
import { useChangeTracker } from "../../review/tracker";
import { applicationOpeners } from "../card_openers";
import { showSidePane, TAB_PANELS } from "../side_pane";
import { useConversationRoots } from "../side_pane_view";
import { compactNow } from "../viewport";
import type { PaneRoot } from "./files_pane";

const BACKGROUND_POLL_MS = 2000;

function useRuntime(): AgentRuntime | null {
  const [runtime, setRuntime] = useState<AgentRuntime | null>(null);
  useEffect(() => {
    let live = true;
    void agentRuntime().then((r) => live && setRuntime(r));
    return () => {
      live = false;
    };
  }, []);
  return runtime;
}

const pathsOf = (roots: readonly PaneRoot[] | null) => (roots === null ? null : roots.map((r) => r.path));

// The runs the conversation's commands left in the background, by kind.
function useBackground(conversationId: string): BackgroundCounts {
  const [counts, setCounts] = useState<BackgroundCounts>({ commands: 0, monitors: 0 });
  useEffect(() => {
    const count = () => {
      let commands = 0;
      let monitors = 0;
      for (const id of appRuns.ids()) {
        const run = appRuns.get(id);
        if (run?.sessionId !== conversationId) continue;
        if (run.kind === "monitor") monitors++;
        else commands++;
      }
      setCounts((c) => (c.commands === commands && c.monitors === monitors ? c : { commands, monitors }));
    };
    count();
    const timer = setInterval(count, BACKGROUND_POLL_MS);
    return () => clearInterval(timer);
  }, [conversationId]);
  return counts;
}

export function ConversationChangesBar({ chat, conversationId }: { chat: ChatStore; conversationId: string }) {
  const panes = useConversationRoots(conversationId);
  const roots = useMemo(() => pathsOf(panes), [panes]);
  const tracker = useChangeTracker(chat, conversationId, roots);
  const background = useBackground(conversationId);
  return (
    <ChangesBar tracker={tracker} background={background} canUndo={platform().kind === "native"}
      onReview={(path) => showSidePane("changes", compactNow(), path && isPanelFile(path) ? { file: path } : {})}
      onBackground={() => showSidePane("terminal", compactNow())} />
  );
}

function ReviewOver({ chat, conversationId, roots, file }: { chat: ChatStore; conversationId: string; roots: readonly PaneRoot[] | null; file: string | null }) {
  const paths = useMemo(() => pathsOf(roots), [roots]);
  const tracker = useChangeTracker(chat, conversationId, paths);
  const openers = useMemo(() => applicationOpeners(() => roots, compactNow), [roots]);
  const follow = useCallback((path: string) => {
    const here = router().store.get().location;
    if (here.search.panel !== TAB_PANELS.changes || here.search.file === path || !isPanelFile(path)) return;
    navigate(here.path, { search: { ...here.search, file: path }, replace: true });
  }, []);
  return <ReviewPanel tracker={tracker} roots={paths} selected={file} onSelect={follow} openers={openers} />;
}

export function ReviewPane({ conversationId, roots, file }: { conversationId: string; roots: readonly PaneRoot[] | null; file: string | null }) {
  const runtime = useRuntime();
  if (!runtime) return null;
  return <ReviewOver chat={runtime.chat} conversationId={conversationId} roots={roots} file={file} />;
}
