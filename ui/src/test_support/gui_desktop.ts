// Tests only: a desktop that answers the GUI commands with the records the native side
// answers (running apps, snapshots, describe, act, input, screenshots, thumbnails), and the
// real approval queues with a responder that answers each card.
import { Approvals } from "../agent/approvals";
import type { ActionRequest } from "../agent/approvals/actions";
import type { CommandArgs, GuiAppEntry, GuiDescribeResult, GuiSnapshotResult } from "../platform/commands";
import type { ToolRunContext } from "../agent/pipeline";
import type { GuiNative } from "../agent/tool_impl/computer/env";
import { ComputerState } from "../agent/tool_impl/computer/state";
import { computerUseTool } from "../agent/tool_impl/computer/driver";

export const SELF_PID = 999;

export function app(name: string, pid: number, foreground = false): GuiAppEntry {
  return { name, pid, foreground, bundle_path: null, regular: true };
}

export function snap(appName: string, pid: number, text: string, extra: Partial<GuiSnapshotResult> = {}): GuiSnapshotResult {
  const refs = (text.match(/#e\d+/g) ?? []).length;
  return { woke: false, other_windows: 0, ocr_points: {}, app: appName, pid, text, refs, editable: 0, windows: 1, window_refs: 1, truncated: false, total_chars: text.length, element_cap: false, modal: false, readouts: [], ...extra };
}

export function element(ref: string, pid: number, name: string, extra: Partial<GuiDescribeResult> = {}): GuiDescribeResult {
  return { ref, role: "Button", name, secure: false, in_web: false, context: null, live: false, pid, ...extra };
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeDesktop {
  apps: GuiAppEntry[] = [app("gedit", 101, true), app("gnome-terminal-server", 102), app("vek-agent", SELF_PID)];
  installed: Array<{ name: string; file: string; path: string }> = [];
  elements = new Map<string, GuiDescribeResult>();
  // Snapshot texts answered in turn; the last one repeats.
  snapshots: GuiSnapshotResult[] = [snap("gedit", 101, 'window "Untitled" #e1\n  button "Save" #e2 @10,10')];
  inputChanged: boolean | null = true;
  actMessage = (args: CommandArgs["gui_act"]["args"]) => `${args.action} ${args.ref} "x" done; screen changed`;
  calls: Array<[string, Record<string, unknown>]> = [];
  overrides: Partial<Record<string, Handler>> = {};
  // Applications brought to the front by gui_activate come to the front after this many reads.
  frontAfterReads = 0;
  private frame = 0;

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter(([n]) => n === name).map(([, a]) => a);
  }

  private snapshot(): GuiSnapshotResult {
    return this.snapshots.length > 1 ? this.snapshots.shift()! : this.snapshots[0];
  }

  private readonly defaults: Record<string, Handler> = {
    gui_probe: () => ({ platform: "linux", available: true, accessibility: true, screen_recording: true, can_filter_apps: false, note: "Ready", settings_url: "", self_pid: SELF_PID }),
    gui_apps: () => {
      if (this.pendingFront !== null) {
        if (this.frontAfterReads <= 0) this.bringFront(this.pendingFront);
        else this.frontAfterReads--;
      }
      return this.apps.map((a) => ({ ...a }));
    },
    gui_installed_apps: () => this.installed,
    gui_activate: (a) => {
      const hit = this.apps.find((x) => x.pid === a.pid || x.name === a.app);
      if (!hit) throw new Error(`failed to bring "${String(a.app)}" to the front: not running`);
      this.pendingFront = hit.pid;
      return { name: hit.name, pid: hit.pid, window: null };
    },
    gui_launch: () => {
      throw new Error("NOT_SUPPORTED: launching applications from the agent is not supported on this platform yet; ask the user to open it");
    },
    gui_snapshot: () => this.snapshot(),
    gui_describe: (a) => {
      const args = a.args as { ref?: string };
      return args.ref ? (this.elements.get(args.ref) ?? null) : null;
    },
    gui_act: (a) => this.actMessage(a.args as CommandArgs["gui_act"]["args"]),
    gui_input: (a) => ({ message: `${String((a.args as { action: string }).action)} done`, changed: this.inputChanged }),
    gui_wait_for: () => ({ met: true, waited_ms: 300, line: 'button "OK" @5,5' }),
    gui_screenshot: () => ({ base64: "QUJD", mime: "image/jpeg", width: 800, height: 600, logical_x: 0, logical_y: 0, logical_width: 1600, logical_height: 1200, scale: 2, window_found: true, frame_id: ++this.frame }),
    gui_thumb: () => "VEhVTUI=",
  };

  private pendingFront: number | null = null;

  private bringFront(pid: number | null): void {
    for (const a of this.apps) a.foreground = a.pid === pid;
    this.pendingFront = null;
  }

  native: GuiNative = (async (name: string, args: Record<string, unknown>) => {
    this.calls.push([name, args]);
    const h = this.overrides[name] ?? this.defaults[name];
    return h(args);
  }) as GuiNative;
}

export type CardAnswer = false | { scope?: string };

export function approvalsAnswering(answer: (req: ActionRequest) => CardAnswer) {
  const approvals = new Approvals({
    modes: { approvalMode: () => "ask", setApprovalMode: () => {} },
    sessionWorkspace: () => "w1",
    always: { read: () => [], write: () => {} },
  });
  const cards: ActionRequest[] = [];
  approvals.actionQueue.subscribe((current) => {
    if (!current) return;
    cards.push(current.payload);
    const a = answer(current.payload);
    queueMicrotask(() => (a === false ? approvals.actionQueue.reject(current.id) : approvals.actionQueue.approve(current.id, a.scope ? { scope: a.scope } : {})));
  });
  return { approvals, cards };
}

export interface Rig {
  desktop: FakeDesktop;
  cards: ActionRequest[];
  state: ComputerState;
  always: string[];
  allowSelf: { on: boolean };
  clock: { now: number };
  run(args: Record<string, unknown>, ctx?: Partial<ToolRunContext>): ReturnType<ReturnType<typeof computerUseTool>>;
}

export function rig(answer: (req: ActionRequest) => CardAnswer = () => ({ scope: "session" }), options: { remote?: boolean } = {}): Rig {
  const desktop = new FakeDesktop();
  const { approvals, cards } = approvalsAnswering(answer);
  const state = new ComputerState();
  const always: string[] = [];
  const allowSelf = { on: false };
  const clock = { now: 1_000_000 };
  const tool = computerUseTool({
    approvals,
    native: desktop.native,
    settings: { alwaysApps: () => always, setAlwaysApps: (apps) => void always.splice(0, always.length, ...apps), allowSelf: () => allowSelf.on },
    state,
    remote: () => options.remote === true,
    sleep: async (ms) => {
      clock.now += ms;
    },
    now: () => clock.now,
  });
  return {
    desktop,
    cards,
    state,
    always,
    allowSelf,
    clock,
    run: (args, ctx = {}) => tool(args, { sessionId: "s1", toolCallId: "t1", offeredTools: ["computer_use", "task"], ...ctx }),
  };
}
