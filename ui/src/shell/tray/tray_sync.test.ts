import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import { createStore } from "../../stores/store";
import type { TrayInputs } from "./tray_model";
import { emptyTrayInputs, type TrayActionHandlers } from "./tray_sources";
import { TraySync, type TrayDeps } from "./tray_sync";

beforeAll(async () => {
  await initI18n();
});
afterEach(() => {
  vi.useRealTimers();
});

const tick = () => new Promise((r) => setTimeout(r, 0));

function rig(options: { failSync?: boolean; runBoard?: TrayActionHandlers["runBoardAction"] } = {}) {
  const calls: Array<[string, unknown]> = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const went: Array<[string, Record<string, string> | undefined]> = [];
  const toasts: string[] = [];
  const done: string[] = [];
  let failing = options.failSync ?? false;
  const inputs = createStore<TrayInputs>(emptyTrayInputs());
  const handlers: TrayActionHandlers = {
    stopAllSessions: () => done.push("stop"),
    installUpdate: () => done.push("install"),
    relaunchForUpdate: () => done.push("relaunch"),
    checkForUpdates: () => done.push("check"),
    runBoardAction: options.runBoard ?? (async () => "ok"),
    clearNewChatDraft: () => done.push("clear-draft"),
  };
  const deps: TrayDeps = {
    native: async (command, args) => {
      calls.push([command, args]);
      if (command === "tray_sync" && failing) throw new Error("no tray");
      return null;
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    navigate: (path, search) => went.push([path, search]),
    toast: (text) => toasts.push(text),
    inputs,
    signals: [],
    handlers,
    toggleRemote: () => done.push("toggle-remote"),
    updateStage: () => inputs.get().update.stage,
  };
  const sync = new TraySync(deps);
  const syncs = () => calls.filter(([c]) => c === "tray_sync").map(([, a]) => (a as { model: { tooltip: string } }).model);
  return { sync, calls, syncs, inputs, listeners, went, toasts, done, setFailing: (v: boolean) => (failing = v) };
}

describe("tray sync", () => {
  it("sends the labels once and a model per change, merging one tick's changes", async () => {
    const r = rig();
    r.sync.start();
    await tick();
    expect(r.calls[0][0]).toBe("tray_set_labels");
    expect(r.syncs()).toHaveLength(1);
    r.inputs.set({ runningSessions: 1 });
    r.inputs.set({ runningSessions: 2 });
    await tick();
    expect(r.syncs()).toHaveLength(2);
    expect(r.syncs()[1].tooltip).toBe("Vek Agent · 2 sessions running");
    // The same model again is not sent.
    r.inputs.set({ runningSessions: 2 });
    await tick();
    expect(r.syncs()).toHaveLength(2);
    r.sync.stop();
    r.inputs.set({ runningSessions: 5 });
    await tick();
    expect(r.syncs()).toHaveLength(2);
    expect(r.listeners.size).toBe(0);
  });

  it("the minute tick sends only a changed model", async () => {
    vi.useFakeTimers();
    const r = rig();
    r.sync.start();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.syncs()).toHaveLength(1);
    r.sync.stop();
  });

  it("a failed send is repeated on the next signal", async () => {
    const r = rig({ failSync: true });
    r.sync.start();
    await tick();
    r.setFailing(false);
    r.inputs.set({ unread: 0 });
    await tick();
    expect(r.syncs()).toHaveLength(2);
    expect(r.syncs()[0]).toEqual(r.syncs()[1]);
  });

  it("carries out tray actions", async () => {
    const r = rig();
    r.sync.start();
    const act = async (id: string) => {
      r.listeners.get("tray-action")!(id);
      await tick();
      await tick();
    };
    await act("new-chat");
    await act("tasks");
    await act("settings");
    await act("notices");
    await act("stop-runs");
    await act("toggle-remote");
    await act("update");
    r.inputs.set({ update: { channel: "stable", stage: "available", version: "2" } });
    await act("update");
    r.inputs.set({ update: { channel: "stable", stage: "ready" } });
    await act("update");
    await act("board:open:ws::/p::b1");
    await act("board:run:nohash");
    expect(r.went).toEqual([
      ["/chat/new", undefined], ["/tasks", undefined], ["/settings", undefined], ["/notifications", undefined],
      ["/settings", { tab: "about" }], ["/chat/new", { panel: "board", board: "ws::/p::b1" }],
    ]);
    expect(r.done).toEqual(["clear-draft", "stop", "toggle-remote", "check", "install", "relaunch"]);
    expect(r.calls.filter(([c]) => c === "tray_show_window")).toHaveLength(2);
  });

  it("board actions: run, open with the action when it needs input, warn when refused", async () => {
    const outcomes = new Map<string, Awaited<ReturnType<TrayActionHandlers["runBoardAction"]>>>([
      ["go", "ok"], ["ask", "needs-input"], ["no", { refused: "Board is read-only" }],
    ]);
    const seen: Array<[string, string]> = [];
    const r = rig({ runBoard: async (key, action) => (seen.push([key, action]), outcomes.get(action)!) });
    r.sync.start();
    for (const action of ["go", "ask", "no"]) {
      r.listeners.get("tray-action")!(`board:run:w::/a#b::c#${action}`);
      await tick();
      await tick();
    }
    expect(seen).toEqual([["w::/a#b::c", "go"], ["w::/a#b::c", "ask"], ["w::/a#b::c", "no"]]);
    expect(r.went).toEqual([
      ["/chat/new", { panel: "board", board: "w::/a#b::c", run: "ask" }],
      ["/chat/new", { panel: "board", board: "w::/a#b::c" }],
    ]);
    expect(r.toasts).toEqual(["Board is read-only"]);
  });
});
