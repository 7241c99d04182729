// The edge swipe that goes back on phones: a single touch from the left edge, claimed once it
// clearly moves right, counted on release when it went far enough and stayed mostly level.
// The decisions are pure; `installEdgeSwipe` feeds them the document's touch events.
export const EDGE_PX = 28;
export const CLAIM_PX = 8;
export const CLAIM_RATIO = 1.15;
export const ABANDON_PX = 14;
export const COMMIT_PX = 72;
export const COMMIT_RATIO = 1.25;

// Where a touch never starts a swipe: fields, buttons, links, editable text, the drawer, and
// anything marked as keeping its own horizontal gestures.
const EXCLUDED = [
  "input", "textarea", "select", "button", "a", "[role=button]", "[role=link]", "[role=textbox]",
  "[contenteditable]:not([contenteditable=false])", "[data-drawer]", "[data-no-edge-back]",
].join(",");

export function excludedTarget(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== "function") return false;
  return el.closest(EXCLUDED) !== null;
}

export type SwipePhase = "tracking" | "claimed" | "abandoned";

export interface Swipe {
  x0: number;
  y0: number;
  phase: SwipePhase;
}

export function swipeStart(x: number, y: number, target: EventTarget | null): Swipe | null {
  if (x > EDGE_PX || excludedTarget(target)) return null;
  return { x0: x, y0: y, phase: "tracking" };
}

export function swipeMove(s: Swipe, x: number, y: number): Swipe {
  if (s.phase !== "tracking") return s;
  const dx = x - s.x0;
  const dy = Math.abs(y - s.y0);
  if (dx >= CLAIM_PX && dx >= CLAIM_RATIO * dy) return { ...s, phase: "claimed" };
  if (dy > ABANDON_PX && dy > Math.abs(dx)) return { ...s, phase: "abandoned" };
  return s;
}

// Whether the release at (x, y) goes back.
export function swipeEnd(s: Swipe, x: number, y: number): boolean {
  const last = swipeMove(s, x, y);
  if (last.phase !== "claimed") return false;
  const dx = x - s.x0;
  return dx >= COMMIT_PX && dx >= COMMIT_RATIO * Math.abs(y - s.y0);
}

export type EdgeBack = "drawer" | "history" | "home";

// On the chat home the swipe opens the drawer; elsewhere it goes back, or to the chat home
// when there is nothing to go back to.
export function edgeBackAction(path: string, hasHistory: boolean): EdgeBack {
  if (path === "/" || path === "/chat") return "drawer";
  return hasHistory ? "history" : "home";
}

type TouchTarget = Pick<Document, "addEventListener" | "removeEventListener">;

// Follows single touches on `target` while `enabled()` says so; a claimed swipe keeps the
// page from scrolling under it. Returns the listeners' removal.
export function installEdgeSwipe(target: TouchTarget, enabled: () => boolean, onBack: () => void): () => void {
  let swipe: Swipe | null = null;
  const onStart = (e: TouchEvent) => {
    swipe = null;
    if (!enabled() || e.touches.length !== 1) return;
    const t = e.touches[0];
    swipe = swipeStart(t.clientX, t.clientY, e.target);
  };
  const onMove = (e: TouchEvent) => {
    if (!swipe) return;
    if (e.touches.length !== 1) {
      swipe = null;
      return;
    }
    const t = e.touches[0];
    swipe = swipeMove(swipe, t.clientX, t.clientY);
    if (swipe.phase === "abandoned") swipe = null;
    else if (swipe.phase === "claimed" && e.cancelable) e.preventDefault();
  };
  const onEnd = (e: TouchEvent) => {
    const s = swipe;
    swipe = null;
    const t = e.changedTouches[0];
    if (s && t && e.touches.length === 0 && swipeEnd(s, t.clientX, t.clientY)) onBack();
  };
  const onCancel = () => {
    swipe = null;
  };
  target.addEventListener("touchstart", onStart as EventListener, { passive: true });
  target.addEventListener("touchmove", onMove as EventListener, { passive: false });
  target.addEventListener("touchend", onEnd as EventListener);
  target.addEventListener("touchcancel", onCancel);
  return () => {
    target.removeEventListener("touchstart", onStart as EventListener);
    target.removeEventListener("touchmove", onMove as EventListener);
    target.removeEventListener("touchend", onEnd as EventListener);
    target.removeEventListener("touchcancel", onCancel);
  };
}
