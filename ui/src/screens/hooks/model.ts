// What the hooks screen reads and changes: the hooks files of the current workspace's roots and
// the user's, the engine's runs, and the edits written back through the engine.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import type { HooksEngine, LoadedSource } from "../../agent/hooks/engine";
import type { HookEntry, HookEventName, HookSource, LoadedHook } from "../../agent/hooks/format";
import { sampleMatchValue, samplePayload } from "../../agent/hooks/samples";
import { hooksEngine } from "../../agent/hooks/shared";
import { workspaceStore } from "../../agent/workspaces/shared";
import { settings as settingsStore } from "../../stores/settings";

export interface HooksView {
  roots: string[];
  sources: LoadedSource[];
  loaded: boolean;
  reload: () => void;
}

// The sources of the current workspace, read again whenever the engine reports a change.
export function useHooksSources(engine: HooksEngine = hooksEngine()): HooksView {
  const [state, setState] = useState<{ roots: string[]; sources: LoadedSource[]; loaded: boolean }>({ roots: [], sources: [], loaded: false });
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((n) => n + 1), []);
  useEffect(() => {
    let live = true;
    void (async () => {
      const ws = await workspaceStore().current().catch(() => undefined);
      const roots = ws?.roots.map((r) => r.path) ?? [];
      const sources = await engine.loadAll(roots);
      if (live) setState({ roots, sources, loaded: true });
    })();
    return () => {
      live = false;
    };
  }, [engine, tick]);
  // Sources change on writes and trust; runs change more often and only the logs follow them.
  useEffect(() => engine.subscribe(() => setTick((n) => n + 1)), [engine]);
  return { ...state, reload };
}

// A version number that moves with every run the engine reports.
export function useRunsVersion(engine: HooksEngine = hooksEngine()): number {
  const [version, setVersion] = useState(0);
  useEffect(() => engine.subscribe(() => setVersion((v) => v + 1)), [engine]);
  return version;
}

export function useHooksEnabledSwitch(): [boolean, (on: boolean) => void] {
  const s = settingsStore();
  const enabled = useSyncExternalStore(s.store.subscribe, () => s.store.get().hooksEnabled !== false);
  return [enabled, (on) => s.setHooksEnabled(on)];
}

export const hookKey = (h: Pick<LoadedHook, "source" | "workspaceRoot" | "event" | "id">) => `${h.source}|${h.workspaceRoot ?? ""}|${h.event}|${h.id}`;

// Replaces (or, with `next` null, removes) one hook of its file; `next` may move it to another event.
export function saveHook(engine: HooksEngine, target: { source: HookSource; root?: string }, previous: { event: HookEventName; id: string } | null, event: HookEventName, next: HookEntry | null): Promise<string> {
  return engine.updateSource(target.source, target.root, (hooks) => {
    const out = { ...hooks };
    if (previous) {
      const list = out[previous.event] ?? [];
      const at = list.findIndex((h) => h.id === previous.id);
      if (at >= 0 && previous.event === event && next) {
        out[event] = list.map((h, i) => (i === at ? next : h));
        return out;
      }
      if (at >= 0) out[previous.event] = list.filter((_, i) => i !== at);
    }
    if (next) out[event] = [...(out[event] ?? []), next];
    return out;
  });
}

// The hook as its file holds it.
export function stripLoaded(h: LoadedHook): HookEntry {
  const { event: _e, source: _s, sourcePath: _p, workspaceRoot: _r, ...entry } = h;
  return entry;
}

export function setHookEnabled(engine: HooksEngine, hook: LoadedHook, enabled: boolean): Promise<string> {
  return saveHook(engine, { source: hook.source, root: hook.workspaceRoot }, hook, hook.event, { ...stripLoaded(hook), enabled });
}

export function deleteHook(engine: HooksEngine, hook: LoadedHook): Promise<string> {
  return saveHook(engine, { source: hook.source, root: hook.workspaceRoot }, hook, hook.event, null);
}

// A dry run: the hook runs for real with the event's last payload, else the event's sample.
export function testHook(engine: HooksEngine, hook: LoadedHook) {
  const payload = engine.lastPayload(hook.event) ?? samplePayload(hook.event);
  return engine.runSingleHook(hook, hook.event, payload, { sessionId: typeof payload.session_id === "string" ? payload.session_id : "test-session" }, sampleMatchValue(hook.event, payload));
}

// A fresh id within a file for a new hook of `event`.
export function newHookId(event: HookEventName, taken: readonly string[]): string {
  const base = event.toLowerCase();
  for (let n = taken.length + 1; ; n++) {
    const id = `${base}-${n}`;
    if (!taken.includes(id)) return id;
  }
}
