// The computer_use driver against a stand-in desktop that answers with the native records and
// the real approval queues: its rule tables, grants and scopes, the checks before acting,
// dangerous controls, brakes, the actions with their change reports and effects, and batches.
import { describe, expect, it } from "vitest";
import { changeReport, diffSnapshots } from "./change";
import { normaliseStep, stepProblem } from "./driver";
import { failureSignature, isDangerousName, suggestions, tierOf } from "./policy";
import { element, rig, snap, SELF_PID, type Rig } from "../../../test_support/gui_desktop";

// The apps granted for the conversation through the access card.
async function granted(r: Rig, apps: string[] = ["gedit"]) {
  const before = r.cards.length;
  const res = await r.run({ action: "request_access", apps, reason: "edit the note", planned_actions: 2 });
  expect(res.ok, res.content).toBe(true);
  expect(r.cards.length).toBe(before + 1);
  return res;
}

describe("computer_use policy tables", () => {
  it.each([
    [["gnome-terminal-server"], "click"],
    [["xfce4-terminal"], "click"],
    [["terminal"], "click"],
    [["code"], "click"],
    [["visual studio code - insiders"], "click"],
    [["kitty"], "click"],
    [["终端"], "click"],
    [["gedit"], "full"],
    [["firefox"], "full"],
    [["vscodium"], "full"],
  ])("tier of %j is %s", (aliases, tier) => {
    expect(tierOf(aliases as string[])).toBe(tier);
  });

  it.each([
    ["Delete account", true],
    ["Remove", true],
    ["Buy now", true],
    ["删除", true],
    ["Deleted items", false],
    ["Payment history", false],
    ["Save", false],
  ])("%s is dangerous: %s", (name, dangerous) => {
    expect(isDangerousName(name)).toBe(dangerous);
  });

  it("suggests close names and names that contain each other", () => {
    expect(suggestions("gedt", ["gedit", "firefox"])).toEqual(["gedit"]);
    expect(suggestions("fire", ["gedit", "firefox"])).toEqual(["firefox"]);
    expect(suggestions("zzz", ["gedit"])).toEqual([]);
  });

  it("masks refs and numbers in failure signatures", () => {
    expect(failureSignature("click on e12 failed at 10,20")).toBe(failureSignature("click on e7 failed at 3,4"));
  });

  it.each([
    [{ action: "press" }, "press needs ref"],
    [{ action: "click" }, "click needs ref or x and y"],
    [{ action: "click", x: 1, y: 2 }, null],
    [{ action: "drag", x: 1, y: 2 }, "drag needs x, y, x2 and y2"],
    [{ action: "type" }, "type needs text"],
    [{ action: "key", key: "ctrl+s" }, null],
    [{ action: "set_value", ref: "#e3" }, "set_value needs value"],
    [{ action: "batch" }, "a batch cannot contain a batch"],
    [{ action: "fly" }, 'unknown action "fly"'],
    [{ action: "open_app" }, "open_app needs app"],
  ])("step %j → %s", (raw, problem) => {
    expect(stepProblem(normaliseStep(raw))).toBe(problem);
  });

  it("reads #e3 and blanks as e3", () => {
    expect(normaliseStep({ action: "press", ref: " #e3 " }).ref).toBe("e3");
  });
});

describe("change report", () => {
  const before = 'window "W" #e1\n  button "Save" #e2 @10,10\n  button "Open" #e3 @20,10';
  it("marks new refs with * and names gone elements, ignoring moved positions", () => {
    const after = 'window "W" #e1\n  button "Save" #e2 @11,12\n  dialog "Saved" #e9 @0,0\n  button "Open" #e3 @20,10\n  statictext "Done"';
    const diff = diffSnapshots(before, after);
    expect(diff.added).toEqual(['  dialog "Saved" #e9', '  statictext "Done"']);
    const text = changeReport(diff, before)!;
    expect(text).toContain("UI changes since your last snapshot: +2 −0");
    expect(text).toContain('* dialog "Saved" #e9');
  });
  it("folded branches and scroll bars alone are no change", () => {
    const after = before.replace('"Open" #e3 @20,10', '"Open" #e3 @20,10 (+4 inside; snapshot with ref=e3 to expand)') + "\n  scrollbar #e4";
    expect(changeReport(diffSnapshots(before, after), before)).toBeNull();
  });
  it("counts a new screen as substantial", () => {
    const diff = diffSnapshots(before, 'window "Other" #e7\n  button "A" #e8');
    expect(diff.share).toBeGreaterThan(0.6);
  });
});

