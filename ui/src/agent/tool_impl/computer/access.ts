// request_access: the user grants the agent control of named applications, once, for the
// conversation or for good; the answer tells the agent what it may do in each and how to work.
import type { GuiAppEntry } from "../../../platform/commands";
import { done, errorText, findApp, refused, type CallEnv, type Outcome } from "./env";
import { aliasesOf, suggestions, tierOf, TIER_TEXT, warningOf } from "./policy";

export const GRANT_SCOPE_TEXT: Readonly<Record<string, string>> = {
  once: "for this turn only",
  session: "for this conversation",
  always: "always — the user can revoke it in Settings",
};

export const WORKING_RULES = [
  "Working rules:",
  "- Read the app with snapshot first; act on element refs (e12) rather than coordinates, and take a new snapshot when a ref is reported stale.",
  "- Prefer semantic actions (press, set_value, select, toggle) on refs; use click/type with coordinates only where the tree does not reach, with x/y read off your latest screenshot.",
  "- After each action read the change report; only \"effect: confirmed\" proves an input landed.",
  "- Send predictable sequences as one batch (at most 20 steps).",
  "- Destructive or payment controls, password fields, full-screen captures and launching apps ask the user first; if the user declines, do not look for another way.",
  "- Stop when the requested end state is reached, and report what you did.",
].join("\n");

export const DELEGATE_HINT = 'Next: hand this task to the GUI subagent — call task with subagent_type "gui", a short description and a prompt that states the app, the goal and the end state to stop at; it reports back when done.';

interface Requested {
  name: string;
  entry: GuiAppEntry | null;
}

function wantedApps(args: Record<string, unknown>): string[] {
  const list = Array.isArray(args.apps) ? args.apps : typeof args.app === "string" ? [args.app] : [];
  return [...new Set(list.filter((a): a is string => typeof a === "string").map((a) => a.trim()).filter((a) => a !== ""))];
}

function appRow(r: Requested): string {
  const aliases = r.entry ? aliasesOf(r.entry) : [r.name.toLowerCase()];
  const warning = warningOf(aliases);
  return `${r.entry?.name ?? r.name} — ${TIER_TEXT[tierOf(aliases)]}${warning ? ` — ${warning}` : ""}`;
}

export async function requestAccess(env: CallEnv, args: Record<string, unknown>, snapshotOf: (entry: GuiAppEntry) => Promise<string | null>): Promise<Outcome> {
  const wanted = wantedApps(args);
  if (wanted.length === 0) return refused('request_access needs apps (a list of app names) or app, and a reason.', "retry");
  const running = await env.runningApps(true);
  const resolved = wanted.map((name) => ({ name, entry: findApp(running, name) ?? null }));
  if (resolved.every((r) => r.entry && env.isGranted({ aliases: aliasesOf(r.entry), pid: r.entry.pid }))) {
    return done(`These apps were already granted: ${resolved.map((r) => r.entry!.name).join(", ")}. Go ahead: snapshot them and act.`);
  }
  const reason = typeof args.reason === "string" ? args.reason.trim() : "";
  if (!reason) return refused("request_access needs a reason: one sentence, in the user's language, saying what you will do in these apps.", "retry");

  const installed = await env.call("gui_installed_apps", {}).catch(() => []);
  const known: Requested[] = [];
  const dropped: string[] = [];
  for (const r of resolved) {
    if (r.entry) known.push(r);
    else if (installed.some((i) => i.name.toLowerCase() === r.name.toLowerCase())) known.push({ name: r.name, entry: null });
    else dropped.push(r.name);
  }
  if (known.length === 0) {
    const names = [...running.map((a) => a.name), ...installed.map((i) => i.name)];
    const close = dropped.flatMap((d) => suggestions(d, names)).slice(0, 3);
    const hint = close.length ? ` Did you mean: ${close.map((c) => `"${c}"`).join(", ")}?` : " Call apps to see the running apps.";
    return refused(`No running or installed app matches ${dropped.map((d) => `"${d}"`).join(", ")}.${hint}`, "retry");
  }

  const probe = await env.probe();
  if (!probe.available) return refused(`Desktop control is not available: ${probe.note}`, "ask_user");

  const rows = known.map(appRow);
  const screenshots = probe.can_filter_apps ? "Screenshots show only the granted app's window." : "Screenshots capture a screen area: other windows on top of the app can be seen.";
  let scope = "once";
  const approved = await env.deps.approvals.requestAction(
    {
      kind: "computer",
      sessionId: env.ctx.sessionId,
      toolId: env.ctx.toolCallId,
      title: `Let the agent control ${known.map((k) => k.entry?.name ?? k.name).join(", ")}`,
      consequence: "The agent can read these apps' windows and click and type in them as allowed below. The grant is per conversation unless you choose otherwise.",
      detail: [`Purpose: ${reason}`, "", ...rows, "", screenshots].join("\n"),
      perItemMemory: true,
      onScope: (s) => {
        scope = s;
      },
    },
    env.signal,
  );
  if (!approved) {
    return refused("The user declined screen-control access. Do not request the same set of apps again — ask the user what they want, or finish the task without controlling these apps.", "other_route");
  }
  const grants = known.map((k) => ({ name: k.entry?.name ?? k.name, pid: k.entry?.pid ?? null }));
  env.state.grant(env.session, grants, scope === "once");
  if (scope === "always") {
    const list = env.alwaysApps();
    await env.deps.settings.setAlwaysApps([...list, ...grants.map((g) => g.name).filter((n) => !list.includes(n))]);
  }
  return done(await grantedText(env, args, known, dropped, scope, probe.can_filter_apps, snapshotOf));
}

async function grantedText(env: CallEnv, args: Record<string, unknown>, known: Requested[], dropped: string[], scope: string, canFilter: boolean, snapshotOf: (entry: GuiAppEntry) => Promise<string | null>): Promise<string> {
  const lines = [`Access granted (${GRANT_SCOPE_TEXT[scope] ?? GRANT_SCOPE_TEXT.once}): ${known.map((k) => k.entry?.name ?? k.name).join(", ")}`];
  lines.push(...known.map((k) => `- ${appRow(k)}`));
  if (dropped.length) lines.push(`Not found and left out: ${dropped.join(", ")}.`);
  if (env.ctx.unattended) lines.push("Nobody is watching this screen right now: you are driving it remotely, so check every step yourself.");
  if (!canFilter) lines.push("Screenshots cannot be limited to these apps here: a capture shows whatever is on top of their windows, so keep other private windows out of the way.");
  lines.push("", WORKING_RULES);
  const single = known.length === 1 ? known[0].entry : null;
  if (single) {
    const ui = await snapshotOf(single).catch((err) => `(Could not read its UI yet: ${errorText(err)})`);
    if (ui) lines.push("", "Current UI:", ui);
  }
  const planned = typeof args.planned_actions === "number" ? args.planned_actions : null;
  if (!env.subagent && env.ctx.offeredTools.includes("task") && (planned === null || planned > 3)) lines.push("", DELEGATE_HINT);
  return lines.join("\n");
}
