// Workspace names by id from the workspace store, for the session sidebar's tree.
import { useEffect, useState } from "react";
import type { WorkspaceStore } from "../agent/workspaces/store";
import type { WorkspacesDocument } from "../agent/workspaces/types";

const namesOf = (doc: WorkspacesDocument): Record<string, string> => Object.fromEntries(doc.workspaces.map((w) => [w.id, w.name]));

export function useWorkspaceNames(store: Pick<WorkspaceStore, "load" | "subscribe">): Record<string, string> {
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    let live = true;
    store.load().then((doc) => live && setNames(namesOf(doc)), () => {});
    const stop = store.subscribe((doc) => setNames(namesOf(doc)));
    return () => {
      live = false;
      stop();
    };
  }, [store]);
  return names;
}