describe("computer_use request_access", () => {
  it("grants for the conversation, lists tiers, shows the UI and advises the GUI subagent", async () => {
    const r = rig(() => ({ scope: "session" }));
    const res = await r.run({ action: "request_access", apps: ["gedit", "gnome-terminal-server"], reason: "write a note" });
    expect(res.ok).toBe(true);
    expect(res.content).toContain("Access granted (for this conversation): gedit, gnome-terminal-server");
    expect(res.content).toContain("gedit — full control");
    expect(res.content).toContain("gnome-terminal-server — click-only (no typing) — equivalent to shell access");
    expect(res.content).toContain("Screenshots cannot be limited");
    expect(res.content).toContain('Next: hand this task to the GUI subagent — call task with subagent_type "gui"');
    const card = r.cards[0];
    expect(card.kind).toBe("computer");
    expect(card.perItemMemory).toBe(true);
    expect(card.detail).toContain("Purpose: write a note");
    expect(r.state.isGranted("s1", { aliases: ["gedit"], pid: null })).toBe(true);
  });

  it("a single app shows its current UI; a short plan and a subagent skip the advice", async () => {
    const r = rig();
    const res = await r.run({ action: "request_access", app: "gedit", reason: "x", planned_actions: 2 });
    expect(res.content).toContain("Current UI:\nApp: gedit (pid 101) | 1 actionable element(s)");
    expect(res.content).not.toContain("GUI subagent");
    const sub = await r.run({ action: "request_access", app: "firefox", reason: "x" }, { sessionId: "s2#gui-1" });
    expect(sub.ok).toBe(false);
  });

  it.each([
    ["once", "for this turn only", []],
    ["always", "always — the user can revoke it in Settings", ["gedit"]],
  ])("scope %s", async (scope, text, always) => {
    const r = rig(() => ({ scope }));
    const res = await r.run({ action: "request_access", app: "gedit", reason: "x" });
    expect(res.content).toContain(`Access granted (${text}): gedit`);
    expect(r.always).toEqual(always);
    r.state.endTurn("s1");
    expect(r.state.isGranted("s1", { aliases: ["gedit"], pid: null }, r.always)).toBe(scope === "always");
  });

  it("refuses without a reason, with suggestions for unknown names, and after a decline", async () => {
    const r = rig(() => false);
    expect((await r.run({ action: "request_access", app: "gedit" })).content).toContain("needs a reason");
    const unknown = await r.run({ action: "request_access", app: "gedti", reason: "x" });
    expect(unknown.content).toContain('No running or installed app matches "gedti". Did you mean: "gedit"?');
    expect(unknown.content).toContain("next: retry");
    const declined = await r.run({ action: "request_access", app: "gedit", reason: "x" });
    expect(declined.ok).toBe(false);
    expect(declined.error).toBe("computer_use");
    expect(declined.content).toContain("The user declined screen-control access. Do not request the same set of apps again");
  });

  it("says when everything asked for is granted already", async () => {
    const r = rig();
    await granted(r);
    const again = await r.run({ action: "request_access", app: "gedit", reason: "x" });
    expect(again.content).toContain("These apps were already granted: gedit");
    expect(r.cards).toHaveLength(1);
  });
});

