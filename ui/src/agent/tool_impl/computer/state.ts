// What the computer-use driver remembers across calls, for the whole interface: the grants of
// each session, who holds the machine and each application, the brakes' counters, remembered
// approvals of dangerous controls and the snapshot each change report compares against.
// A subagent session shares its parent's entry.
import type { GuiSnapshotArgs } from "../../../platform/commands";

export interface Baseline {
  text: string;
  args: GuiSnapshotArgs;
  readouts: string[];
}

export interface Target {
  name: string;
  pid: number | null;
  aliases: string[];
  foreground: boolean;
}

interface Grants {
  names: Set<string>;
  pids: Map<number, string>;
  turnNames: Set<string>;
  turnPids: Map<number, string>;
}

export const DANGER_MEMORY_MS = 30_000;
export const ACTION_BUDGET = 200;

// The top-level conversation a session id belongs to ("<parent>#<suffix>" for subagents).
export function sessionKey(sessionId: string): string {
  const at = sessionId.indexOf("#");
  return at < 0 ? sessionId : sessionId.slice(0, at);
}

export class ComputerState {
  private grants = new Map<string, Grants>();
  private typeUpgrades = new Map<string, Set<string>>();
  private machineOwner: string | null = null;
  private appOwners = new Map<string, string>();
  private failures = new Map<string, number>();
  private actions = new Map<string, number>();
  private budgets = new Map<string, number>();
  private signatures = new Map<string, Map<string, number>>();
  private dangerOk = new Map<string, number>();
  private baselines = new Map<string, Baseline>();
  private lastApps = new Map<string, Target>();
  private frames = new Map<string, { id: number; width: number; height: number }>();
  private foregroundMisses = new Map<string, number>();
  private singleSteps = new Map<string, number>();

  // ---- grants ----

  private grantsOf(session: string): Grants {
    let g = this.grants.get(session);
    if (!g) {
      g = { names: new Set(), pids: new Map(), turnNames: new Set(), turnPids: new Map() };
      this.grants.set(session, g);
    }
    return g;
  }

  grant(session: string, apps: ReadonlyArray<{ name: string; pid: number | null }>, turnOnly: boolean): void {
    const g = this.grantsOf(session);
    for (const app of apps) {
      const name = app.name.trim().toLowerCase();
      (turnOnly ? g.turnNames : g.names).add(name);
      if (app.pid !== null) (turnOnly ? g.turnPids : g.pids).set(app.pid, name);
    }
  }

  isGranted(session: string, target: Pick<Target, "aliases" | "pid">, always: readonly string[] = []): boolean {
    const alwaysLower = always.map((a) => a.trim().toLowerCase());
    if (target.aliases.some((a) => alwaysLower.includes(a))) return true;
    const g = this.grants.get(session);
    if (!g) return false;
    if (target.aliases.some((a) => g.names.has(a) || g.turnNames.has(a))) return true;
    return target.pid !== null && (g.pids.has(target.pid) || g.turnPids.has(target.pid));
  }

  hasAnyGrant(session: string, always: readonly string[] = []): boolean {
    if (always.length > 0) return true;
    const g = this.grants.get(session);
    return !!g && g.names.size + g.pids.size + g.turnNames.size + g.turnPids.size > 0;
  }

  upgradeTyping(session: string, app: string): void {
    let set = this.typeUpgrades.get(session);
    if (!set) this.typeUpgrades.set(session, (set = new Set()));
    set.add(app.toLowerCase());
  }

  typingUpgraded(session: string, aliases: readonly string[]): boolean {
    const set = this.typeUpgrades.get(session);
    return !!set && aliases.some((a) => set.has(a));
  }

  // ---- locks ----

  // Takes the machine for the session; answers the holder when another session has it.
  takeMachine(session: string): string | null {
    if (this.machineOwner && this.machineOwner !== session) return this.machineOwner;
    this.machineOwner = session;
    return null;
  }

