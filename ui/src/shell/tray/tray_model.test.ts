import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { boardEntries, buildTrayModel, nextFireText, trayLabels, type TrayBoardSource, type TrayInputs } from "./tray_model";
import { emptyTrayInputs } from "./tray_sources";

beforeAll(async () => {
  await initI18n();
});

const NOW = new Date(2027, 2, 5, 14, 30).getTime(); // 5 March, 14:30 local time

function inputs(part: Partial<TrayInputs> = {}): TrayInputs {
  return { ...emptyTrayInputs(), ...part };
}

function board(key: string, part: Partial<TrayBoardSource> = {}): TrayBoardSource {
  return {
    key, title: `Board ${key}`, status: "ok", statusLabel: "All good",
    actions: [{ id: "build", title: "Build", kind: "command" }, { id: "ask", title: "Ask", kind: "prompt" }, { id: "deploy", title: "Deploy", kind: "command" }],
    headerActionIds: ["build", "ask"], glanceActionIds: ["build", "deploy", "missing"], runningActionIds: [], canRun: true, ...part,
  };
}

describe("tray labels and model", () => {
  it("labels are the tray texts of the language", () => {
    expect(trayLabels()).toEqual({
      show: "Show main window", newChat: "New chat", runsIdle: "No running sessions", tasks: "Scheduled tasks",
      remote: "Allow remote control", autostart: "Launch at login", update: "Check for updates…", settings: "Settings…",
      quit: "Quit Vek Agent", noticesPlaceholder: "No unread notifications",
    });
  });

  it("an idle interface", () => {
    expect(buildTrayModel(inputs(), NOW)).toEqual({
      tooltip: "Vek Agent",
      runs: { text: "No running sessions", enabled: false },
      tasks: { text: "Scheduled tasks", enabled: true },
      remote: { text: "Allow remote control (signed out)", enabled: false, checked: false },
      notices: { text: "No unread notifications", enabled: false },
      update: { text: "Check for updates…", enabled: true },
      attention: false,
    });
  });

  it("sessions and notices in the tooltip, runs item and attention", () => {
    const one = buildTrayModel(inputs({ runningSessions: 1, unread: 1 }), NOW);
    expect(one.tooltip).toBe("Vek Agent · 1 session running · 1 unread notification");
    expect(one.runs).toEqual({ text: "Stop 1 running session", enabled: true });
    expect(one.notices).toEqual({ text: "1 unread notification", enabled: true });
    expect(one.attention).toBe(false);
    const many = buildTrayModel(inputs({ runningSessions: 3, unread: 2, needsConfirmation: true }), NOW);
    expect(many.tooltip).toBe("Vek Agent · 3 sessions running · 2 unread notifications");
    expect(many.runs.text).toBe("Stop 3 running sessions");
    expect(many.notices).toEqual({ text: "2 unread notifications · Something needs your confirmation", enabled: true });
    expect(many.attention).toBe(true);
    expect(buildTrayModel(inputs({ unread: 1, needsConfirmation: true }), NOW).notices.text).toBe(
      "1 unread notification · Something needs your confirmation");
  });

  it("scheduled tasks", () => {
    const at = (d: number, h: number, m: number) => new Date(2027, 2, d, h, m).getTime();
    const cases: Array<[TrayInputs["tasks"], string]> = [
      [{ loaded: false, controllingDevice: null, items: [] }, "Scheduled tasks"],
      [{ loaded: true, controllingDevice: "Pixel", items: [] }, "Scheduled tasks: controlling Pixel, local tasks paused"],
      [{ loaded: true, controllingDevice: null, items: [{ status: "paused", nextFireAt: at(6, 9, 5) }] }, "Scheduled tasks: no active tasks"],
      [{ loaded: true, controllingDevice: null, items: [{ status: "active" }, { status: "active", nextFireAt: 0 }] }, "Scheduled tasks: 2 active"],
      [{ loaded: true, controllingDevice: null, items: [{ status: "active", nextFireAt: at(7, 9, 5) }, { status: "active", nextFireAt: at(6, 9, 5) }] },
        "Scheduled tasks: 2 active · next Tomorrow 09:05"],
    ];
    for (const [tasks, text] of cases) expect(buildTrayModel(inputs({ tasks }), NOW).tasks).toEqual({ text, enabled: true });
  });

  it("next fire times", () => {
    expect(nextFireText(NOW - 1, NOW)).toBe("Starting soon");
    expect(nextFireText(new Date(2027, 2, 5, 18, 7).getTime(), NOW)).toBe("18:07");
    expect(nextFireText(new Date(2027, 2, 6, 9, 5).getTime(), NOW)).toBe("Tomorrow 09:05");
    expect(nextFireText(new Date(2027, 2, 7, 9, 5).getTime(), NOW)).toBe("3/7 09:05");
  });

  it("remote control", () => {
    const base = { signedIn: true, enabled: true, paused: false, socket: "connecting" as const, lastError: null };
    const error60 = "x".repeat(60);
    const cases: Array<[TrayInputs["remote"], { text: string; enabled: boolean; checked: boolean }]> = [
      [{ ...base, signedIn: false }, { text: "Allow remote control (signed out)", enabled: false, checked: true }],
      [{ ...base, enabled: false }, { text: "Allow remote control", enabled: true, checked: false }],
      [{ ...base, paused: true }, { text: "Allow remote control · Paused locally (controlling another device)", enabled: true, checked: true }],
      [{ ...base, socket: "ready" }, { text: "Allow remote control · Online", enabled: true, checked: true }],
      [{ ...base, socket: "off" }, { text: "Allow remote control · Not started", enabled: true, checked: true }],
      [{ ...base, lastError: error60 }, { text: `Allow remote control · Connecting (${"x".repeat(40)}…)`, enabled: true, checked: true }],
      [base, { text: "Allow remote control · Connecting to relay…", enabled: true, checked: true }],
    ];
    for (const [remote, item] of cases) expect(buildTrayModel(inputs({ remote }), NOW).remote).toEqual(item);
  });

  it("updates", () => {
    const cases: Array<[TrayInputs["update"], string, boolean]> = [
      [{ channel: "none", stage: "available" }, "Check for updates", false],
      [{ channel: "stable", stage: "checking" }, "Checking for updates…", false],
      [{ channel: "stable", stage: "available", version: "1.6.0" }, "Download and install 1.6.0", true],
      [{ channel: "stable", stage: "downloading", downloaded: 999, total: 2000 }, "Downloading update 49%", false],
      [{ channel: "stable", stage: "downloading", downloaded: 5, total: null }, "Downloading update…", false],
      [{ channel: "stable", stage: "installing" }, "Installing update…", false],
      [{ channel: "stable", stage: "ready" }, "Restart to finish updating", true],
      [{ channel: "stable", stage: "error" }, "Check for updates…", true],
    ];
    for (const [update, text, enabled] of cases) expect(buildTrayModel(inputs({ update }), NOW).update).toEqual({ text, enabled });
  });

  it("boards: separators between boards, runnable actions, fatal boards skipped, at most 24 entries", () => {
    const items = boardEntries({ active: true, workspaces: [[board("w::a", { runningActionIds: ["deploy"] }), board("w::dead", { status: "fatal" })], [board("v::b", { status: "warn", canRun: false })]] });
    expect(items).toEqual([
      { id: "open:w::a", text: "● Board w::a · All good", enabled: true },
      { id: "run:w::a#build", text: "    Build", enabled: true },
      { id: "run:w::a#deploy", text: "    Deploy — running", enabled: false },
      { id: "", text: "", enabled: false },
      { id: "open:v::b", text: "▲ Board v::b · All good", enabled: true },
      { id: "run:v::b#build", text: "    Build", enabled: false },
      { id: "run:v::b#deploy", text: "    Deploy", enabled: false },
    ]);
    expect(boardEntries({ active: false, workspaces: [[board("a")]] })).toEqual([]);
    const many = boardEntries({ active: true, workspaces: [Array.from({ length: 10 }, (_, i) => board(`k${i}`))] });
    expect(many).toHaveLength(24);
    const model = buildTrayModel(inputs({ boards: { active: true, workspaces: [[board("a")]] } }), NOW);
    expect(model.boards?.text).toBe("Boards");
    expect(buildTrayModel(inputs(), NOW).boards).toBeUndefined();
  });
});
