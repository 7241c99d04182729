// The page column's layers: the page shown, and in the compact layout, for a moment after a
// move, the page being left, inert, animating out while the new one animates in. The page
// shown keeps its layer (and its state) while nothing animates, so a desktop move or a move
// between the same page's addresses never mounts the page afresh.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { LEAVING_MAX_MS, prefersReducedMotion, routeMotion, type Motion } from "./route_motion";

interface Leaving {
  key: number;
  page: ReactNode;
  motion: Motion;
}

interface Layers {
  key: number;
  path: string;
  motion: Motion;
  leaving: Leaving | null;
}

export interface RouteLayersProps {
  path: string;
  // Whether moves animate (the compact layout).
  animate: boolean;
  children: ReactNode;
  // How long the page left may stay; tests shorten it.
  leavingMaxMs?: number;
  reducedMotion?: () => boolean;
}

export function RouteLayers({ path, animate, children, leavingMaxMs = LEAVING_MAX_MS, reducedMotion = prefersReducedMotion }: RouteLayersProps) {
  const [layers, setLayers] = useState<Layers>({ key: 0, path, motion: "none", leaving: null });
  // The page as last put on screen: what the leaving layer goes on showing.
  const shown = useRef<ReactNode>(children);
  if (layers.path !== path) {
    const motion = animate && !reducedMotion() ? routeMotion(layers.path, path) : "none";
    setLayers(
      motion === "none"
        ? { ...layers, path, motion: "none", leaving: null }
        : { key: layers.key + 1, path, motion, leaving: { key: layers.key, page: shown.current, motion } },
    );
  }
  useLayoutEffect(() => {
    shown.current = children;
  });
  const leaving = layers.leaving;
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => setLayers((l) => (l.leaving === leaving ? { ...l, leaving: null } : l)), leavingMaxMs);
    return () => clearTimeout(timer);
  }, [leaving, leavingMaxMs]);
  // The layer's own animation ending lets it go at once (a child's animation does not).
  const leavingRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = leavingRef.current;
    if (!leaving || !el) return;
    const done = (e: Event) => {
      if (e.target === el) setLayers((l) => (l.leaving === leaving ? { ...l, leaving: null } : l));
    };
    el.addEventListener("animationend", done);
    return () => el.removeEventListener("animationend", done);
  }, [leaving]);
  return (
    <>
      <div key={layers.key} className="route-layer" data-route-layer="current" data-motion={leaving ? layers.motion : undefined}>
        {children}
      </div>
      {leaving && (
        <div key={leaving.key} ref={leavingRef} className="route-layer leaving" data-route-layer="leaving" data-motion={leaving.motion} inert aria-hidden>
          {leaving.page}
        </div>
      )}
    </>
  );
}
