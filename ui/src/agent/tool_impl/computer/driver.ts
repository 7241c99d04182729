// The `computer_use` tool: one call is one action (or a batch of up to 20); the driver routes
// it through the brakes and the checks to the native desktop commands and turns the outcome
// into a tool result whose `meta` carries the step facts and a thumbnail for the tool card.
import type { ToolHandler, ToolResult, ToolRunContext } from "../../pipeline";
import { requestAccess } from "./access";
import { input, openApp, readApp, screenshot, semantic, snapshot, waitFor } from "./actions";
import { isOutcome, num, prepare, refOf, str, type Step } from "./checks";
import { CallEnv, done, errorText, refused, withHint, type ComputerDeps, type Outcome, type SharedCaches } from "./env";
import { aliasesOf, ALL_ACTIONS, failureSignature, INPUT_ACTIONS, isActing, isStaleRefText, SEMANTIC_ACTIONS, tierOf } from "./policy";

export const BATCH_MAX = 20;
export const FAILURES_BEFORE_PAUSE = 3;
const UNCOUNTED = new Set(["probe", "apps", "release", "request_access"]);
const NOT_COUNTED_HINTS = new Set(["retry", "observe", "request_access"]);

// Model-friendly spellings: "#e12" and " e12 " are e12; `key` stands for `text`.
export function normaliseStep(raw: Record<string, unknown>): Step {
  const step: Record<string, unknown> = { ...raw };
  if (typeof step.ref === "string") step.ref = refOf(step as Step);
  if (step.text === undefined && typeof step.key === "string") step.text = step.key;
  step.action = typeof step.action === "string" ? step.action.trim() : "";
  return step as Step;
}

// What is wrong with a step before anything is sent; null when it can run.
export function stepProblem(step: Step): string | null {
  const a = step.action;
  if (!a) return "missing action";
  if (a === "batch") return "a batch cannot contain a batch";
  if (!ALL_ACTIONS.includes(a) || ["probe", "apps", "request_access", "release"].includes(a)) return `unknown action "${a}"`;
  const hasRef = refOf(step) !== "";
  const hasPoint = num(step.x) !== null && num(step.y) !== null;
  if (SEMANTIC_ACTIONS.has(a) && !hasRef) return `${a} needs ref`;
  if ((a === "set_value" || a === "type_text") && typeof (step.value ?? step.text) !== "string") return `${a} needs value`;
  if (["click", "double_click", "right_click", "move", "hover"].includes(a) && !hasRef && !hasPoint) return `${a} needs ref or x and y`;
  if (a === "drag" && (!hasPoint || num(step.x2) === null || num(step.y2) === null)) return "drag needs x, y, x2 and y2";
  if ((a === "key" || a === "type") && !str(step.text)) return `${a} needs text`;
  if (a === "open_app" && !str(step.app).trim() && num(step.pid) === null) return "open_app needs app";
  if (a === "wait_for" && !hasRef && !str(step.text).trim()) return "wait_for needs text (or ref with gone=true)";
  return null;
}

async function runStep(env: CallEnv, step: Step, quiet: boolean): Promise<Outcome> {
  const problem = stepProblem(step);
  if (problem) return refused(`Nothing was sent: ${problem}.`, "retry");
  if (step.action === "open_app") return openApp(env, step, () => prepare(env, step));
  const p = await prepare(env, step);
  if (isOutcome(p)) return p;
  switch (step.action) {
    case "snapshot":
      return snapshot(env, step, p);
    case "screenshot":
      return screenshot(env, step, p);
    case "wait_for":
      return waitFor(env, step, p);
    default:
      if (SEMANTIC_ACTIONS.has(step.action)) return semantic(env, step, p, { quiet });
      if (INPUT_ACTIONS.has(step.action)) return input(env, step, p, { quiet });
      return refused(`Unknown action "${step.action}". Available: ${ALL_ACTIONS.join(", ")}.`, "retry");
  }
}

