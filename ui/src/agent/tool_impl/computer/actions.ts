// The computer-use actions themselves, each after its checks: open_app, snapshot, screenshot,
// wait_for, the semantic actions on refs (gui_act) and pointer and keyboard input (gui_input),
// with the change report and the effect line that follow an action.
import type { GuiActAction, GuiAppEntry, GuiInputAction, GuiInputArgs, GuiScreenshotArgs, GuiSnapshotArgs, GuiSnapshotResult } from "../../../platform/commands";
import { changeReport, diffSnapshots, isSubstantial } from "./change";
import { dangerGate, describeRef, ensureFront, isOutcome, num, refOf, str, type Prepared, type Step } from "./checks";
import { done, errorText, findApp, refused, targetOf, type CallEnv, type Effect, type Outcome } from "./env";
import { isStaleRefText, isSystemPrompt } from "./policy";
import type { Target } from "./state";

export const CHANGE_SETTLE_MS = 120;
export const WAIT_FOR_MAX_MS = 10_000;
export const COMPACT_NATIVE_CHARS = 2500;
export const COMPACT_SHOWN_CHARS = 6000;
const SUBMIT_KEY = "Return";

export interface StepOptions {
  // A step of a batch that is not the last: no verification, no change report.
  quiet: boolean;
}

// ---- snapshot ----

function snapshotArgs(step: Step, target: Target | null): GuiSnapshotArgs {
  const ref = refOf(step);
  const out: GuiSnapshotArgs = {};
  if (ref) out.ref = ref;
  else if (target?.pid != null) out.pid = target.pid;
  else if (target) out.app = target.name;
  for (const key of ["query", "window"] as const) if (str(step[key]).trim()) out[key] = str(step[key]).trim();
  for (const key of ["max_chars", "offset"] as const) if (num(step[key]) !== null) out[key] = num(step[key])!;
  out.interactive_only = step.interactive_only !== false;
  if (step.ocr === true) out.ocr = true;
  return out;
}

function isPlain(args: GuiSnapshotArgs): boolean {
  return !args.ref && !args.query && !args.window && !args.offset;
}

export function snapshotHeader(s: GuiSnapshotResult, args: GuiSnapshotArgs): string {
  const actionable = Math.max(0, s.refs - s.window_refs);
  let head = `App: ${s.app}${s.pid !== null ? ` (pid ${s.pid})` : ""} | ${actionable} actionable element(s) (${s.editable} editable, ${s.windows} window(s))`;
  if (args.query) head += ` | filter: "${args.query}"`;
  if (args.window) head += ` | window: "${args.window}"`;
  if (args.ref) head += ` | subtree of ${args.ref}${args.offset ? ` from child ${args.offset}` : ""}`;
  return head;
}

export function snapshotText(s: GuiSnapshotResult, args: GuiSnapshotArgs): string {
  const parts = [snapshotHeader(s, args)];
  if (s.modal) parts.push("A modal dialog is open: only its elements are listed. Answer or close it first.");
  parts.push(s.text);
  if (s.readouts.length) parts.push(`On-screen text: ${s.readouts.map((r) => JSON.stringify(r)).join(", ")}`);
  return parts.join("\n");
}

function remember(env: CallEnv, target: Target, args: GuiSnapshotArgs, s: GuiSnapshotResult): void {
  env.state.setBaseline(env.session, target.name, { text: s.text, args, readouts: s.readouts });
}

export async function readApp(env: CallEnv, entry: GuiAppEntry): Promise<string> {
  const target = targetOf(entry);
  const args: GuiSnapshotArgs = entry.pid !== null ? { pid: entry.pid, interactive_only: true } : { app: entry.name, interactive_only: true };
  const s = await env.call("gui_snapshot", { args });
  remember(env, target, args, s);
  return snapshotText(s, args);
}