describe("computer_use checks before acting", () => {
  it("acting needs a grant, and the grant must cover the target", async () => {
    const r = rig();
    const none = await r.run({ action: "click", app: "gedit", x: 5, y: 5 });
    expect(none.content).toContain("No app has been granted yet. Call request_access first");
    expect(none.content).toContain("next: request_access");
    await granted(r);
    r.desktop.apps.push({ name: "firefox", pid: 103, foreground: false, bundle_path: null, regular: true });
    r.clock.now += 1000;
    const other = await r.run({ action: "click", app: "firefox", x: 5, y: 5 });
    expect(other.content).toContain('"firefox" has not been granted. Call request_access with app "firefox"');
    expect(r.desktop.callsOf("gui_input")).toHaveLength(0);
  });

  it("refuses this application's own window unless the setting allows it", async () => {
    const r = rig();
    await granted(r, ["gedit", "vek-agent"]);
    const own = await r.run({ action: "click", pid: SELF_PID, x: 1, y: 1 });
    expect(own.content).toContain("Vek Agent's own window");
    r.allowSelf.on = true;
    expect((await r.run({ action: "click", pid: SELF_PID, x: 1, y: 1 })).ok).toBe(true);
  });

  it("refuses system authentication prompts", async () => {
    const r = rig();
    r.desktop.apps.push({ name: "polkit-gnome-authentication-agent-1", pid: 150, foreground: false, bundle_path: null, regular: true });
    await granted(r, ["gedit", "polkit-gnome-authentication-agent-1"]);
    const res = await r.run({ action: "click", pid: 150, x: 1, y: 1 });
    expect(res.content).toContain("only the user may answer it");
    expect(res.content).toContain("next: ask_user");
  });

  it("typing into a terminal waits for the type upgrade; clicking there does not", async () => {
    let allowTyping = false;
    const r = rig((req) => (req.kind === "gui_type_upgrade" ? (allowTyping ? {} : false) : { scope: "session" }));
    await granted(r, ["gnome-terminal-server"]);
    const click = await r.run({ action: "click", app: "gnome-terminal-server", x: 3, y: 3 });
    expect(click.ok).toBe(true);
    const typed = await r.run({ action: "type", app: "gnome-terminal-server", text: "ls" });
    expect(typed.content).toContain("did not allow typing");
    expect(typed.content).toContain("run_shell");
    expect(r.desktop.callsOf("gui_input").filter((a) => (a.args as { action: string }).action === "type")).toHaveLength(0);
    allowTyping = true;
    expect((await r.run({ action: "type", app: "gnome-terminal-server", text: "ls" })).ok).toBe(true);
    const cards = r.cards.filter((c) => c.kind === "gui_type_upgrade").length;
    await r.run({ action: "type", app: "gnome-terminal-server", text: "pwd" });
    expect(r.cards.filter((c) => c.kind === "gui_type_upgrade").length).toBe(cards);
  });

  it("one session drives the machine at a time, until its run ends", async () => {
    const r = rig();
    await granted(r);
    await r.run({ action: "request_access", app: "gedit", reason: "x" }, { sessionId: "s2" });
    expect((await r.run({ action: "click", app: "gedit", x: 1, y: 1 })).ok).toBe(true);
    const other = await r.run({ action: "click", app: "gedit", x: 1, y: 1 }, { sessionId: "s2" });
    expect(other.content).toContain("Another session (s1) is controlling this machine.");
    const sub = await r.run({ action: "click", app: "gedit", x: 1, y: 1 }, { sessionId: "s1#gui-1" });
    expect(sub.ok).toBe(true);
    r.state.endTurn("s1");
    expect((await r.run({ action: "click", app: "gedit", x: 1, y: 1 }, { sessionId: "s2" })).ok).toBe(true);
  });

  it("a ref must belong to the app the call names", async () => {
    const r = rig();
    await granted(r, ["gedit", "gnome-terminal-server"]);
    r.desktop.elements.set("e5", element("e5", 102, "Tab"));
    const res = await r.run({ action: "press", app: "gedit", ref: "e5" });
    expect(res.content).toContain('e5 belongs to "gnome-terminal-server" (pid 102), not to "gedit" (pid 101)');
  });

  it("refuses in remote-execution mode", async () => {
    const r = rig(undefined, { remote: true });
    const res = await r.run({ action: "snapshot", app: "gedit" });
    expect(res.content).toContain("remote-execution mode");
    expect(res.content).toContain("next: other_route");
  });
});

describe("computer_use dangerous controls", () => {
  it("asks before pressing Delete account, remembers the yes for 30 s", async () => {
    const r = rig();
    await granted(r);
    r.desktop.elements.set("e7", element("e7", 101, "Delete account", { context: "Account settings" }));
    expect((await r.run({ action: "click", app: "gedit", ref: "e7" })).ok).toBe(true);
    const danger = r.cards.filter((c) => c.kind === "gui_danger");
    expect(danger).toHaveLength(1);
    expect(danger[0].destructive).toBe(true);
    expect(danger[0].detail).toContain("Delete account (in Account settings)");
    await r.run({ action: "click", app: "gedit", ref: "e7" });
    expect(r.cards.filter((c) => c.kind === "gui_danger")).toHaveLength(1);
    r.clock.now += 31_000;
    await r.run({ action: "click", app: "gedit", ref: "e7" });
    expect(r.cards.filter((c) => c.kind === "gui_danger")).toHaveLength(2);
  });

  it("a declined card sends nothing; password fields ask too; calculators do not", async () => {
    const r = rig((req) => (req.kind === "gui_danger" ? false : { scope: "session" }));
    r.desktop.apps.push({ name: "gnome-calculator", pid: 120, foreground: false, bundle_path: null, regular: true });
    await granted(r, ["gedit", "gnome-calculator"]);
    r.desktop.elements.set("e8", element("e8", 101, "Remove"));
    r.desktop.elements.set("e9", element("e9", 101, "Password", { role: "PasswordText", secure: true }));
    r.desktop.elements.set("e10", element("e10", 120, "Reset"));
    const press = await r.run({ action: "press", ref: "e8" });
    expect(press.content).toContain('The user declined to let you press "Remove" in "gedit". Nothing was sent.');
    const pw = await r.run({ action: "set_value", ref: "e9", value: "hunter2" });
    expect(pw.content).toContain("type into the password field");
    expect(r.desktop.callsOf("gui_act")).toHaveLength(0);
    expect((await r.run({ action: "press", ref: "e10" })).ok).toBe(true);
  });
});

