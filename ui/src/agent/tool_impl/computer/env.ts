// What one computer-use call works with: the native desktop commands, the approvals, the
// settings it reads (applications approved for good, acting on this application itself), the
// shared state, and the short-lived answers it keeps (running applications for 400 ms, an
// available probe for 3 s); plus the result shapes every action returns.
import type { CommandArgs, CommandName, CommandResults, GuiAppEntry, GuiProbeResult } from "../../../platform/commands";
import type { ActionRequest } from "../../approvals/actions";
import type { ImagePart, ToolRunContext } from "../../pipeline";
import { HINT_TEXT, aliasesOf, type Hint } from "./policy";
import { computerState, sessionKey, type ComputerState, type Target } from "./state";

type GuiCommand = Extract<CommandName, `gui_${string}`>;
export type GuiNative = <K extends GuiCommand>(name: K, args: CommandArgs[K], options?: { signal?: AbortSignal }) => Promise<CommandResults[K]>;

export interface ComputerSettings {
  alwaysApps(): string[];
  setAlwaysApps(apps: string[]): void | Promise<void>;
  allowSelf(): boolean;
}

export interface ComputerDeps {
  approvals: { requestAction(request: ActionRequest, signal?: AbortSignal | null): Promise<boolean> };
  native: GuiNative;
  settings: ComputerSettings;
  state?: ComputerState;
  // The interface drives a paired computer: the desktop here is not the one the user sees.
  remote?: () => boolean;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  now?: () => number;
}

export const APPS_TTL_MS = 400;
export const PROBE_TTL_MS = 3000;

// The step facts a tool card shows.
export interface ComputerStep {
  action: string;
  target?: string;
  app?: string;
  pid?: number | null;
  effect?: Effect;
  point?: { x: number; y: number; width: number; height: number };
}

export type Effect = "confirmed" | "unverifiable" | "suspected_noop";

export interface Outcome {
  ok: boolean;
  content: string;
  hint?: Hint;
  images?: ImagePart[];
  step?: ComputerStep;
  // The failure is the agent's stale view, not the application's.
  stale?: boolean;
  // Input reached the desktop before the failure: it counts towards the brakes whatever the hint.
  sent?: boolean;
}

export function done(content: string, extra: Partial<Outcome> = {}): Outcome {
  return { ok: true, content, ...extra };
}

export function refused(content: string, hint: Hint, extra: Partial<Outcome> = {}): Outcome {
  return { ok: false, content, hint, ...extra };
}

export function withHint(o: Outcome): string {
  return o.ok || !o.hint ? o.content : `${o.content}\nnext: ${o.hint} — ${HINT_TEXT[o.hint]}`;
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// One call's view of the driver: its deps, session and caches.
export class CallEnv {
  readonly state: ComputerState;
  readonly session: string;
  readonly subagent: boolean;
  private apps: { at: number; list: GuiAppEntry[] } | null = null;

  constructor(
    readonly deps: ComputerDeps,
    readonly ctx: ToolRunContext,
    private readonly shared: SharedCaches,
  ) {
    this.state = deps.state ?? computerState;
    this.session = sessionKey(ctx.sessionId);
    this.subagent = ctx.sessionId.includes("#");
  }

  get signal(): AbortSignal | undefined {
    return this.ctx.signal;
  }

  now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  sleep(ms: number): Promise<void> {
    if (this.deps.sleep) return this.deps.sleep(ms, this.signal);
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      this.signal?.addEventListener("abort", () => {
        clearTimeout(timer);
        resolve();
      }, { once: true });
    });
  }

  call<K extends GuiCommand>(name: K, args: CommandArgs[K]): Promise<CommandResults[K]> {
    return this.deps.native(name, args, this.signal ? { signal: this.signal } : undefined);
  }

  async probe(): Promise<GuiProbeResult> {
    const kept = this.shared.probe;
    if (kept && this.now() - kept.at < PROBE_TTL_MS) return kept.value;
    const value = await this.call("gui_probe", {});
    if (value.available) this.shared.probe = { at: this.now(), value };
    return value;
  }

  async runningApps(fresh = false): Promise<GuiAppEntry[]> {
    const kept = this.apps ?? this.shared.apps;
    if (!fresh && kept && this.now() - kept.at < APPS_TTL_MS) return kept.list;
    const list = await this.call("gui_apps", {});
    this.apps = this.shared.apps = { at: this.now(), list };
    return list;
  }

  alwaysApps(): string[] {
    return this.deps.settings.alwaysApps();
  }

  isGranted(target: Pick<Target, "aliases" | "pid">): boolean {
    return this.state.isGranted(this.session, target, this.alwaysApps());
  }
}

export interface SharedCaches {
  probe?: { at: number; value: GuiProbeResult };
  apps?: { at: number; list: GuiAppEntry[] };
}

export function targetOf(entry: GuiAppEntry): Target {
  return { name: entry.name, pid: entry.pid, aliases: aliasesOf(entry), foreground: entry.foreground };
}

// An application by name: an exact alias, then one that ends with the name; regular ones first;
// an absolute bundle path matches the bundle path.
export function findApp(apps: readonly GuiAppEntry[], wanted: string): GuiAppEntry | undefined {
  const w = wanted.trim().toLowerCase();
  if (!w) return undefined;
  const ordered = [...apps.filter((a) => a.regular), ...apps.filter((a) => !a.regular)];
  if (w.startsWith("/")) {
    const hit = ordered.find((a) => a.bundle_path && a.bundle_path.replace(/\/+$/, "").toLowerCase() === w.replace(/\/+$/, ""));
    if (hit) return hit;
  }
  return ordered.find((a) => aliasesOf(a).includes(w)) ?? ordered.find((a) => aliasesOf(a).some((alias) => alias.endsWith(w)));
}

export function findPid(apps: readonly GuiAppEntry[], pid: number): GuiAppEntry | undefined {
  return apps.find((a) => a.pid === pid);
}
