// The tray menu's model and labels, computed from the interface's state: what the native tray
// shows for running sessions, scheduled tasks, remote control, notices, updates and boards.
import { t } from "../../i18n";
import type { UpdateStage } from "../../stores/updates";

export interface ItemState {
  text: string;
  enabled: boolean;
}
export interface CheckState extends ItemState {
  checked: boolean;
}
export interface TrayBoardItem {
  id: string;
  text: string;
  enabled: boolean;
}
export interface TrayMenuModel {
  tooltip: string;
  runs: ItemState;
  tasks: ItemState;
  remote: CheckState;
  notices: ItemState;
  update: ItemState;
  attention: boolean;
  boards?: { text: string; items: TrayBoardItem[] };
}
export interface TrayLabels {
  show: string;
  newChat: string;
  runsIdle: string;
  tasks: string;
  remote: string;
  autostart: string;
  update: string;
  settings: string;
  quit: string;
  noticesPlaceholder: string;
}

export type { UpdateStage };
export type BoardStatus = "ok" | "warn" | "bad" | "muted" | "fatal";

export interface BoardAction {
  id: string;
  title: string;
  kind: string;
}
export interface TrayBoardSource {
  key: string;
  title: string;
  status: BoardStatus;
  statusLabel: string;
  actions: BoardAction[]; // the manifest's actions
  headerActionIds: string[];
  glanceActionIds: string[];
  runningActionIds: string[];
  canRun: boolean;
}

// Everything the model reads; each feature keeps its part current (see tray_sources.ts).
export interface TrayInputs {
  runningSessions: number;
  unread: number;
  needsConfirmation: boolean;
  tasks: { loaded: boolean; controllingDevice: string | null; items: Array<{ status: string; nextFireAt?: number | null }> };
  remote: { signedIn: boolean; enabled: boolean; paused: boolean; socket: "ready" | "off" | "connecting"; lastError: string | null };
  update: { channel: string; stage: UpdateStage; version?: string; downloaded?: number; total?: number | null };
  boards: { active: boolean; workspaces: TrayBoardSource[][] };
}

export const MAX_BOARD_ENTRIES = 24;
const REASON_CHARS = 40;
const GLYPHS: Record<Exclude<BoardStatus, "fatal">, string> = { ok: "●", warn: "▲", bad: "✕", muted: "○" };