describe("computer_use brakes", () => {
  it("four identical failing clicks bring the pause card; a no stops the turn", async () => {
    const r = rig((req) => (req.kind === "gui_pause" ? false : { scope: "session" }));
    await granted(r);
    r.desktop.overrides.gui_input = () => {
      throw new Error("pointer device unavailable at 10,20");
    };
    for (let i = 0; i < 3; i++) await r.run({ action: "click", app: "gedit", x: 10 + i, y: 20 });
    expect(r.cards.filter((c) => c.kind === "gui_pause")).toHaveLength(0);
    const fourth = await r.run({ action: "click", app: "gedit", x: 10, y: 20 });
    expect(r.cards.filter((c) => c.kind === "gui_pause")).toHaveLength(1);
    expect(fourth.content).toContain("next: stop");
    expect(r.desktop.callsOf("gui_input")).toHaveLength(3);
  });

  it("stale refs do not count as failures", async () => {
    const r = rig();
    await granted(r);
    for (let i = 0; i < 5; i++) {
      const res = await r.run({ action: "press", app: "gedit", ref: "e99" });
      expect(res.content).toContain("take a new snapshot");
    }
    expect(r.state.consecutiveFailures("s1")).toBe(0);
  });

  it("asks again past 200 actions in a turn", async () => {
    const r = rig((req) => (req.kind === "gui_pause" ? false : { scope: "session" }));
    await granted(r);
    r.state.countActions("s1", 200);
    const res = await r.run({ action: "click", app: "gedit", x: 1, y: 1 });
    expect(res.content).toContain("many UI actions");
    expect(r.cards.at(-1)!.kind).toBe("gui_pause");
  });
});

