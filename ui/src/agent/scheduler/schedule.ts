// Schedule forms of scheduled tasks: interval and expiry texts ("5m", "2h", "never"), clock
// timetables ("daily@08:00", "weekly@mon-fri 09:00", "monthly@1,15 08:00") with their next
// fire after a moment, and active-hours windows. Pure functions over local time; errors are
// thrown with the English texts the agent's tool and the form show as they are.

export const MIN_INTERVAL_MS = 60_000;
const UNIT_MS: Record<string, number> = { s: 1000, m: 60_000, h: 3_600_000, d: 86_400_000 };
const DAY_MS = 86_400_000;
const CLOCK_SEARCH_DAYS = 62;
export const DAY_NAMES = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"] as const;
// Canonical order of days in the stored text: the working week first.
const WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0];
const NEVER_WORDS = new Set(["never", "none", "0", "永不", "永久"]);

export class ScheduleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ScheduleError";
  }
}

export interface Interval {
  ms: number;
  text: string;
}

function unitForm(raw: string): { n: number; unit: string; text: string } | null {
  const text = raw.toLowerCase().replace(/\s+/g, "");
  const m = /^(\d{1,9})([smhd])$/.exec(text);
  return m ? { n: Number(m[1]), unit: m[2], text } : null;
}

export function parseInterval(raw: string): Interval {
  const form = unitForm(String(raw ?? ""));
  if (!form) {
    throw new ScheduleError(`Unrecognized interval "${raw}". Only <number><s|m|h|d> is accepted, e.g. 60s / 5m / 2h / 1d.`);
  }
  if (form.n === 0) throw new ScheduleError("Interval must be greater than 0.");
  const ms = form.n * UNIT_MS[form.unit];
  if (ms < MIN_INTERVAL_MS) {
    throw new ScheduleError(
      `Interval must be at least 60s (got ${form.text}). Every trigger is a real, billed conversation turn; firing too often burns credits.`,
    );
  }
  return { ms, text: form.text };
}

// null means the task never expires.
export function parseExpiry(raw: string): number | null {
  const text = String(raw ?? "").trim().toLowerCase();
  if (NEVER_WORDS.has(text)) return null;
  const form = unitForm(text);
  if (!form || form.n === 0) {
    throw new ScheduleError(`Unrecognized expiry "${raw}". Accepts <number><s|m|h|d> (e.g. 30d), or never for no expiry.`);
  }
  return form.n * UNIT_MS[form.unit];
}

export interface ClockSpec {
  kind: "daily" | "weekly" | "monthly";
  // Minutes of the day, sorted, unique.
  times: number[];
  // Weekdays, 0 = Sunday (weekly).
  days: number[];
  // Dates of the month 1-31 (monthly).
  dates: number[];
  text: string;
}

export function isClockText(raw: unknown): boolean {
  return typeof raw === "string" && /^\s*(daily|weekly|monthly)@/i.test(raw);
}