export function trayLabels(): TrayLabels {
  const keys: Array<keyof TrayLabels> = [
    "show", "newChat", "runsIdle", "tasks", "remote", "autostart", "update", "settings", "quit", "noticesPlaceholder",
  ];
  return Object.fromEntries(keys.map((k) => [k, t(`tray:labels.${k}`)])) as unknown as TrayLabels;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function dayStart(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// "Starting soon", "09:05", "Tomorrow 09:05" or "3/7 09:05", in local time.
export function nextFireText(at: number, now: number): string {
  if (at <= now) return t("tray:tasks.soon");
  const when = new Date(at);
  const time = `${two(when.getHours())}:${two(when.getMinutes())}`;
  const today = dayStart(new Date(now));
  const day = dayStart(when);
  if (day === today) return time;
  const tomorrow = dayStart(new Date(new Date(today).setDate(new Date(today).getDate() + 1)));
  if (day === tomorrow) return t("tray:tasks.tomorrow", { time });
  return `${when.getMonth() + 1}/${when.getDate()} ${time}`;
}

function tasksItem(tasks: TrayInputs["tasks"], now: number): ItemState {
  const text = (() => {
    if (tasks.controllingDevice) return t("tray:tasks.controlling", { device: tasks.controllingDevice });
    if (!tasks.loaded) return t("tray:tasks.notLoaded");
    const active = tasks.items.filter((task) => task.status === "active");
    if (active.length === 0) return t("tray:tasks.none");
    const fires = active.map((task) => task.nextFireAt ?? 0).filter((at) => at > 0);
    if (fires.length === 0) return t("tray:tasks.active", { count: active.length });
    return t("tray:tasks.activeNext", { count: active.length, next: nextFireText(Math.min(...fires), now) });
  })();
  return { text, enabled: true };
}

function remoteItem(r: TrayInputs["remote"]): CheckState {
  if (!r.signedIn) return { text: t("tray:remote.signedOut"), enabled: false, checked: r.enabled };
  if (!r.enabled) return { text: t("tray:remote.off"), enabled: true, checked: false };
  const text = (() => {
    if (r.paused) return t("tray:remote.paused");
    if (r.socket === "ready") return t("tray:remote.online");
    if (r.socket === "off") return t("tray:remote.notStarted");
    if (r.lastError) {
      const reason = r.lastError.length > REASON_CHARS ? r.lastError.slice(0, REASON_CHARS) + "…" : r.lastError;
      return t("tray:remote.error", { reason });
    }
    return t("tray:remote.connecting");
  })();
  return { text, enabled: true, checked: true };
}

function noticesItem(unread: number, confirm: boolean): ItemState {
  if (unread <= 0) return { text: t("tray:notices.none"), enabled: false };
  return { text: t(confirm ? "tray:notices.confirm" : "tray:notices.unread", { count: unread }), enabled: true };
}

function updateItem(u: TrayInputs["update"]): ItemState {
  if (u.channel === "none") return { text: t("tray:update.disabled"), enabled: false };
  switch (u.stage) {
    case "checking":
      return { text: t("tray:update.checking"), enabled: false };
    case "available":
      return { text: t("tray:update.available", { version: u.version ?? "" }), enabled: true };
    case "downloading":
      if (u.total && u.total > 0) {
        return { text: t("tray:update.downloading", { percent: Math.floor(((u.downloaded ?? 0) / u.total) * 100) }), enabled: false };
      }
      return { text: t("tray:update.downloadingUnknown"), enabled: false };
    case "installing":
      return { text: t("tray:update.installing"), enabled: false };
    case "ready":
      return { text: t("tray:update.ready"), enabled: true };
    default:
      return { text: t("tray:update.check"), enabled: true };
  }
}

// Header actions, then glance actions, once each, that the manifest has and that are not prompts.
export function runnableActions(board: TrayBoardSource): BoardAction[] {
  const seen = new Set<string>();
  const out: BoardAction[] = [];
  for (const id of [...board.headerActionIds, ...board.glanceActionIds]) {
    if (seen.has(id)) continue;
    seen.add(id);
    const action = board.actions.find((a) => a.id === id);
    if (action && action.kind !== "prompt") out.push(action);
  }
  return out;
}

export function boardEntries(boards: TrayInputs["boards"]): TrayBoardItem[] {
  const items: TrayBoardItem[] = [];
  if (!boards.active) return items;
  for (const workspace of boards.workspaces) {
    for (const board of workspace) {
      if (items.length >= MAX_BOARD_ENTRIES) return items.slice(0, MAX_BOARD_ENTRIES);
      if (board.status === "fatal") continue;
      if (items.length > 0) items.push({ id: "", text: "", enabled: false });
      items.push({ id: `open:${board.key}`, text: `${GLYPHS[board.status]} ${board.title} · ${board.statusLabel}`, enabled: true });
      for (const action of runnableActions(board)) {
        const running = board.runningActionIds.includes(action.id);
        items.push({
          id: `run:${board.key}#${action.id}`,
          text: running ? t("tray:boards.running", { action: action.title }) : `    ${action.title}`,
          enabled: !running && board.canRun,
        });
      }
    }
  }
  return items.slice(0, MAX_BOARD_ENTRIES);
}

export function buildTrayModel(input: TrayInputs, now: number): TrayMenuModel {
  const parts: string[] = [];
  if (input.runningSessions > 0) parts.push(t("tray:tooltip.sessions", { count: input.runningSessions }));
  if (input.unread > 0) parts.push(t("tray:tooltip.unread", { count: input.unread }));
  const app = t("tray:tooltip.app");
  const model: TrayMenuModel = {
    tooltip: parts.length ? `${app} · ${parts.join(" · ")}` : app,
    runs:
      input.runningSessions > 0
        ? { text: t("tray:runs.stop", { count: input.runningSessions }), enabled: true }
        : { text: t("tray:runs.idle"), enabled: false },
    tasks: tasksItem(input.tasks, now),
    remote: remoteItem(input.remote),
    notices: noticesItem(input.unread, input.needsConfirmation),
    update: updateItem(input.update),
    attention: input.unread > 0 && input.needsConfirmation,
  };
  const items = boardEntries(input.boards);
  if (items.length) model.boards = { text: t("tray:boards.title"), items };
  return model;
}