export async function snapshot(env: CallEnv, step: Step, p: Prepared): Promise<Outcome> {
  const args = snapshotArgs(step, p.target);
  let s: GuiSnapshotResult;
  try {
    s = await env.call("gui_snapshot", { args });
  } catch (err) {
    const text = errorText(err);
    return refused(`Could not read the UI: ${text}`, "observe", { stale: isStaleRefText(text) });
  }
  const target = p.target ?? { name: s.app, pid: s.pid, aliases: [s.app.toLowerCase()], foreground: false };
  const stepFacts = { action: "snapshot", app: s.app, pid: s.pid, target: args.ref ?? s.app };
  if (s.windows === 0 && Object.keys(s.ocr_points ?? {}).length === 0 && !args.ref) {
    return refused(`"${s.app}" exposes no window right now (only its menu-bar tree is readable):\n${s.text}\nBring a window up with open_app, or ask the user to open one.`, "observe", { step: stepFacts });
  }
  if (isPlain(args)) remember(env, target, args, s);
  const out = done(snapshotText(s, args), { step: stepFacts });
  if (step.with_image === true) {
    const shot = await capture(env, { ...(target.pid !== null ? { pid: target.pid } : { app: target.name }) }).catch(() => null);
    if (shot) out.images = shot.images;
  }
  return out;
}

// ---- screenshot ----

async function capture(env: CallEnv, args: GuiScreenshotArgs) {
  const r = await env.call("gui_screenshot", { args });
  env.state.setFrame(env.session, { id: r.frame_id, width: r.width, height: r.height });
  return { result: r, images: [{ url: `data:${r.mime};base64,${r.base64}`, detail: "high" }] };
}

