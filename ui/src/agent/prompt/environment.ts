// The environment the model is told about: today's date in the user's zone, and the machine
// environment text built from the native machine facts and the workspace.

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

interface LocalDate {
  weekday: string;
  date: string;
  offsetMinutes: number;
  zoneName: string | null;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

function ymd(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, "0")}-${pad2(month)}-${pad2(day)}`;
}

// Wall-clock fields of the instant in the named zone.
function zoneFields(now: Date, timeZone: string): { y: number; mo: number; d: number; h: number; mi: number; s: number } {
  const fmt = new Intl.DateTimeFormat("en-US", {
    timeZone,
    hourCycle: "h23",
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  const parts: Record<string, number> = {};
  for (const p of fmt.formatToParts(now)) {
    if (p.type !== "literal") parts[p.type] = Number(p.value);
  }
  return { y: parts.year, mo: parts.month, d: parts.day, h: parts.hour, mi: parts.minute, s: parts.second };
}

function localDate(now: Date, timeZone: string | null | undefined): LocalDate {
  if (timeZone) {
    const f = zoneFields(now, timeZone);
    const wallAsUtc = Date.UTC(f.y, f.mo - 1, f.d, f.h, f.mi, f.s);
    const offsetMinutes = Math.round((wallAsUtc - Math.floor(now.getTime() / 1000) * 1000) / 60_000);
    const weekday = WEEKDAYS[new Date(Date.UTC(f.y, f.mo - 1, f.d)).getUTCDay()];
    return { weekday, date: ymd(f.y, f.mo, f.d), offsetMinutes, zoneName: timeZone };
  }
  let zoneName: string | null = null;
  try {
    zoneName = Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    zoneName = null;
  }
  return {
    weekday: WEEKDAYS[now.getDay()],
    date: ymd(now.getFullYear(), now.getMonth() + 1, now.getDate()),
    offsetMinutes: -now.getTimezoneOffset(),
    zoneName,
  };
}

function utcOffset(minutes: number): string {
  const sign = minutes < 0 ? "-" : "+";
  const abs = Math.abs(minutes);
  return `UTC${sign}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

// "- Today's date: Wednesday, 2026-12-16 (UTC+01:00, Europe/Berlin)"
export function todayLine(now: Date, timeZone?: string | null): string {
  const local = localDate(now, timeZone);
  const zone = local.zoneName ? `, ${local.zoneName}` : "";
  return `- Today's date: ${local.weekday}, ${local.date} (${utcOffset(local.offsetMinutes)}${zone})`;
}

// ---- machine environment text ----

export interface MachineToolFact {
  name: string;
  version: string;
}

export interface MachineFacts {
  os: string;
  arch: string;
  defaultShell: string;
  tools: readonly MachineToolFact[];
}

export interface WorkspaceRoot {
  path: string;
  // The root's own name, when it has one.
  name?: string | null;
}

export interface WorkspaceFacts {
  name: string;
  roots: readonly WorkspaceRoot[];
}

function folderName(path: string): string {
  const parts = path.replace(/[\\/]+$/, "").split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

function shellName(shell: string): string {
  return folderName(shell).toLowerCase();
}

function isMacOs(os: string): boolean {
  const o = os.toLowerCase();
  return o === "macos" || o === "darwin";
}

function workspaceLines(workspace: WorkspaceFacts | null): string[] {
  if (!workspace || workspace.roots.length === 0) return ["workspace=not set"];
  if (workspace.roots.length === 1) return [`workspace=${workspace.name} (${workspace.roots[0].path})`];
  const out = [`workspace=${workspace.name} (${workspace.roots.length} directories, no primary)`];
  for (const root of workspace.roots) {
    const own = root.name && root.name !== folderName(root.path) ? ` (${root.name})` : "";
    out.push(`  ${root.path}${own}`);
  }
  out.push(
    "Every path passed to a file tool must be absolute. `run_shell` and `run_background` need an absolute `cwd`. " +
      "File links in your reply and paths in `outputs` must be absolute. Writes inside any of these roots need no approval.",
  );
  return out;
}

function toolsLine(tools: readonly MachineToolFact[]): string {
  if (tools.length === 0) return "available tools=none detected";
  return "available tools=" + tools.map((t) => `${t.name}: ${t.version}`).join("; ");
}

const ZSH_NOTE =
  "zsh: `status`, `path`, `cdpath`, `fpath` and `manpath` are reserved variables (assigning `path` changes PATH), so never use them as your own variable names. " +
  "Globs differ from bash: commands run with `nomatch` unset, so a glob that matches nothing is passed on literally, and an unquoted `$var` is not split at spaces; quote patterns meant for other programs.";

const MACOS_NOTE = "macOS: there is no `timeout` command; bound a command's run time with `run_shell`'s `timeout_ms` instead.";

export function machineEnvironmentText(machine: MachineFacts, workspace: WorkspaceFacts | null): string {
  const out = [`OS=${machine.os}; arch=${machine.arch}; shell=${machine.defaultShell}`, ...workspaceLines(workspace), toolsLine(machine.tools)];
  if (shellName(machine.defaultShell) === "zsh") out.push(ZSH_NOTE);
  if (isMacOs(machine.os)) out.push(MACOS_NOTE);
  return out.join("\n");
}
