// Frame navigation: "New chat" (with or without the force-welcome flag), what a click on a
// rail item does, and the quick-open request other features answer.
import { navigate, router } from "../router/router";
import { activeSection } from "../router/routes";
import { frameState, rememberSession, setContextPanelOpen, toggleContextPanel } from "./frame_state";

export type Navigate = (path: string) => void;
// Going where the page already is adds no history entry.
const go: Navigate = (path) => {
  const here = router().store.get().location;
  if (here.path === path && Object.keys(here.search).length === 0) return;
  navigate(path);
};

// With the force-welcome flag: forget the last conversation and show the welcome page.
// Without it: reopen the last conversation when one is remembered.
export function newChat(o: { forceWelcome?: boolean } = {}, to: Navigate = go): void {
  if (o.forceWelcome) rememberSession(null);
  const last = frameState.get().lastSessionId;
  to(last ? `/chat/${encodeURIComponent(last)}` : "/chat");
}

// Keeps the remembered conversation in step with the address.
export function trackLastSession(): () => void {
  const follow = () => {
    const r = router().store.get().resolution;
    if (r.kind === "match" && r.match.id === "chatSession") rememberSession(r.match.params.sessionId);
  };
  follow();
  return router().store.subscribe(follow);
}

export interface RailContext {
  path: string;
  hasContextPanel: boolean;
  panelOpen: boolean;
  overlay: boolean;
}

export type RailDecision =
  | { kind: "togglePanel" }
  | { kind: "newChat"; closePanel: boolean }
  | { kind: "navigate"; path: string; closePanel: boolean };

export function railClick(target: string, ctx: RailContext): RailDecision {
  const section = activeSection(ctx.path);
  if (target === section && ctx.hasContextPanel) return { kind: "togglePanel" };
  // On a narrow layout, an open overlay panel closes before moving to another section.
  const closePanel = target !== section && ctx.overlay && ctx.panelOpen;
  if (target === "/chat") return { kind: "newChat", closePanel };
  return { kind: "navigate", path: target, closePanel };
}

export function applyRailDecision(d: RailDecision, to: Navigate = go): void {
  if (d.kind === "togglePanel") return toggleContextPanel();
  if (d.closePanel) setContextPanelOpen(false);
  if (d.kind === "newChat") newChat({}, to);
  else to(d.path);
}

export const QUICK_OPEN_EVENT = "vek-agent:quick-open";

export function requestQuickOpen(target: EventTarget = window): void {
  target.dispatchEvent(new Event(QUICK_OPEN_EVENT));
}

export function onQuickOpen(handler: () => void, target: EventTarget = window): () => void {
  target.addEventListener(QUICK_OPEN_EVENT, handler);
  return () => target.removeEventListener(QUICK_OPEN_EVENT, handler);
}
