// The title bar drawn by the interface: a drag region that moves the window, a double click
// that toggles maximise, and the window controls.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { t } from "../i18n";
import * as windowControls from "../platform/window";
import { DragGesture } from "./drag";

type Controls = Pick<typeof windowControls, "startDragging" | "minimize" | "toggleMaximize" | "closeWindow" | "isMaximized">;

const warn = (what: string) => (err: unknown) => console.warn(`[titlebar] ${what} failed`, err);

export function TitleBar({ controls = windowControls }: { controls?: Controls }) {
  const gesture = useRef(new DragGesture());
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    const read = () => void controls.isMaximized().then((m) => live && setMaximized(m), () => {});
    read();
    window.addEventListener("resize", read);
    return () => {
      live = false;
      window.removeEventListener("resize", read);
    };
  }, [controls]);

  const toggle = () => {
    controls.toggleMaximize().then(() => controls.isMaximized()).then(setMaximized, warn("maximize"));
  };
  const onDown = (e: PointerEvent) => gesture.current.down(e.clientX, e.clientY, e.button);
  const onMove = (e: PointerEvent) => {
    if (gesture.current.move(e.clientX, e.clientY, e.buttons)) controls.startDragging().catch(warn("drag"));
  };
  const onDoubleClick = () => {
    if (gesture.current.doubleClick()) toggle();
  };

  return (
    <header className="titlebar" data-titlebar="">
      <div className="titlebar-drag" data-drag-region="" onPointerDown={onDown} onPointerMove={onMove}
        onPointerUp={() => gesture.current.up()} onPointerCancel={() => gesture.current.up()} onDoubleClick={onDoubleClick}>
        Vek Agent
      </div>
      <div className="titlebar-controls">
        <button type="button" aria-label={t("common:nav.minimize")} title={t("common:nav.minimize")}
          onClick={() => controls.minimize().catch(warn("minimize"))}>
          –
        </button>
        <button type="button" aria-label={t(maximized ? "common:nav.restore" : "common:nav.maximize")}
          title={t(maximized ? "common:nav.restore" : "common:nav.maximize")} onClick={toggle}>
          {maximized ? "❐" : "□"}
        </button>
        <button type="button" aria-label={t("common:nav.close")} title={t("common:nav.close")}
          onClick={() => controls.closeWindow().catch(warn("close"))}>
          ×
        </button>
      </div>
    </header>
  );
}