async function runBatch(env: CallEnv, args: Step): Promise<Outcome> {
  const raw = Array.isArray(args.steps) ? args.steps : [];
  if (raw.length === 0) return refused("batch needs steps: a list of actions.", "retry");
  if (raw.length > BATCH_MAX) return refused(`batch takes at most ${BATCH_MAX} steps per call; got ${raw.length}.`, "retry");
  const problems: string[] = [];
  const steps: Step[] = raw.map((s, i) => {
    if (!s || typeof s !== "object" || Array.isArray(s)) {
      problems.push(`step ${i + 1}: not an object`);
      return { action: "" };
    }
    const step = normaliseStep(s as Record<string, unknown>);
    // Steps without their own target act on the batch's app.
    if (!refOf(step) && step.app === undefined && step.pid === undefined) {
      if (args.app !== undefined) step.app = args.app;
      if (args.pid !== undefined) step.pid = args.pid;
    }
    const problem = stepProblem(step);
    if (problem) problems.push(`step ${i + 1}: ${problem}`);
    return step;
  });
  if (problems.length) return refused(`Nothing was sent: the batch was not run because ${problems.join("; ")}.`, "retry");
  const lines: string[] = [];
  const images = [];
  let last: Outcome | null = null;
  for (let i = 0; i < steps.length; i++) {
    const o = await runStep(env, steps[i], i < steps.length - 1);
    last = o;
    lines.push(`${i + 1}. ${steps[i].action}: ${o.content}`);
    if (o.images) images.push(...o.images);
    if (!o.ok) {
      const rest = steps.length - i - 1;
      if (rest > 0) lines.push(`(step ${i + 1} failed; the remaining ${rest} step(s) were not run)`);
      return { ...o, content: lines.join("\n"), images };
    }
  }
  return { ok: true, content: lines.join("\n"), images, step: { ...(last?.step ?? { action: "batch" }), action: "batch", target: `${steps.length} steps` } };
}

async function pauseCard(env: CallEnv, title: string, consequence: string): Promise<boolean> {
  return env.deps.approvals.requestAction({ kind: "gui_pause", sessionId: env.ctx.sessionId, toolId: env.ctx.toolCallId, title, consequence }, env.signal);
}

// Stops an agent that keeps hitting the same wall or uses too many actions in one turn.
async function brakes(env: CallEnv, cost: number): Promise<Outcome | null> {
  const s = env.state;
  if (s.consecutiveFailures(env.session) >= FAILURES_BEFORE_PAUSE) {
    const go = await pauseCard(env, "The agent keeps failing on the desktop", `The last ${s.consecutiveFailures(env.session)} desktop actions failed. Let it continue?`);
    if (!go) {
      return refused(
        "The user paused you: the same action hit the same wall several times. Do not go around this (no keyboard scripting, no screen readers of your own). Tell the user what you tried and where it is stuck.",
        "stop",
      );
    }
    s.resetFailures(env.session);
  }
  if (s.actionsUsed(env.session) + cost > s.actionBudget(env.session)) {
    const go = await pauseCard(env, "The agent has used many desktop actions", `${s.actionsUsed(env.session)} UI actions this turn. Let it continue?`);
    if (!go) {
      return refused("The user stopped you after many UI actions in this turn. Tell the user how far you got, where you are stuck and how you intend to continue.", "stop");
    }
    s.raiseBudget(env.session);
  }
  return null;
}

function record(env: CallEnv, o: Outcome): void {
  if (o.ok) {
    env.state.resetFailures(env.session);
    return;
  }
  if (o.stale || isStaleRefText(o.content) || o.hint === "stop") return;
  if (!o.sent && o.hint && NOT_COUNTED_HINTS.has(o.hint)) return;
  env.state.countFailure(env.session, failureSignature(o.content));
}

function tipFor(env: CallEnv, step: Step): string | null {
  const single = step.action !== "batch" && isActing(step.action);
  const n = env.state.countSingleStep(env.session, single);
  if (!single || !(n === 3 || (n > 3 && (n - 3) % 5 === 0))) return null;
  return env.subagent
    ? 'Tip: send predictable steps as one batch (action "batch", up to 20 steps).'
    : 'Tip: send predictable steps as one batch (action "batch", up to 20 steps), and hand longer work to the GUI subagent (task with subagent_type "gui").';
}

