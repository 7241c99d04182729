// The checks before a computer-use action touches an application: the target it names (by
// ref, pid, name, the foreground or the last app), its grant and tier, this application's own
// window, system prompts, the locks on the machine and the app, dangerous controls, and the
// guarantee that input aimed at an app reaches that app in front.
import type { GuiDescribeResult } from "../../../platform/commands";
import { errorText, findApp, findPid, refused, targetOf, type CallEnv, type Outcome } from "./env";
import { DANGER_CLICKS, isActing, isCalculator, isDangerousName, isStaleRefText, isSystemPrompt, takesMachine, tierOf, TYPING_ACTIONS, WEB_POINTER_SEMANTIC, type Tier } from "./policy";
import type { Target } from "./state";

export const FRONT_POLL_MS = 50;
export const FRONT_WAIT_MS = 1500;

export interface Prepared {
  target: Target | null;
  described: GuiDescribeResult | null;
  tier: Tier;
  notes: string[];
}

export type Step = Record<string, unknown> & { action: string };

export const str = (v: unknown): string => (typeof v === "string" ? v : "");
export const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function refOf(step: Step): string {
  return str(step.ref).trim().replace(/^#+/, "").trim();
}

function labelOf(t: Target): string {
  return t.pid !== null ? `"${t.name}" (pid ${t.pid})` : `"${t.name}"`;
}

export async function describeRef(env: CallEnv, ref: string, live = false): Promise<GuiDescribeResult | Outcome> {
  try {
    const d = await env.call("gui_describe", { args: { ref, ...(live ? { live: true } : {}) } });
    if (!d) return refused(`${ref} is not a known element: take a new snapshot first.`, "observe", { stale: true });
    return d;
  } catch (err) {
    const text = errorText(err);
    return refused(text, "observe", { stale: isStaleRefText(text) });
  }
}

export function isOutcome(v: unknown): v is Outcome {
  return !!v && typeof v === "object" && "content" in v && "ok" in v;
}

// The application a step is aimed at; null when none is named and none can be inferred.
async function resolveTarget(env: CallEnv, step: Step, described: GuiDescribeResult | null): Promise<Target | Outcome | null> {
  const apps = await env.runningApps();
  const app = str(step.app).trim();
  const pid = num(step.pid);
  if (described) {
    const owner = described.pid !== null ? findPid(apps, described.pid) : undefined;
    const target = owner ? targetOf(owner) : { name: str(step.app) || `pid ${described.pid}`, pid: described.pid, aliases: [], foreground: false };
    const named = app ? findApp(apps, app) : pid !== null ? findPid(apps, pid) : undefined;
    if ((app || pid !== null) && named && named.pid !== described.pid) {
      return refused(`${described.ref} belongs to ${labelOf(target)}, not to ${labelOf(targetOf(named))}. Take a snapshot of the app you mean and use its refs.`, "retry");
    }
    return target;
  }
  if (pid !== null) {
    const hit = findPid(apps, pid);
    return hit ? targetOf(hit) : refused(`No running app has pid ${pid}. Call apps to see the running apps.`, "observe");
  }
  if (app) {
    const hit = findApp(apps, app);
    return hit ? targetOf(hit) : refused(`No running app matches "${app}". Call apps to see the running apps, or open_app to start it.`, "observe");
  }
  // Unnamed: the app in front when the agent may use it, else the one it acted on last (the
  // user is often looking at this application's own window meanwhile), else the front one.
  const front = apps.find((a) => a.foreground);
  const frontTarget = front ? targetOf(front) : null;
  const probe = await env.probe();
  if (frontTarget && env.isGranted(frontTarget) && frontTarget.pid !== probe.self_pid) return frontTarget;
  const last = env.state.lastApp(env.session);
  if (last) {
    const live = last.pid !== null ? findPid(apps, last.pid) : findApp(apps, last.name);
    if (live) return targetOf(live);
  }
  return frontTarget;
}

function namesTarget(step: Step): boolean {
  return str(step.app).trim() !== "" || num(step.pid) !== null || refOf(step) !== "";
}

async function typeGate(env: CallEnv, target: Target): Promise<Outcome | null> {
  if (env.state.typingUpgraded(env.session, target.aliases)) return null;
  const ok = await env.deps.approvals.requestAction(
    {
      kind: "gui_type_upgrade",
      sessionId: env.ctx.sessionId,
      toolId: env.ctx.toolCallId,
      title: `Let the agent type into ${target.name}`,
      consequence: `${target.name} is a terminal or code editor: typing there can run commands, as a shell would. This lasts for this conversation.`,
      detail: `App: ${target.name}`,
    },
    env.signal,
  );
  if (!ok) return refused(`The user did not allow typing into "${target.name}" (it is equivalent to shell access); clicking stays allowed. Use run_shell for command-line work instead.`, "other_route");
  env.state.upgradeTyping(env.session, target.name);
  return null;
}

function lockRefusal(env: CallEnv, step: Step, target: Target | null, inWeb: boolean): Outcome | null {
  if (takesMachine(step.action) || (inWeb && WEB_POINTER_SEMANTIC.has(step.action))) {
    const holder = env.state.takeMachine(env.session);
    if (holder) return refused(`Another session (${holder}) is controlling this machine. Wait until it has finished, or ask the user.`, "ask_user");
  }
  if (target && isActing(step.action)) {
    const holder = env.state.takeApp(env.session, target.name);
    if (holder) return refused(`Another session (${holder}) is operating "${target.name}" right now. Wait until it has finished, or ask the user.`, "ask_user");
  }
  return null;
}

// Every check a step passes before anything is sent; a refusal sends nothing.
export async function prepare(env: CallEnv, step: Step): Promise<Prepared | Outcome> {
  const probe = await env.probe();
  if (!probe.available) return refused(`Desktop control is not available: ${probe.note}`, "ask_user");
  // A wait touches no app; a screenshot that names none picks its own subject.
  if (!namesTarget(step) && (step.action === "wait" || step.action === "screenshot")) {
    const front = step.action === "screenshot" ? (await env.runningApps()).find((a) => a.foreground) : undefined;
    return { target: front ? targetOf(front) : null, described: null, tier: "full", notes: [] };
  }
  const acting = isActing(step.action);
  if (acting && !env.state.hasAnyGrant(env.session, env.alwaysApps())) {
    return refused("No app has been granted yet. Call request_access first with the apps you need and the reason.", "request_access");
  }
  const ref = refOf(step);
  let described: GuiDescribeResult | null = null;
  if (ref) {
    const d = await describeRef(env, ref);
    if (isOutcome(d)) return d;
    described = d;
  }
  const target = await resolveTarget(env, step, described);
  if (isOutcome(target)) return target;
  const notes: string[] = [];
  if (!target) {
    if (acting || step.action === "snapshot" || step.action === "wait_for") return refused("No app is named and none is in front. Pass app (or pid), or a ref from a snapshot.", "retry");
    return { target: null, described, tier: "full", notes };
  }
  if (acting && target.pid !== null && target.pid === probe.self_pid && !env.deps.settings.allowSelf()) {
    return refused("That is Vek Agent's own window; acting on it is switched off (the user can allow it in Settings).", "other_route");
  }
  if (acting && isSystemPrompt(target.aliases)) {
    return refused(`"${target.name}" is a system authentication or privacy prompt: only the user may answer it. Ask the user to handle it, then continue.`, "ask_user");
  }
  if (!env.isGranted(target)) {
    return refused(`"${target.name}" has not been granted. Call request_access with app "${target.name}" and the reason first.`, "request_access");
  }
  const tier = tierOf(target.aliases);
  if (tier === "read" && acting) return refused(`"${target.name}" is granted read-only: observe it (snapshot, screenshot, wait_for) but do not click or type.`, "other_route");
  if (tier === "click" && TYPING_ACTIONS.has(step.action)) {
    const gate = await typeGate(env, target);
    if (gate) return gate;
  }
  const lock = lockRefusal(env, step, target, described?.in_web === true);
  if (lock) return lock;
  env.state.setLastApp(env.session, target);
  return { target, described, tier, notes };
}

// Destructive controls and password fields need the user's yes, remembered for 30 s.
export async function dangerGate(env: CallEnv, step: Step, target: Target | null, element: GuiDescribeResult | null): Promise<Outcome | null> {
  if (!element || !target) return null;
  const app = target.name;
  let kind: string | null = null;
  let what = "";
  if (DANGER_CLICKS.has(step.action) && element.name && isDangerousName(element.name) && !isCalculator(target.aliases)) {
    kind = `control:${element.name.toLowerCase()}`;
    what = `press "${element.name}"`;
  } else if ((step.action === "set_value" || step.action === "type_text") && element.secure) {
    kind = "password";
    what = "type into the password field";
  }
  if (!kind) return null;
  if (env.state.dangerApproved(env.session, app, kind, env.now())) return null;
  const dialog = element.context ? ` (in ${element.context})` : "";
  const ok = await env.deps.approvals.requestAction(
    {
      kind: "gui_danger",
      sessionId: env.ctx.sessionId,
      toolId: env.ctx.toolCallId,
      title: `Let the agent ${what} in ${app}`,
      consequence: kind === "password" ? "The agent will type into a password field." : "This control may delete data, reset settings or spend money.",
      detail: `App: ${app}\nControl: ${element.name ?? element.ref}${dialog}`,
      destructive: true,
    },
    env.signal,
  );
  if (!ok) return refused(`The user declined to let you ${what} in "${app}". Nothing was sent. Do not try another route to do it.`, "other_route");
  env.state.approveDanger(env.session, app, kind, env.now());
  return null;
}

// Brings the target app to the front before input aimed at it; a refusal sends nothing.
export async function ensureFront(env: CallEnv, target: Target, notes: string[]): Promise<Outcome | null> {
  let apps;
  try {
    apps = await env.runningApps(true);
  } catch {
    notes.push("(Could not read which app is in front; the input was sent anyway.)");
    return null;
  }
  const inFront = (list: typeof apps) => list.some((a) => a.foreground && (target.pid !== null ? a.pid === target.pid : a.name === target.name));
  if (inFront(apps)) return null;
  try {
    await env.call("gui_activate", { app: target.name, pid: target.pid });
  } catch (err) {
    return refused(`Could not bring "${target.name}" to the front: ${errorText(err)}. Nothing was sent.`, "ask_user");
  }
  const until = env.now() + FRONT_WAIT_MS;
  for (;;) {
    try {
      if (inFront(await env.runningApps(true))) return null;
    } catch {
      notes.push("(Could not read which app is in front; the input was sent anyway.)");
      return null;
    }
    if (env.now() >= until || env.signal?.aborted) break;
    await env.sleep(FRONT_POLL_MS);
  }
  if (env.state.foregroundMiss(env.session, target.name) === 1) {
    return refused(`"${target.name}" did not come to the front in time, so nothing was sent. Call open_app for it and try again.`, "retry");
  }
  return refused(`"${target.name}" still does not come to the front, so nothing was sent. Ask the user to bring it to the front.`, "ask_user");
}