const pad = (n: number) => String(n).padStart(2, "0");
export const hhmm = (minutes: number) => `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;

function parseTime(raw: string): number {
  const m = /^(\d{1,2}):(\d{2})$/.exec(raw.trim());
  const h = m ? Number(m[1]) : NaN;
  const min = m ? Number(m[2]) : NaN;
  if (!m || h > 23 || min > 59) throw new ScheduleError(`Invalid time "${raw}": use 24-hour H:mm or HH:mm (00:00-23:59).`);
  return h * 60 + min;
}

function parseTimes(raw: string): number[] {
  const parts = raw.split(",").map((p) => p.trim()).filter(Boolean);
  if (parts.length === 0) throw new ScheduleError("A clock schedule needs at least one time, e.g. daily@08:00.");
  return [...new Set(parts.map(parseTime))].sort((a, b) => a - b);
}

function dayIndex(name: string): number {
  if (/^\d+$/.test(name)) {
    throw new ScheduleError(
      `Weekdays are written as mon, tue, wed, thu, fri, sat, sun, no numbers: the 0=Sunday and 1=Monday conventions cannot be told apart (got "${name}").`,
    );
  }
  const i = (DAY_NAMES as readonly string[]).indexOf(name.slice(0, 3));
  if (i < 0 || name.length < 3) throw new ScheduleError(`Unknown weekday "${name}"; use mon, tue, wed, thu, fri, sat or sun (ranges like mon-fri).`);
  return i;
}

function parseDays(raw: string): number[] {
  const out = new Set<number>();
  for (const part of raw.toLowerCase().split(",").map((p) => p.trim()).filter(Boolean)) {
    const [from, to] = part.split("-");
    if (to === undefined) {
      out.add(dayIndex(from));
      continue;
    }
    // A range may wrap past Sunday (fri-mon).
    const a = dayIndex(from);
    const b = dayIndex(to);
    for (let d = a; ; d = (d + 1) % 7) {
      out.add(d);
      if (d === b) break;
    }
  }
  if (out.size === 0) throw new ScheduleError("A weekly schedule needs at least one weekday, e.g. weekly@mon 09:00.");
  return WEEK_ORDER.filter((d) => out.has(d));
}

function parseDates(raw: string): number[] {
  const out = new Set<number>();
  for (const part of raw.split(",").map((p) => p.trim()).filter(Boolean)) {
    const n = /^\d{1,2}$/.test(part) ? Number(part) : NaN;
    if (!(n >= 1 && n <= 31)) throw new ScheduleError(`Invalid day of the month "${part}": use 1-31.`);
    out.add(n);
  }
  if (out.size === 0) throw new ScheduleError("A monthly schedule needs at least one day of the month, e.g. monthly@1 08:00.");
  return [...out].sort((a, b) => a - b);
}

function splitTwo(rest: string, what: "weekly" | "monthly"): [string, string] {
  const parts = rest.trim().split(/\s+/);
  if (parts.length !== 2) {
    throw new ScheduleError(
      what === "weekly"
        ? `weekly needs two parts, "weekday + time", e.g. weekly@mon 09:00 or weekly@mon-fri 09:00,18:00.`
        : `monthly needs two parts, "day + time", e.g. monthly@1 08:00 or monthly@1,15 09:30.`,
    );
  }
  return [parts[0], parts[1]];
}

export function parseClock(raw: string): ClockSpec {
  const m = /^\s*(daily|weekly|monthly)@(.*)$/is.exec(String(raw ?? ""));
  if (!m) throw new ScheduleError(`Unrecognized clock schedule "${raw}". Use daily@08:00, weekly@mon 09:00 or monthly@1 08:00.`);
  const kind = m[1].toLowerCase() as ClockSpec["kind"];
  const rest = m[2];
  let spec: Omit<ClockSpec, "text">;
  if (kind === "daily") {
    spec = { kind, times: parseTimes(rest), days: [], dates: [] };
  } else if (kind === "weekly") {
    const [days, times] = splitTwo(rest, kind);
    spec = { kind, days: parseDays(days), times: parseTimes(times), dates: [] };
  } else {
    const [dates, times] = splitTwo(rest, kind);
    spec = { kind, dates: parseDates(dates), times: parseTimes(times), days: [] };
  }
  return { ...spec, text: canonicalClock(spec) };
}

function canonicalClock(spec: Omit<ClockSpec, "text">): string {
  const times = spec.times.map(hhmm).join(",");
  if (spec.kind === "daily") return `daily@${times}`;
  if (spec.kind === "weekly") return `weekly@${spec.days.map((d) => DAY_NAMES[d]).join(",")} ${times}`;
  return `monthly@${spec.dates.join(",")} ${times}`;
}

const daysInMonth = (year: number, month: number) => new Date(year, month + 1, 0).getDate();

function dayMatches(spec: ClockSpec, day: Date): boolean {
  if (spec.kind === "daily") return true;
  if (spec.kind === "weekly") return spec.days.includes(day.getDay());
  // A date beyond the month's length fires on its last day.
  const last = daysInMonth(day.getFullYear(), day.getMonth());
  return spec.dates.some((d) => Math.min(d, last) === day.getDate());
}

// The first timetable moment strictly after `after`; with none in 62 days, a day later.
export function nextClockFire(spec: ClockSpec, after: number): number {
  const start = new Date(after);
  for (let i = 0; i < CLOCK_SEARCH_DAYS; i++) {
    const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
    if (!dayMatches(spec, day)) continue;
    for (const t of spec.times) {
      const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(t / 60), t % 60).getTime();
      if (at > after) return at;
    }
  }
  return after + DAY_MS;
}

export interface Window {
  start: string;
  end: string;
}

const WINDOW_TIME = /^([01]?\d|2[0-3]):[0-5]\d$/;

// Both ends or neither; returns the canonical "HH:mm" ends.
export function validateWindow(start: unknown, end: unknown): Window | null {
  const has = (v: unknown) => typeof v === "string" && v.trim() !== "";
  if (!has(start) && !has(end)) return null;
  if (!has(start) || !has(end)) throw new ScheduleError("A window needs both a start and an end (or clear both to restore all-day).");
  const s = String(start).trim();
  const e = String(end).trim();
  if (!WINDOW_TIME.test(s) || !WINDOW_TIME.test(e)) throw new ScheduleError(`Window times must be HH:mm (got "${s}" and "${e}").`);
  const w = { start: hhmm(parseTime(s)), end: hhmm(parseTime(e)) };
  if (w.start === w.end) {
    throw new ScheduleError("The window's start and end cannot be the same. Clear both for all day, or give a span such as 09:00-18:00.");
  }
  return w;
}

const minuteOf = (at: number) => {
  const d = new Date(at);
  return d.getHours() * 60 + d.getMinutes();
};

export function spansMidnight(w: Window): boolean {
  return parseTime(w.end) < parseTime(w.start);
}

export function inWindow(at: number, w: Window): boolean {
  const m = minuteOf(at);
  const s = parseTime(w.start);
  const e = parseTime(w.end);
  return s <= e ? m >= s && m <= e : m >= s || m <= e;
}

// A moment outside the window moves to the window's next start (today or tomorrow).
export function moveIntoWindow(at: number, w: Window | null): number {
  if (!w || inWindow(at, w)) return at;
  const d = new Date(at);
  const s = parseTime(w.start);
  const today = new Date(d.getFullYear(), d.getMonth(), d.getDate(), Math.floor(s / 60), s % 60).getTime();
  if (today > at) return today;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, Math.floor(s / 60), s % 60).getTime();
}
