// The model-sync host: keeps the account fresh whenever the window gains focus or becomes
// visible ("windowFocus") and whenever a turn ends ("turnEnd"). Renders nothing.
import { useEffect } from "react";
import { auth } from "../../auth";
import { agentRuntime } from "../../boot/agent";
import { backendQueries } from "../../query/backend_queries";
import { createFreshness, watchTurnEnds, type Freshness } from "./freshness";

let shared: Freshness | null = null;

// The application's freshness triggers; the composer, the model picker and the turn end call
// `trigger` with their own names.
export function freshness(): Freshness {
  if (!shared) {
    shared = createFreshness({
      userId: () => {
        const s = auth().store.get();
        return s.status === "authenticated" && s.user?.id !== undefined && s.user.id !== null ? String(s.user.id) : null;
      },
      refreshUser: (maxAgeMs) => auth().refresh(maxAgeMs),
      refreshGroups: (uid, staleMs) => backendQueries.fetchGroups(uid, { staleMs }),
      now: Date.now,
    });
  }
  return shared;
}

export function watchWindowFocus(onFocus: () => void, win: Window = window): () => void {
  const onVisibility = () => {
    if (win.document.visibilityState === "visible") onFocus();
  };
  win.addEventListener("focus", onFocus);
  win.document.addEventListener("visibilitychange", onVisibility);
  return () => {
    win.removeEventListener("focus", onFocus);
    win.document.removeEventListener("visibilitychange", onVisibility);
  };
}

export function ModelSyncHost() {
  useEffect(() => watchWindowFocus(() => freshness().trigger("windowFocus")), []);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    void agentRuntime().then((runtime) => {
      if (live && runtime) stop = watchTurnEnds(runtime.chat.state, () => freshness().trigger("turnEnd"));
    });
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  return null;
}
