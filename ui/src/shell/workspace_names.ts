// The workspaces as the session sidebar needs them: names by id for its tree, the live ones in
// the stored order (conversations move to them, the manual order follows them), a step up or
// down that passes the neighbour shown in the sidebar, however many hidden workspaces lie between,
// and the chosen order of the sections, kept in the stored layout state.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { orderedWorkspaces, type WorkspaceStore } from "../agent/workspaces/store";
import type { WorkspacesDocument } from "../agent/workspaces/types";
import { WORKSPACE_ORDERS, type WorkspaceOrder } from "./session_list";

// The sidebar's entry in the stored layout state.
export const SIDEBAR_LAYOUT_KEY = "sessionSidebar";
export const DEFAULT_WORKSPACE_ORDER: WorkspaceOrder = "recent";

// The part of the settings store that keeps layout state.
export interface OrderLayoutStore {
  get(): { layoutState: Record<string, Record<string, unknown>> };
  subscribe(listener: () => void): () => void;
  setLayoutState(key: string, partial: Record<string, unknown>): void;
}

export interface SidebarWorkspace {
  id: string;
  name: string;
}

export interface SidebarWorkspaces {
  names: Readonly<Record<string, string>>;
  // Unarchived, in the stored order.
  live: readonly SidebarWorkspace[];
  // Moves a workspace before (-1) or after (1) its neighbour in `shown` (ids in the order shown).
  move(id: string, direction: -1 | 1, shown: readonly string[]): Promise<void>;
  order: WorkspaceOrder;
  setOrder(order: WorkspaceOrder): void;
  // Moves a conversation to a workspace, as the running engine follows it.
  moveConversation(conversationId: string, workspaceId: string): Promise<void>;
}

export function storedWorkspaceOrder(layoutState: Record<string, Record<string, unknown>>): WorkspaceOrder {
  const raw = layoutState[SIDEBAR_LAYOUT_KEY]?.workspaceOrder;
  return WORKSPACE_ORDERS.includes(raw as WorkspaceOrder) ? (raw as WorkspaceOrder) : DEFAULT_WORKSPACE_ORDER;
}

type OrderStore = Pick<WorkspaceStore, "load" | "subscribe" | "moveWorkspace">;

const namesOf = (doc: WorkspacesDocument): Record<string, string> => Object.fromEntries(doc.workspaces.map((w) => [w.id, w.name]));

export function liveWorkspaces(doc: WorkspacesDocument): SidebarWorkspace[] {
  return orderedWorkspaces(doc).filter((w) => w.archivedAt === undefined).map((w) => ({ id: w.id, name: w.name }));
}

const indexIn = (doc: WorkspacesDocument, id: string) => orderedWorkspaces(doc).findIndex((w) => w.id === id);

// Steps the workspace one stored place at a time until it has passed its shown neighbour; a
// step the store refuses (the border between pinned and unpinned) ends it.
export async function moveAcrossShown(store: OrderStore, id: string, direction: -1 | 1, shown: readonly string[]): Promise<void> {
  const neighbour = shown[shown.indexOf(id) + direction];
  if (shown.indexOf(id) < 0 || neighbour === undefined) return;
  let doc = await store.load();
  const passed = () => (direction < 0 ? indexIn(doc, id) < indexIn(doc, neighbour) : indexIn(doc, id) > indexIn(doc, neighbour));
  for (let steps = doc.workspaces.length; steps > 0 && !passed(); steps--) {
    const before = indexIn(doc, id);
    await store.moveWorkspace(id, direction);
    doc = await store.load();
    if (indexIn(doc, id) === before) return;
  }
}

export function useSidebarWorkspaces(store: OrderStore, layout: OrderLayoutStore, moveConversation: SidebarWorkspaces["moveConversation"]): SidebarWorkspaces {
  const order = useSyncExternalStore((l) => layout.subscribe(l), () => storedWorkspaceOrder(layout.get().layoutState));
  const [doc, setDoc] = useState<WorkspacesDocument | null>(null);
  useEffect(() => {
    let live = true;
    store.load().then((d) => live && setDoc(d), () => {});
    const stop = store.subscribe((d) => setDoc(d));
    return () => {
      live = false;
      stop();
    };
  }, [store]);
  return useMemo(() => ({
    names: doc ? namesOf(doc) : {},
    live: doc ? liveWorkspaces(doc) : [],
    move: (id, direction, shown) => moveAcrossShown(store, id, direction, shown),
    order,
    setOrder: (next) => layout.setLayoutState(SIDEBAR_LAYOUT_KEY, { workspaceOrder: next }),
    moveConversation,
  }), [doc, store, order, layout, moveConversation]);
}
