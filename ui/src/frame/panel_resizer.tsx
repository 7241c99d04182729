// The context panel's resize handle: dragging sets the width (clamped to 240-520 px), the
// arrow keys move it in 16 px steps; the width is stored when a move ends.
import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import { t } from "../i18n";
import { frameState, setContextPanelWidth, storePanelWidth } from "./frame_state";

export const RESIZE_KEY_STEP_PX = 16;

export function PanelResizer() {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    drag.current = { x: e.clientX, width: frameState.get().contextPanelWidth };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.documentElement.dataset.resizing = "";
  };
  const onMove = (e: PointerEvent) => {
    if (drag.current) setContextPanelWidth(drag.current.width + e.clientX - drag.current.x);
  };
  const onUp = () => {
    if (drag.current) storePanelWidth();
    drag.current = null;
    delete document.documentElement.dataset.resizing;
  };
  const onKey = (e: KeyboardEvent) => {
    const step = e.key === "ArrowLeft" ? -RESIZE_KEY_STEP_PX : e.key === "ArrowRight" ? RESIZE_KEY_STEP_PX : 0;
    if (!step) return;
    e.preventDefault();
    setContextPanelWidth(frameState.get().contextPanelWidth + step);
    storePanelWidth();
  };
  return (
    <div className="panel-resizer" role="separator" aria-orientation="vertical" aria-label={t("common:frame.resizePanel")} tabIndex={0}
      data-resizer="" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onKeyDown={onKey} />
  );
}