  takeApp(session: string, app: string): string | null {
    const key = app.toLowerCase();
    const owner = this.appOwners.get(key);
    if (owner && owner !== session) return owner;
    this.appOwners.set(key, session);
    return null;
  }

  private dropLocks(session: string): void {
    if (this.machineOwner === session) this.machineOwner = null;
    for (const [app, owner] of [...this.appOwners]) if (owner === session) this.appOwners.delete(app);
  }

  // ---- brakes ----

  consecutiveFailures(session: string): number {
    return this.failures.get(session) ?? 0;
  }

  resetFailures(session: string): void {
    this.failures.delete(session);
  }

  // Counts one failure; a text seen for the third time this turn counts three at once.
  countFailure(session: string, signature: string): void {
    let sigs = this.signatures.get(session);
    if (!sigs) this.signatures.set(session, (sigs = new Map()));
    const seen = (sigs.get(signature) ?? 0) + 1;
    sigs.set(signature, seen);
    this.failures.set(session, this.consecutiveFailures(session) + (seen === 3 ? 3 : 1));
  }

  actionsUsed(session: string): number {
    return this.actions.get(session) ?? 0;
  }

  actionBudget(session: string): number {
    return this.budgets.get(session) ?? ACTION_BUDGET;
  }

  raiseBudget(session: string): void {
    this.budgets.set(session, this.actionsUsed(session) + ACTION_BUDGET);
  }

  countActions(session: string, n: number): void {
    this.actions.set(session, this.actionsUsed(session) + n);
  }

  // The run of single-step acting calls, for the batching tip; a batch ends it.
  countSingleStep(session: string, single: boolean): number {
    const n = single ? (this.singleSteps.get(session) ?? 0) + 1 : 0;
    this.singleSteps.set(session, n);
    return n;
  }

  // ---- dangerous controls ----

  dangerApproved(session: string, app: string, kind: string, now: number): boolean {
    const until = this.dangerOk.get(`${session}|${app.toLowerCase()}|${kind}`);
    return until !== undefined && now < until;
  }

  approveDanger(session: string, app: string, kind: string, now: number): void {
    this.dangerOk.set(`${session}|${app.toLowerCase()}|${kind}`, now + DANGER_MEMORY_MS);
  }

  // ---- what the session looked at last ----

  baseline(session: string, app: string): Baseline | undefined {
    return this.baselines.get(`${session}|${app.toLowerCase()}`);
  }

  setBaseline(session: string, app: string, b: Baseline): void {
    this.baselines.set(`${session}|${app.toLowerCase()}`, b);
  }

  lastApp(session: string): Target | undefined {
    return this.lastApps.get(session);
  }

  setLastApp(session: string, t: Target): void {
    this.lastApps.set(session, t);
  }

  frame(session: string) {
    return this.frames.get(session);
  }

  setFrame(session: string, frame: { id: number; width: number; height: number }): void {
    this.frames.set(session, frame);
  }

  foregroundMiss(session: string, app: string): number {
    const key = `${session}|${app.toLowerCase()}`;
    const n = (this.foregroundMisses.get(key) ?? 0) + 1;
    this.foregroundMisses.set(key, n);
    return n;
  }

  // ---- ends ----

  // A top-level run ended: what was held for the turn goes.
  endTurn(session: string): void {
    this.dropLocks(session);
    const g = this.grants.get(session);
    if (g) {
      g.turnNames.clear();
      g.turnPids.clear();
    }
    this.failures.delete(session);
    this.actions.delete(session);
    this.budgets.delete(session);
    this.signatures.delete(session);
    this.singleSteps.delete(session);
  }

  // The agent gave the screen back: locks and every grant of the session go.
  release(session: string): void {
    this.endTurn(session);
    this.grants.delete(session);
    this.typeUpgrades.delete(session);
    for (const key of [...this.dangerOk.keys()]) if (key.startsWith(`${session}|`)) this.dangerOk.delete(key);
  }
}

export const computerState = new ComputerState();
