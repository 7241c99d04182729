// The application context menu: a right click (or a long press of a touch) outside editable
// fields and interactive controls, not handled by anything else, offers "Reload interface";
// while a turn runs the reload asks first.
import { useEffect, useState } from "react";
import { t } from "../i18n";
import { anyTurnRunning } from "../stores/turns";

const SKIP_SELECTOR = [
  "input", "textarea", "select", "button", "a[href]", "summary", "label", "[contenteditable]:not([contenteditable=false])",
  "[role=button]", "[role=link]", "[role=menuitem]", "[role=menu]", "[role=textbox]", "[role=checkbox]", "[role=tab]",
  "[role=option]", "[role=switch]", "[role=slider]", "[data-own-context-menu]",
].join(",");

export function wantsAppMenu(e: Pick<MouseEvent, "defaultPrevented" | "target">): boolean {
  if (e.defaultPrevented) return false;
  const target = e.target as Element | null;
  if (!target || typeof target.closest !== "function") return false;
  return !target.closest(SKIP_SELECTOR);
}

export const LONG_PRESS_MS = 550;
// A touch that moves further than this is a scroll or a swipe, not a press.
export const LONG_PRESS_SLOP_PX = 10;

// Calls `open` when a touch stays put for the long-press time on a place that wants the menu.
export function watchLongPress(target: Document, open: (x: number, y: number) => void): () => void {
  let press: { x: number; y: number; timer: ReturnType<typeof setTimeout> } | null = null;
  const cancel = () => {
    if (press) clearTimeout(press.timer);
    press = null;
  };
  const onDown = (e: PointerEvent) => {
    cancel();
    if (e.pointerType !== "touch" || !wantsAppMenu(e)) return;
    const { clientX: x, clientY: y } = e;
    press = { x, y, timer: setTimeout(() => ((press = null), open(x, y)), LONG_PRESS_MS) };
  };
  const onMove = (e: PointerEvent) => {
    if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > LONG_PRESS_SLOP_PX) cancel();
  };
  target.addEventListener("pointerdown", onDown);
  target.addEventListener("pointermove", onMove);
  target.addEventListener("pointerup", cancel);
  target.addEventListener("pointercancel", cancel);
  return () => {
    cancel();
    target.removeEventListener("pointerdown", onDown);
    target.removeEventListener("pointermove", onMove);
    target.removeEventListener("pointerup", cancel);
    target.removeEventListener("pointercancel", cancel);
  };
}

type Phase = { kind: "closed" } | { kind: "menu"; x: number; y: number } | { kind: "confirm" };

export function ContextMenuHost({ reload = () => window.location.reload(), running = anyTurnRunning }: { reload?: () => void; running?: () => boolean }) {
  const [phase, setPhase] = useState<Phase>({ kind: "closed" });

  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (!wantsAppMenu(e)) return;
      e.preventDefault();
      setPhase({ kind: "menu", x: e.clientX, y: e.clientY });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setPhase({ kind: "closed" });
    };
    // Bubbling phase, so that a handler of the page gets the event first.
    document.addEventListener("contextmenu", onMenu);
    document.addEventListener("keydown", onKey);
    const stopLongPress = watchLongPress(document, (x, y) => setPhase({ kind: "menu", x, y }));
    return () => {
      document.removeEventListener("contextmenu", onMenu);
      document.removeEventListener("keydown", onKey);
      stopLongPress();
    };
  }, []);

  if (phase.kind === "closed") return null;
  const close = () => setPhase({ kind: "closed" });
  if (phase.kind === "menu") {
    const choose = () => {
      if (running()) setPhase({ kind: "confirm" });
      else {
        close();
        reload();
      }
    };
    return (
      <>
        <div className="menu-backdrop" data-menu-backdrop="" onClick={close} onContextMenu={(e) => (e.preventDefault(), close())} />
        <div className="app-menu" role="menu" style={{ left: phase.x, top: phase.y }}>
          <button type="button" role="menuitem" onClick={choose} autoFocus>
            {t("common:frame.menu.reload")}
          </button>
        </div>
      </>
    );
  }
  return (
    <div className="dialog-backdrop" data-menu-backdrop="">
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="reload-confirm-title">
        <h2 id="reload-confirm-title">{t("common:frame.menu.confirmTitle")}</h2>
        <p>{t("common:frame.menu.confirmBody")}</p>
        <div className="dialog-actions">
          <button type="button" onClick={close}>{t("common:action.cancel")}</button>
          <button type="button" className="danger" onClick={() => (close(), reload())}>{t("common:frame.menu.confirm")}</button>
        </div>
      </div>
    </div>
  );
}
