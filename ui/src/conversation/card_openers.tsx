// How the screen opens what tool cards and answer links point at. The screen provides one set of
// openers; cards and file links only ask for them, so they stay presentational, and without
// openers (a bare screen, a test) they offer nothing to open.
import { createContext, useContext, type ReactNode } from "react";

export interface CardOpeners {
  // The side pane's terminals with this task or terminal pinned and shown; `stored` is the
  // output the conversation kept, shown once the run itself is gone (after a restart).
  openTerminal(runId: string, stored?: string): void;
  // The side pane's visual tab, with the page the visualize tool drew.
  openVisual(): void;
  // The scheduled tasks page, on one task when it is known.
  openTasks(taskId?: string): void;
  // The file in the side pane's Files tab.
  viewFile(path: string, line?: number): void;
  // The file with the desktop's default application, or shown in the file manager.
  openPath(path: string): void;
  revealPath(path: string): void;
  // An http(s) address in the user's browser, never inside the interface.
  openUrl(url: string): void;
  openConversation(id: string): void;
}

const OpenersContext = createContext<CardOpeners | null>(null);

export function CardOpenersProvider({ openers, children }: { openers: CardOpeners | null | undefined; children: ReactNode }) {
  return <OpenersContext.Provider value={openers ?? null}>{children}</OpenersContext.Provider>;
}

export function useCardOpeners(): CardOpeners | null {
  return useContext(OpenersContext);
}