function regionOf(v: unknown): [number, number, number, number] | null {
  if (!Array.isArray(v) || v.length !== 4 || !v.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
  return v.map((n) => Math.round(n)) as [number, number, number, number];
}

async function fullScreenGate(env: CallEnv): Promise<Outcome | null> {
  const ok = await env.deps.approvals.requestAction(
    {
      kind: "gui_screen",
      sessionId: env.ctx.sessionId,
      toolId: env.ctx.toolCallId,
      title: "Let the agent capture the whole screen",
      consequence: "The picture can include windows of apps you did not grant.",
      perItemMemory: true,
    },
    env.signal,
  );
  return ok ? null : refused("The user declined a full-screen capture. Capture a granted app instead (screenshot with app).", "other_route");
}

export async function screenshot(env: CallEnv, step: Step, p: Prepared): Promise<Outcome> {
  const region = regionOf(step.region);
  const ref = refOf(step);
  let args: GuiScreenshotArgs;
  let what: string;
  if (region) {
    const frame = env.state.frame(env.session);
    if (!frame) return refused("region needs an earlier screenshot of this session: take a screenshot first, then read the region off it.", "retry");
    args = { region, frame: frame.id };
    what = `Region [${region.join(", ")}] of the last screenshot`;
  } else if (ref) {
    args = { region_ref: ref };
    what = `The surroundings of ${ref}`;
  } else if (p.target && step.full_screen !== true && (str(step.app) || num(step.pid) !== null || (await usableFront(env, p.target)))) {
    args = p.target.pid !== null ? { pid: p.target.pid } : { app: p.target.name };
    what = `Window of "${p.target.name}"`;
  } else {
    const gate = await fullScreenGate(env);
    if (gate) return gate;
    args = {};
    what = "The whole screen";
  }
  let shot;
  try {
    shot = await capture(env, args);
  } catch (err) {
    const text = errorText(err);
    return refused(`Screenshot failed: ${text}`, "observe", { stale: isStaleRefText(text) });
  }
  const r = shot.result;
  const place = `at (${r.logical_x}, ${r.logical_y}), ${r.logical_width}×${r.logical_height} on screen`;
  const lost = r.window_found ? "" : " (its window was not found, so the whole screen was captured)";
  const content = `${what}${lost} ${place}; image sent: ${r.width}×${r.height} px. Coordinates are pixels on this image: pass them as x and y (they are converted to the screen here).`;
  return done(content, { images: shot.images, step: { action: "screenshot", target: ref || p.target?.name || "screen", app: p.target?.name, pid: p.target?.pid ?? null } });
}

// The foreground app may be captured without naming it when it is granted, not a system
// prompt and not this application.
async function usableFront(env: CallEnv, target: Target): Promise<boolean> {
  if (!target.foreground || !env.isGranted(target) || isSystemPrompt(target.aliases)) return false;
  const probe = await env.probe();
  return target.pid === null || target.pid !== probe.self_pid;
}

// ---- wait_for ----

export async function waitFor(env: CallEnv, step: Step, p: Prepared): Promise<Outcome> {
  const ref = refOf(step);
  const text = str(step.text).trim();
  if (!ref && !text) return refused("wait_for needs text (or ref with gone=true).", "retry");
  const timeout = Math.min(WAIT_FOR_MAX_MS, num(step.timeout_ms) ?? 5000);
  const gone = step.gone === true;
  const args = { ...(ref ? { ref } : { text }), ...(p.target && !ref ? (p.target.pid !== null ? { pid: p.target.pid } : { app: p.target.name }) : {}), gone, timeout_ms: timeout };
  let r;
  try {
    r = await env.call("gui_wait_for", { args });
  } catch (err) {
    return refused(`wait_for failed: ${errorText(err)}`, "observe");
  }
  const subject = ref || JSON.stringify(text);
  const facts = { step: { action: "wait_for", target: subject, app: p.target?.name, pid: p.target?.pid ?? null } };
  if (r.met) return done(gone ? `${subject} is gone after ${r.waited_ms} ms.` : `${subject} appeared after ${r.waited_ms} ms${r.line ? `: ${r.line}` : "."}`, facts);
  return refused(gone ? `${subject} was still there after ${r.waited_ms} ms.` : `${subject} did not appear within ${r.waited_ms} ms. Take a snapshot to see what the app shows instead.`, "observe", facts);
}

// ---- open_app ----

async function launchApp(env: CallEnv, name: string): Promise<Outcome> {
  const ok = await env.deps.approvals.requestAction(
    {
      kind: "launch_app",
      sessionId: env.ctx.sessionId,
      toolId: env.ctx.toolCallId,
      title: `Open ${name}`,
      consequence: "Starts the application; it runs outside the sandbox.",
      detail: `open ${JSON.stringify(name)}`,
    },
    env.signal,
  );
  if (!ok) return refused(`The user declined to open "${name}".`, "other_route");
  let launched;
  try {
    launched = await env.call("gui_launch", { app: name });
  } catch (err) {
    return refused(`Could not open "${name}": ${errorText(err)}. Do not retry by another spelling or via the shell; ask the user to open it.`, "other_route");
  }
  const target = { name: launched.name, pid: launched.pid, aliases: [launched.name.toLowerCase()], foreground: true };
  if (!env.isGranted(target)) {
    return done(`Opened "${launched.name}"${launched.pid !== null ? ` (pid ${launched.pid})` : ""}, but control of it is not granted yet: call request_access with app "${launched.name}" first.`);
  }
  return done(`Opened "${launched.name}"${launched.pid !== null ? ` (pid ${launched.pid})` : ""}.`, { step: { action: "open_app", target: launched.name, app: launched.name, pid: launched.pid } });
}

export async function openApp(env: CallEnv, step: Step, prepareRunning: () => Promise<Prepared | Outcome>): Promise<Outcome> {
  const name = str(step.app).trim();
  const apps = await env.runningApps(true);
  const entry = num(step.pid) !== null ? apps.find((a) => a.pid === num(step.pid)) : findApp(apps, name);
  if (!entry) {
    if (!name) return refused("open_app needs app (its name).", "retry");
    const holder = env.state.takeMachine(env.session);
    if (holder) return refused(`Another session (${holder}) is controlling this machine. Wait until it has finished, or ask the user.`, "ask_user");
    return launchApp(env, name);
  }
  const p = await prepareRunning();
  if (isOutcome(p)) return p;
  const target = p.target ?? targetOf(entry);
  let activated;
  try {
    activated = await env.call("gui_activate", { app: target.name, pid: target.pid });
  } catch (err) {
    return refused(errorText(err), "ask_user");
  }
  const notes: string[] = [];
  const front = await ensureFront(env, target, notes);
  const pid = activated.pid ?? target.pid;
  const base = `Brought "${activated.name}"${pid !== null ? ` (pid ${pid})` : ""} to the front.`;
  const warning = front ? ` Warning: it is still not in front (${front.content})` : "";
  return done([base + warning, ...notes].join(" "), { step: { action: "open_app", target: activated.name, app: activated.name, pid } });
}

// ---- after an action ----

interface Change {
  report: string | null;
  treeChanged: boolean;
  baseline: boolean;
}

async function reread(env: CallEnv, args: GuiSnapshotArgs): Promise<GuiSnapshotResult | null> {
  try {
    return await env.call("gui_snapshot", { args });
  } catch {
    return null;
  }
}

// Shows the typed text still sitting in a text field: the submit has not been taken yet.
function stillTyped(text: string, typed: string): boolean {
  return text.split("\n").some((l) => /^\s*(textfield|textarea|entry|text|combobox|searchfield)\b/i.test(l) && l.includes(typed));
}

export async function changeAfter(env: CallEnv, target: Target | null, nativeChanged: boolean | null, submitted: string | null): Promise<Change> {
  const base = target ? env.state.baseline(env.session, target.name) : undefined;
  if (!target || !base) return { report: null, treeChanged: false, baseline: false };
  await env.sleep(CHANGE_SETTLE_MS);
  let after = await reread(env, base.args);
  if (submitted) {
    await env.sleep(250);
    for (let i = 0; i < 3 && after && stillTyped(after.text, submitted); i++) {
      await env.sleep(300);
      after = (await reread(env, base.args)) ?? after;
    }
  }
  if (!after) return { report: null, treeChanged: false, baseline: true };
  let diff = diffSnapshots(base.text, after.text, base.readouts, after.readouts);
  for (let i = 0; i < 2 && nativeChanged === true && !diff.meaningful; i++) {
    await env.sleep(250);
    after = (await reread(env, base.args)) ?? after;
    diff = diffSnapshots(base.text, after.text, base.readouts, after.readouts);
  }
  env.state.setBaseline(env.session, target.name, { text: after.text, args: base.args, readouts: after.readouts });
  if (!diff.meaningful) return { report: null, treeChanged: false, baseline: true };
  if (isSubstantial(diff)) {
    const compact = await reread(env, { ...base.args, max_chars: COMPACT_NATIVE_CHARS });
    const body = (compact ?? after).text.slice(0, COMPACT_SHOWN_CHARS);
    return { report: `The UI changed substantially (likely a new screen or dialog). Current structure:\n${body}`, treeChanged: true, baseline: true };
  }
  return { report: changeReport(diff, base.text), treeChanged: true, baseline: true };
}

export function effectOf(action: string, changed: boolean | null, treeChanged: boolean): Effect {
  if (treeChanged) return "confirmed";
  if (action === "scroll" && changed === true) return "unverifiable";
  if (changed === true) return "confirmed";
  if (changed === null || action === "key" || action === "wait") return "unverifiable";
  return "suspected_noop";
}

function effectLine(effect: Effect, action: string, changed: boolean | null): string {
  if (effect === "confirmed") return "effect: confirmed";
  if (effect === "unverifiable") {
    return changed === null ? "effect: unverifiable — no screen capture was possible and synthetic events have no receipt; check with a snapshot before relying on it" : "effect: unverifiable";
  }
  return action === "type" ? "effect: suspected_noop — nothing changed; click the field first, then type again" : "effect: suspected_noop — nothing visible changed; look before repeating it";
}

// ---- semantic actions (gui_act) ----

type ReadBack = "ok" | "unchanged" | "mismatch" | "unreadable";

export function readBackOf(message: string): ReadBack | null {
  if (message.includes("; read back ok")) return "ok";
  if (message.includes("; value unchanged")) return "unchanged";
  if (message.includes("; read back unavailable")) return "unreadable";
  if (message.includes("; read back ")) return "mismatch";
  return null;
}

const READ_BACK_TEXT: Readonly<Record<ReadBack, string>> = {
  ok: "read-back: ok",
  unchanged: "read-back: unchanged — the field holds what it held before, so the write probably failed; focus the field and use type instead",
  mismatch: "read-back: mismatch — the field holds something else than what was written; check it in a snapshot",
  unreadable: "read-back: unreadable",
};

function screenChangedOf(message: string): boolean | null {
  if (message.endsWith("; screen changed")) return true;
  if (message.endsWith("; screen unchanged")) return false;
  return null;
}

async function pressReturn(env: CallEnv, target: Target | null, notes: string[]): Promise<Outcome | null> {
  const holder = env.state.takeMachine(env.session);
  if (holder) return refused(`Another session (${holder}) is controlling this machine, so Return was not pressed.`, "ask_user");
  if (target) {
    const front = await ensureFront(env, target, notes);
    if (front) return front;
  }
  await env.call("gui_input", { args: { action: "key", text: SUBMIT_KEY, ...appArgs(target), verify: false } });
  return null;
}

function appArgs(target: Target | null): Pick<GuiInputArgs, "app" | "pid"> {
  if (!target) return {};
  return target.pid !== null ? { pid: target.pid } : { app: target.name };
}

export async function semantic(env: CallEnv, step: Step, p: Prepared, opts: StepOptions): Promise<Outcome> {
  const ref = refOf(step);
  const el = p.described;
  if (el?.role === "OcrText") {
    if (step.action !== "press") return refused(`${ref} is text read off the screen: it only accepts press (a click on its centre).`, "retry");
    return input(env, { ...step, action: "click" }, p, opts);
  }
  const danger = await dangerGate(env, step, p.target, el);
  if (danger) return danger;
  const notes = [...p.notes];
  if (el?.in_web && p.target && ["press", "toggle", "select", "expand", "collapse", "show_menu", "increment", "decrement"].includes(step.action)) {
    const front = await ensureFront(env, p.target, notes);
    if (front) return front;
  }
  const value = str(step.value ?? step.text);
  let message: string;
  try {
    message = await env.call("gui_act", { args: { ref, action: step.action as GuiActAction, ...(step.action === "set_value" || step.action === "type_text" ? { value } : {}), verify: !opts.quiet } });
  } catch (err) {
    const text = errorText(err);
    return refused(text, "observe", { stale: isStaleRefText(text), sent: true, step: { action: step.action, target: ref, app: p.target?.name, pid: p.target?.pid ?? null } });
  }
  const lines = [message];
  const readBack = readBackOf(message);
  if (readBack && (step.action === "set_value" || step.action === "type_text")) lines.push(READ_BACK_TEXT[readBack]);
  let submitted: string | null = null;
  if (step.submit === true && (step.action === "set_value" || step.action === "type_text") && readBack !== "unchanged" && readBack !== "mismatch") {
    const refusal = await pressReturn(env, p.target, notes);
    if (refusal) return refusal;
    lines.push("Pressed Return to submit.");
    submitted = value;
  }
  const screen = screenChangedOf(message);
  let effect: Effect | undefined;
  if (!opts.quiet) {
    const change = await changeAfter(env, p.target, screen, submitted);
    if (change.report) lines.push("", change.report);
    effect = effectOf(step.action, screen, change.treeChanged);
  }
  lines.push(...notes);
  return done(lines.join("\n"), { step: { action: step.action, target: el?.name ? `${ref} "${el.name}"` : ref, app: p.target?.name, pid: p.target?.pid ?? null, ...(effect ? { effect } : {}) } });
}

// ---- pointer and keyboard (gui_input) ----

function inputArgs(env: CallEnv, step: Step, target: Target | null, verify: boolean): GuiInputArgs {
  const action = (step.action === "hover" ? "move" : step.action) as GuiInputAction;
  const args: GuiInputArgs = { action, verify, ...appArgs(target) };
  const ref = refOf(step);
  if (ref && action !== "drag") args.ref = ref;
  for (const key of ["x", "y", "x2", "y2", "scroll_amount", "duration_ms"] as const) if (num(step[key]) !== null) args[key] = num(step[key])!;
  if (str(step.scroll_direction)) args.scroll_direction = str(step.scroll_direction);
  if (str(step.text)) args.text = str(step.text);
  const frame = env.state.frame(env.session);
  if (frame && !args.ref && args.x !== undefined) args.frame = frame.id;
  return args;
}

function pointOf(env: CallEnv, step: Step): { x: number; y: number; width: number; height: number } | undefined {
  const frame = env.state.frame(env.session);
  const x = num(step.x);
  const y = num(step.y);
  if (!frame || x === null || y === null || refOf(step)) return undefined;
  return { x, y, width: frame.width, height: frame.height };
}

export async function input(env: CallEnv, step: Step, p: Prepared, opts: StepOptions): Promise<Outcome> {
  const ref = refOf(step);
  let element = p.described;
  if (ref && step.action !== "drag") {
    const live = await describeRef(env, ref, true);
    if (isOutcome(live)) return live;
    element = live;
  } else if ((step.action === "click" || step.action === "double_click") && num(step.x) !== null && num(step.y) !== null) {
    const frame = env.state.frame(env.session);
    element = await env.call("gui_describe", { args: { x: num(step.x)!, y: num(step.y)!, ...(frame ? { frame: frame.id } : {}) } }).catch(() => null);
  }
  const danger = await dangerGate(env, step, p.target, element);
  if (danger) return danger;
  const notes = [...p.notes];
  if (p.target && step.action !== "wait") {
    const front = await ensureFront(env, p.target, notes);
    if (front) return front;
  }
  let r;
  try {
    r = await env.call("gui_input", { args: inputArgs(env, step, p.target, !opts.quiet) });
  } catch (err) {
    const text = errorText(err);
    return refused(text, "observe", { stale: isStaleRefText(text), sent: true, step: { action: step.action, target: ref || coords(step), app: p.target?.name, pid: p.target?.pid ?? null } });
  }
  const lines = [r.message];
  let submitted: string | null = null;
  if (step.action === "type" && step.submit === true && r.changed !== false) {
    const refusal = await pressReturn(env, p.target, notes);
    if (refusal) return refusal;
    lines.push("Pressed Return to submit.");
    submitted = str(step.text);
  }
  const stepFacts = { action: step.action, target: ref || coords(step) || p.target?.name, app: p.target?.name, pid: p.target?.pid ?? null, point: pointOf(env, step) };
  if (opts.quiet) return done([...lines, ...notes].join("\n"), { step: stepFacts });
  const change = await changeAfter(env, p.target, r.changed, submitted);
  const effect = effectOf(step.action, r.changed, change.treeChanged);
  if (change.report) lines.push("", change.report);
  lines.push(effectLine(effect, step.action, r.changed), ...notes);
  const facts = { step: { ...stepFacts, effect } };
  if (effect === "suspected_noop" && step.action === "type") return refused(lines.join("\n"), "observe", { ...facts, sent: true });
  return done(lines.join("\n"), facts);
}

function coords(step: Step): string {
  const x = num(step.x);
  const y = num(step.y);
  return x !== null && y !== null ? `(${x}, ${y})` : "";
}
