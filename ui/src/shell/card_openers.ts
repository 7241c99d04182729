// The application's openers for tool cards and file links in answers: files and terminals open
// in the side pane beside the conversation (their targets in the address), the visual tab shows
// the drawn page, tasks and conversations are routes, local files open with the desktop's
// applications and addresses in the user's browser.
import type { CardOpeners } from "../conversation/card_openers";
import { t } from "../i18n";
import { openPath, revealInFinder } from "../platform/native";
import { navigate } from "../router/router";
import { isPanelFile } from "../router/routes";
import { openExternalLink } from "../util/clipboard";
import { toaster } from "../util/toasts";
import type { PaneRoot } from "./panes/files_pane";
import { absoluteIn } from "./panes/file_tree";
import { fileTarget } from "./open_file";
import { showSidePane } from "./side_pane";
import { pinRun } from "./terminal_runs";

export interface OpenerDeps {
  // The directories of the conversation's workspace; null while they load.
  roots: () => readonly PaneRoot[] | null;
  // Whether the window has the compact layout right now.
  compact: () => boolean;
  showPane: typeof showSidePane;
  navigate: typeof navigate;
  openPath: (path: string) => Promise<unknown>;
  revealPath: (path: string) => Promise<unknown>;
  openUrl: (url: string) => Promise<boolean>;
  // A notice that something could not be opened.
  failed: (path: string, err: unknown) => void;
}

export function cardOpeners(deps: OpenerDeps): CardOpeners {
  const local = (path: string, open: (p: string) => Promise<unknown>) => {
    const target = absoluteIn(deps.roots(), path);
    // A call that cannot even start (no desktop host) fails the same way as one refused.
    Promise.resolve()
      .then(() => open(target))
      .catch((err) => deps.failed(target, err));
  };
  return {
    openTerminal: (runId, stored) => {
      if (pinRun(runId, stored)) deps.showPane("terminal", deps.compact(), { terminal: runId });
    },
    openVisual: () => void deps.showPane("visual", deps.compact()),
    openTasks: (taskId) => deps.navigate("/tasks", { search: taskId ? { task: taskId } : {} }),
    viewFile: (path, line) => {
      const file = absoluteIn(deps.roots(), path);
      if (isPanelFile(file)) deps.showPane("files", deps.compact(), fileTarget(file, line));
    },
    openPath: (path) => local(path, deps.openPath),
    revealPath: (path) => local(path, deps.revealPath),
    openUrl: (url) => void deps.openUrl(url).catch((err) => deps.failed(url, err)),
    openConversation: (id) => deps.navigate(`/chat/${encodeURIComponent(id)}`),
  };
}

export function applicationOpeners(roots: () => readonly PaneRoot[] | null, compact: () => boolean): CardOpeners {
  return cardOpeners({
    roots,
    compact,
    showPane: showSidePane,
    navigate,
    openPath: (path) => openPath(path),
    revealPath: (path) => revealInFinder(path),
    openUrl: (url) => openExternalLink(url),
    failed: (path, err) => toaster.push("warn", t("chat:turn.card.link.openFailed", { path }), { description: err instanceof Error ? err.message : String(err ?? "") }),
  });
}
