// The black-box heartbeat: a small scene of what the interface is doing (route, visibility,
// busy conversations, memory, recent errors and a trail of events), sent to the native core
// when it changes, so a crash of the web process can be described afterwards.
import { t } from "../i18n";
import { callDirect } from "../platform/native_call";
import { addRecentError, onRecentError, recentErrors, type RecentError } from "./error_ring";

const TICK_MS = 1000;
const CHANGED_EVERY_MS = 5000;
const UNCHANGED_EVERY_MS = 15000;
const DOM_RECOUNT_MS = 30000;
const TRAIL_MAX = 30;
const TRAIL_EVENT_CHARS = 120;
const TAP_REPEAT_MS = 1000;
const SCENE_ERRORS = 5;
const MB = 1048576;

export interface TrailEntry {
  at: number;
  event: string;
}

export interface HeartbeatSources {
  route(): string;
  busy(): string[];
  appVersion(): string;
  device(): string;
  env(): Record<string, unknown>;
}

export class Trail {
  private entries: TrailEntry[] = [];
  private lastTap: { label: string; at: number } | null = null;

  add(event: string, at = Date.now()): void {
    this.entries.push({ at, event: event.slice(0, TRAIL_EVENT_CHARS) });
    if (this.entries.length > TRAIL_MAX) this.entries.shift();
  }
  // The same tap label within a second is one tap.
  tap(label: string, at = Date.now()): void {
    if (this.lastTap && this.lastTap.label === label && at - this.lastTap.at < TAP_REPEAT_MS) return;
    this.lastTap = { label, at };
    this.add(`tap ${label}`, at);
  }
  list(): TrailEntry[] {
    return [...this.entries];
  }
  newest(): number {
    return this.entries[this.entries.length - 1]?.at ?? 0;
  }
}

const DETAIL_LINES = 12;

// The newest error an error boundary caught, with its component stack, for the next scene.
export interface BoundaryCrash {
  boundary: string;
  error: string;
  stack: string;
  components: string;
  at: number;
}

let lastCrash: BoundaryCrash | null = null;

const firstLines = (text: string | undefined | null) => String(text ?? "").split("\n").slice(0, DETAIL_LINES).join("\n");

// Reports an error caught by the boundary `name`: into the recent-error ring (source "UI",
// "[name] Name: message"), to the console and into the black-box scene with the component stack.
export function reportBoundaryError(name: string, error: unknown, componentStack?: string | null, now = Date.now()): BoundaryCrash {
  const err = error instanceof Error ? error : new Error(String(error));
  const line = `[${name}] ${err.name}: ${err.message}`;
  addRecentError(t("system:feedback.errorSource.ui", { defaultValue: "UI" }), line);
  console.error(`[crash:${name}]`, err, componentStack ?? "");
  lastCrash = { boundary: name, error: line, stack: firstLines(err.stack), components: firstLines(componentStack).trim(), at: now };
  return lastCrash;
}

export function lastBoundaryCrash(): BoundaryCrash | null {
  return lastCrash;
}

export function tapLabel(target: Element | null): string | null {
  const control = target?.closest("button, a, [role], input, select, textarea, summary");
  if (!control) return null;
  const base = control.getAttribute("role") || control.tagName.toLowerCase();
  const icon = control.querySelector("[data-icon]")?.getAttribute("data-icon");
  return icon ? `${base}·${icon}` : base;
}

function memory(): { usedMB: number; limitMB: number } | undefined {
  const m = (performance as { memory?: { usedJSHeapSize: number; jsHeapSizeLimit: number } }).memory;
  return m ? { usedMB: Math.round(m.usedJSHeapSize / MB), limitMB: Math.round(m.jsHeapSizeLimit / MB) } : undefined;
}

export function startHeartbeat(src: HeartbeatSources): () => void {
  const startedAt = Date.now();
  const trail = new Trail();
  let route = src.route();
  let busy = new Set(src.busy());
  let domNodes = document.getElementsByTagName("*").length;
  let domCountedAt = startedAt;
  let lastInputAt: number | undefined;
  let lastSentAt = 0;
  let lastSignature = "";
  let lastTrailSent = 0;
  let visibilityChanged = false;

  trail.add(`boot ${route}`);
  const stopErrors = onRecentError((e: RecentError) => trail.add(`error ${e.source}`));
  const onVisibility = () => {
    trail.add(document.hidden ? "hidden" : "visible");
    visibilityChanged = true;
  };
  const onPointer = (e: Event) => {
    lastInputAt = Date.now();
    const label = tapLabel(e.target as Element | null);
    if (label) trail.tap(label);
  };
  const onKey = () => {
    lastInputAt = Date.now();
  };
  document.addEventListener("visibilitychange", onVisibility);
  document.addEventListener("pointerdown", onPointer, true);
  document.addEventListener("keydown", onKey, true);

  const scene = (now: number) => {
    const errors = recentErrors().slice(-SCENE_ERRORS);
    const out: Record<string, unknown> = {
      v: 1,
      at: now,
      startedAt,
      appVersion: src.appVersion(),
      device: src.device(),
      route,
      visible: !document.hidden,
      busy: [...busy],
      domNodes,
      env: src.env(),
      errors,
      trail: trail.list(),
    };
    const mem = memory();
    if (mem) out.memory = mem;
    if (lastCrash) out.crash = lastCrash;
    if (lastInputAt !== undefined) out.lastInputAt = lastInputAt;
    return out;
  };

  const tick = () => {
    const now = Date.now();
    const nextRoute = src.route();
    if (nextRoute !== route) {
      route = nextRoute;
      trail.add(`route ${route}`);
      domCountedAt = 0;
    }
    const nextBusy = new Set(src.busy());
    for (const id of nextBusy) if (!busy.has(id)) trail.add(`turn.start ${id}`);
    for (const id of busy) if (!nextBusy.has(id)) trail.add(`turn.end ${id}`);
    busy = nextBusy;
    if (now - domCountedAt >= DOM_RECOUNT_MS) {
      domNodes = document.getElementsByTagName("*").length;
      domCountedAt = now;
    }
    const errors = recentErrors();
    const signature = [route, document.hidden, [...busy].join(","), memory()?.usedMB ?? "", errors.length ? errors[errors.length - 1].at : "", trail.newest()].join("|");
    const changed = signature !== lastSignature || trail.newest() !== lastTrailSent;
    const due = visibilityChanged || now - lastSentAt >= (changed ? CHANGED_EVERY_MS : UNCHANGED_EVERY_MS);
    if (!due) return;
    visibilityChanged = false;
    lastSentAt = now;
    lastSignature = signature;
    lastTrailSent = trail.newest();
    callDirect("blackbox_put", { scene: JSON.stringify(scene(now)) }).catch(() => {});
  };
  const timer = setInterval(tick, TICK_MS);
  return () => {
    clearInterval(timer);
    stopErrors();
    document.removeEventListener("visibilitychange", onVisibility);
    document.removeEventListener("pointerdown", onPointer, true);
    document.removeEventListener("keydown", onKey, true);
  };
}