async function probeText(env: CallEnv): Promise<Outcome> {
  const p = await env.call("gui_probe", {});
  const lines = [
    `Platform: ${p.platform}`,
    `Available: ${p.available ? "yes" : "no"}`,
    `Accessibility permission: ${p.accessibility ? "granted" : "missing"}`,
    `Screen recording permission: ${p.screen_recording ? "granted" : "missing"}`,
    `Screenshots per app: ${p.can_filter_apps ? "yes" : "no (captures show whatever is on screen in that area)"}`,
    `Note: ${p.note}`,
  ];
  if (p.settings_url) lines.push(`Settings: ${p.settings_url}`);
  return p.available ? done(lines.join("\n")) : refused(lines.join("\n"), "ask_user");
}

async function appsText(env: CallEnv): Promise<Outcome> {
  const apps = (await env.runningApps(true)).filter((a) => a.regular);
  if (apps.length === 0) return done("No running apps were found.");
  const lines = apps.map((a) => {
    const tier = tierOf(aliasesOf(a));
    const bundle = a.bundle_path ? ` · ${a.bundle_path.split("/").pop()}` : "";
    return `${a.foreground ? "● " : "  "}${a.name}${a.pid !== null ? ` (pid ${a.pid})` : ""}${tier === "full" ? "" : ` · ${tier}-only`}${bundle}`;
  });
  return done([`${apps.length} running app(s) (● = in front):`, ...lines].join("\n"));
}

async function dispatch(env: CallEnv, step: Step): Promise<Outcome> {
  const action = step.action;
  if (!action || !ALL_ACTIONS.includes(action)) return refused(`Unknown action "${action}". Available: ${ALL_ACTIONS.join(", ")}.`, "retry");
  if (env.deps.remote?.()) return refused("Desktop control is not available in remote-execution mode: this window drives another computer. Use it in a local session.", "other_route");
  if (action === "probe") return probeText(env);
  if (action === "apps") return appsText(env);
  if (action === "release") {
    env.state.release(env.session);
    return done("Released screen control and this session's app grants.");
  }
  const cost = action === "batch" ? (Array.isArray(step.steps) ? step.steps.length : 0) : 1;
  const brake = await brakes(env, cost);
  if (brake) return brake;
  if (action === "request_access") {
    return requestAccess(env, step, (entry) => readApp(env, entry));
  }
  if (!UNCOUNTED.has(action)) env.state.countActions(env.session, Math.max(1, cost));
  return action === "batch" ? runBatch(env, step) : runStep(env, step, false);
}

async function thumbnail(env: CallEnv, o: Outcome): Promise<string | null> {
  const app = o.step?.app;
  const pid = o.step?.pid ?? null;
  if (!app && pid === null) return null;
  try {
    const b64 = await env.call("gui_thumb", { args: pid !== null ? { pid } : { app } });
    return b64 ? `data:image/jpeg;base64,${b64}` : null;
  } catch {
    return null;
  }
}

async function toResult(env: CallEnv, step: Step, o: Outcome): Promise<ToolResult> {
  const meta: Record<string, unknown> = {};
  if (o.step) {
    meta.computerStep = o.step;
    const thumb = isActing(o.step.action) || o.step.action === "screenshot" ? await thumbnail(env, o) : null;
    if (thumb) meta.computerThumb = thumb;
  }
  if (o.hint) meta.hint = o.hint;
  const tip = o.ok ? tipFor(env, step) : null;
  const content = tip ? `${withHint(o)}\n\n${tip}` : withHint(o);
  const result: ToolResult = { ok: o.ok, content, meta };
  if (!o.ok) result.error = "computer_use";
  if (o.images?.length) result.images = o.images;
  return result;
}

export function computerUseTool(deps: ComputerDeps): ToolHandler {
  const shared: SharedCaches = {};
  return async (raw: Record<string, unknown>, ctx: ToolRunContext) => {
    const env = new CallEnv(deps, ctx, shared);
    const step = normaliseStep(raw);
    let outcome: Outcome;
    try {
      outcome = await dispatch(env, step);
    } catch (err) {
      outcome = refused(`computer_use failed: ${errorText(err)}`, "observe");
    }
    if (!UNCOUNTED.has(step.action)) record(env, outcome);
    return toResult(env, step, outcome);
  };
}