describe("computer_use actions", () => {
  it("snapshot: header, modal note, remembered for the change report", async () => {
    const r = rig();
    await granted(r);
    r.desktop.snapshots = [
      snap("gedit", 101, 'window "Untitled" #e1\n  dialog "Save?" #e2\n    button "Delete" #e3 @10,10', { modal: true, editable: 1 }),
      snap("gedit", 101, 'window "Untitled" #e1\n  dialog "Save?" #e2\n    button "Delete" #e3 @10,10\n    statictext "Saving…"'),
    ];
    const s = await r.run({ action: "snapshot", app: "gedit" });
    expect(s.content.split("\n")[0]).toBe("App: gedit (pid 101) | 2 actionable element(s) (1 editable, 1 window(s))");
    expect(s.content).toContain("A modal dialog is open");
    expect(s.meta!.computerStep).toMatchObject({ action: "snapshot", app: "gedit" });
    r.desktop.elements.set("e2", element("e2", 101, "Save?"));
    const act = await r.run({ action: "focus", ref: "e2" });
    expect(act.content).toContain("UI changes since your last snapshot: +1 −0");
    expect(act.content).toContain('+ statictext "Saving…"');
  });

  it("a window-less app is a failure showing the menu-bar tree", async () => {
    const r = rig();
    await granted(r);
    r.desktop.snapshots = [snap("gedit", 101, 'menubar #e1', { windows: 0 })];
    const s = await r.run({ action: "snapshot", app: "gedit" });
    expect(s.ok).toBe(false);
    expect(s.content).toContain("exposes no window");
  });

  it.each([
    [true, "effect: confirmed", true],
    [null, "effect: unverifiable — no screen capture was possible", true],
    [false, "effect: suspected_noop", true],
  ])("click with changed=%s says %s", async (changed, line, ok) => {
    const r = rig();
    await granted(r);
    r.desktop.inputChanged = changed;
    const res = await r.run({ action: "click", app: "gedit", x: 4, y: 4 });
    expect(res.ok).toBe(ok);
    expect(res.content).toContain(line);
    expect(res.meta!.computerThumb).toBe("data:image/jpeg;base64,VEhVTUI=");
  });

  it("typing that changes nothing is a failure that says to click the field first", async () => {
    const r = rig();
    await granted(r);
    r.desktop.inputChanged = false;
    const res = await r.run({ action: "type", app: "gedit", text: "hi" });
    expect(res.ok).toBe(false);
    expect(res.content).toContain("click the field first");
  });

  it("semantic actions go to gui_act with verify; set_value reports the read-back and submits", async () => {
    const r = rig();
    await granted(r);
    r.desktop.elements.set("e4", element("e4", 101, "Name", { role: "TextField" }));
    r.desktop.actMessage = (a) => `${a.action} ${a.ref} "Name" done; read back ok`;
    const res = await r.run({ action: "set_value", ref: "#e4", value: "Ann", submit: true });
    expect(r.desktop.callsOf("gui_act")[0]).toEqual({ args: { ref: "e4", action: "set_value", value: "Ann", verify: true } });
    expect(res.content).toContain("read-back: ok");
    expect(res.content).toContain("Pressed Return to submit.");
    expect(r.desktop.callsOf("gui_input").at(-1)).toMatchObject({ args: { action: "key", text: "Return" } });
    r.desktop.actMessage = (a) => `${a.action} ${a.ref} "Name" done; value unchanged`;
    const unchanged = await r.run({ action: "type_text", ref: "e4", value: "x", submit: true });
    expect(unchanged.content).toContain("read-back: unchanged");
    expect(unchanged.content).not.toContain("Pressed Return");
  });

  it("input aimed at an app in the back brings it forward first, or sends nothing", async () => {
    const r = rig();
    await granted(r, ["gedit", "gnome-terminal-server"]);
    r.desktop.frontAfterReads = 2;
    const res = await r.run({ action: "click", app: "gnome-terminal-server", x: 1, y: 1 });
    expect(res.ok).toBe(true);
    expect(r.desktop.callsOf("gui_activate")).toEqual([{ app: "gnome-terminal-server", pid: 102 }]);
    r.desktop.apps.find((a) => a.name === "gedit")!.foreground = true;
    r.desktop.apps.find((a) => a.name === "gnome-terminal-server")!.foreground = false;
    r.desktop.frontAfterReads = 1000;
    const first = await r.run({ action: "click", app: "gnome-terminal-server", x: 1, y: 1 });
    expect(first.content).toContain("did not come to the front in time");
    expect(first.content).toContain("next: retry");
    r.desktop.frontAfterReads = 1000;
    const second = await r.run({ action: "click", app: "gnome-terminal-server", x: 1, y: 1 });
    expect(second.content).toContain("next: ask_user");
    expect(r.desktop.callsOf("gui_input")).toHaveLength(1);
  });

  it("screenshots: the app's window, a region of it, the whole screen only after a card", async () => {
    const r = rig((req) => (req.kind === "gui_screen" ? false : { scope: "session" }));
    await granted(r);
    const region = await r.run({ action: "screenshot", region: [0, 0, 10, 10] });
    expect(region.content).toContain("region needs an earlier screenshot");
    const shot = await r.run({ action: "screenshot", app: "gedit" });
    expect(shot.images).toEqual([{ url: "data:image/jpeg;base64,QUJD", detail: "high" }]);
    expect(shot.content).toContain('Window of "gedit" at (0, 0), 1600×1200 on screen; image sent: 800×600 px');
    await r.run({ action: "screenshot", region: [0, 0, 10, 10] });
    expect(r.desktop.callsOf("gui_screenshot").at(-1)).toEqual({ args: { region: [0, 0, 10, 10], frame: 1 } });
    const full = await r.run({ action: "screenshot", full_screen: true });
    expect(full.content).toContain("declined a full-screen capture");
    expect(r.cards.at(-1)!.kind).toBe("gui_screen");
  });

  it("with this application in front, unnamed input goes to the app acted on last and a bare screenshot asks for the screen", async () => {
    const r = rig();
    await granted(r);
    await r.run({ action: "snapshot", app: "gedit" });
    for (const a of r.desktop.apps) a.foreground = a.pid === SELF_PID;
    r.clock.now += 1000;
    const click = await r.run({ action: "click", x: 5, y: 5 });
    expect(click.ok, click.content).toBe(true);
    expect(r.desktop.callsOf("gui_activate").at(-1)).toEqual({ app: "gedit", pid: 101 });
    expect(r.desktop.callsOf("gui_input").at(-1)).toMatchObject({ args: { pid: 101 } });
    for (const a of r.desktop.apps) a.foreground = a.pid === SELF_PID;
    r.clock.now += 1000;
    await r.run({ action: "screenshot" });
    expect(r.cards.at(-1)!.kind).toBe("gui_screen");
    expect(r.desktop.callsOf("gui_screenshot").at(-1)).toEqual({ args: {} });
    expect((await r.run({ action: "wait", duration_ms: 100 })).ok).toBe(true);
  });

  it("coordinates of a click are sent with the frame they were read from", async () => {
    const r = rig();
    await granted(r);
    await r.run({ action: "screenshot", app: "gedit" });
    const res = await r.run({ action: "click", app: "gedit", x: 400, y: 300 });
    expect(r.desktop.callsOf("gui_input").at(-1)).toMatchObject({ args: { action: "click", x: 400, y: 300, frame: 1, pid: 101, verify: true } });
    expect(res.meta!.computerStep).toMatchObject({ action: "click", point: { x: 400, y: 300, width: 800, height: 600 }, effect: "confirmed" });
  });

  it("open_app of an app that is not running asks, then reports the refusal", async () => {
    const r = rig();
    await granted(r);
    const res = await r.run({ action: "open_app", app: "inkscape" });
    expect(r.cards.at(-1)!.kind).toBe("launch_app");
    expect(res.content).toContain('Could not open "inkscape": NOT_SUPPORTED');
    expect(res.content).toContain("Do not retry by another spelling or via the shell");
  });

  it("wait_for caps the time at 10 s", async () => {
    const r = rig();
    await granted(r);
    const res = await r.run({ action: "wait_for", app: "gedit", text: "OK", timeout_ms: 60_000 });
    expect(r.desktop.callsOf("gui_wait_for")[0]).toEqual({ args: { text: "OK", pid: 101, gone: false, timeout_ms: 10_000 } });
    expect(res.content).toBe('"OK" appeared after 300 ms: button "OK" @5,5');
  });

  it("release drops the grants", async () => {
    const r = rig();
    await granted(r);
    expect((await r.run({ action: "release" })).content).toBe("Released screen control and this session's app grants.");
    expect((await r.run({ action: "click", app: "gedit", x: 1, y: 1 })).content).toContain("No app has been granted yet");
  });
});

describe("computer_use batch", () => {
  it("rejects the whole batch when a step is invalid", async () => {
    const r = rig();
    await granted(r);
    const res = await r.run({ action: "batch", app: "gedit", steps: [{ action: "click", x: 1, y: 1 }, { action: "click" }, { action: "batch" }] });
    expect(res.content).toContain("Nothing was sent: the batch was not run because step 2: click needs ref or x and y; step 3: a batch cannot contain a batch.");
    expect(r.desktop.callsOf("gui_input")).toHaveLength(0);
  });

  it("runs steps on the batch's app, verifies only the last, stops at the first failure", async () => {
    const r = rig();
    await granted(r);
    const res = await r.run({ action: "batch", app: "gedit", steps: [{ action: "click", x: 1, y: 1 }, { action: "type", text: "hi" }, { action: "key", key: "ctrl+s" }] });
    expect(res.ok).toBe(true);
    const inputs = r.desktop.callsOf("gui_input").map((a) => a.args as { action: string; verify: boolean; pid: number });
    expect(inputs.map((a) => [a.action, a.verify, a.pid])).toEqual([["click", false, 101], ["type", false, 101], ["key", true, 101]]);
    expect(res.content).toMatch(/^1\. click: click done\n2\. type: type done\n3\. key: key done/);
    r.desktop.overrides.gui_input = (a) => {
      if ((a.args as { action: string }).action === "type") throw new Error("no keyboard");
      return { message: "ok", changed: true };
    };
    const failed = await r.run({ action: "batch", app: "gedit", steps: [{ action: "click", x: 1, y: 1 }, { action: "type", text: "hi" }, { action: "key", key: "ctrl+s" }] });
    expect(failed.ok).toBe(false);
    expect(failed.content).toContain("(step 2 failed; the remaining 1 step(s) were not run)");
  });

  it("at most 20 steps", async () => {
    const r = rig();
    const res = await r.run({ action: "batch", steps: Array.from({ length: 21 }, () => ({ action: "wait" })) });
    expect(res.content).toContain("batch takes at most 20 steps per call; got 21.");
  });
});
