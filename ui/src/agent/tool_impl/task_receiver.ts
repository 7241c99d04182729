// Who receives what task_input types, and what that input can make it do. The native side
// reports the terminal's foreground (the programs that may read it, the line discipline's
// mode, the alternate screen); each kind of receiver has its own rule, and the strictest rule
// of every program that may be reading decides.
import type { RiskLevel } from "../approvals/risk";

export interface Foreground {
  program: string;
  programs: string[];
  lineMode: boolean;
  alternateScreen: boolean;
}

export type ReceiverKind = "shell" | "screen" | "interpreter" | "program";

// Interpreters and remote shells: what is typed there runs, but not as a local shell command,
// so the policy cannot judge it. A local shell's input is a shell command and is graded as one.
export const LOCAL_SHELLS = new Set(["bash", "sh", "zsh", "fish", "dash", "ksh", "tcsh", "csh"]);
export const REPLS = new Set([
  "python", "python2", "python3", "ipython", "bpython",
  "node", "deno", "bun", "irb", "ruby", "perl", "php", "lua", "luajit", "julia", "R", "ghci", "erl", "iex", "tclsh",
  "jshell", "scala", "clojure", "ssh", "telnet", "nc",
]);
export const DATABASE_CLIENTS = new Set(["psql", "mysql", "mariadb", "sqlite3", "redis-cli", "mongo", "mongosh", "cqlsh"]);
// Shells the list above leaves out, and programs that run what they read as commands or with
// another user's rights: their input is a command line the policy never sees whole.
const MORE_SHELLS = new Set(["mksh", "yash", "ash", "busybox", "nu", "elvish", "xonsh", "rc", "es", "pwsh"]);
const COMMAND_RUNNERS = new Set(["xargs", "parallel", "sudo", "su", "doas", "pkexec", "runuser", "expect", "gdb", "lldb"]);
// Programs that draw the whole screen and read single keys.
const FULL_SCREEN = new Set([
  "less", "more", "most", "pg", "man", "vi", "vim", "nvim", "view", "vimdiff", "nano", "pico", "emacs", "micro", "joe", "jed",
  "mcedit", "ne", "kak", "hx", "helix", "top", "htop", "btop", "atop", "iotop", "tig", "lazygit", "gitui", "mc", "ranger",
  "nnn", "vifm", "lf", "tmux", "screen", "zellij", "mutt", "neomutt", "w3m", "lynx", "links", "elinks", "fzf", "watch",
]);

// The forms a process name is matched under: login shells' "-bash", Debian's "vim.basic",
// versioned interpreters' "python3.11".
function nameForms(name: string): string[] {
  const base = (name.split("/").pop() ?? "").replace(/^-/, "");
  const stem = base.split(".")[0];
  return [...new Set([base, stem, base.replace(/[\d.]+$/, ""), stem.replace(/\d+$/, "")])].filter(Boolean);
}

function knownKind(name: string): ReceiverKind | null {
  const forms = nameForms(name);
  const any = (set: Set<string>) => forms.some((f) => set.has(f));
  if (any(REPLS) || any(DATABASE_CLIENTS) || any(COMMAND_RUNNERS)) return "interpreter";
  if (any(LOCAL_SHELLS) || any(MORE_SHELLS)) return "shell";
  if (any(FULL_SCREEN)) return "screen";
  return null;
}

// The foreground of a shell_task_output answer; null when absent or without a program name.
export function parseForeground(raw: unknown): Foreground | null {
  if (!raw || typeof raw !== "object") return null;
  const f = raw as Record<string, unknown>;
  const program = typeof f.program === "string" ? f.program : "";
  const programs = Array.isArray(f.programs) ? f.programs.filter((p): p is string => typeof p === "string" && p !== "") : [];
  if (!program && programs.length === 0) return null;
  return { program, programs, lineMode: f.lineMode === true, alternateScreen: f.alternateScreen === true };
}

// Every kind of receiver the foreground may be. A program that is none of the known ones is
// a line-mode program when the terminal collects lines for it, else one that reads keys.
export function receiverKinds(fg: Foreground): ReceiverKind[] {
  const kinds = new Set<ReceiverKind>();
  let unknown = false;
  for (const name of new Set([fg.program, ...fg.programs].filter(Boolean))) {
    const kind = knownKind(name);
    if (kind) kinds.add(kind);
    else unknown = true;
  }
  if (fg.alternateScreen) kinds.add("screen");
  if (unknown) kinds.add(fg.lineMode ? "program" : "screen");
  return [...kinds];
}

export type InputVerdict =
  | { kind: "pass" }
  | { kind: "shell"; line: string }
  | { kind: "level"; risk: RiskLevel; reason: string };

export interface TypedInput {
  text: string;
  key: string | null;
  enter: boolean;
}

// Keys that neither recall nor move through a line: a line editor runs what was typed.
const LINE_KEYS = new Set(["enter", "tab", "backspace", "space", "ctrl-c", "ctrl-d", "ctrl-l"]);
// Keys that move through a full-screen program without changing anything.
const NAVIGATION_KEYS = new Set(["up", "down", "left", "right", "space", "ctrl-c", "ctrl-l"]);
// Quitting a pager.
const QUIT_TEXTS = new Set(["q", "Q"]);
const BACKSPACES = new Set(["\x7f", "\b"]);

// Control characters a line editor acts on, beyond Tab, Enter and Backspace.
export function hasEditingControls(s: string): boolean {
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === "\t" || ch === "\r" || ch === "\n" || BACKSPACES.has(ch)) continue;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

// The line as the editor holds it once Backspace has deleted characters, and Enter (\r or
// \n) as newlines; null when a Backspace reaches back past the start, into text nobody here
// typed or graded.
export function editedLine(s: string): string | null {
  const out: string[] = [];
  for (const ch of s.replace(/\r\n?/g, "\n")) {
    if (!BACKSPACES.has(ch)) {
      out.push(ch);
      continue;
    }
    const last = out.pop();
    if (last === undefined || last === "\n") return null;
  }
  return out.join("");
}

const EDITOR_REASON = "Typed into a shell with control characters: its line editor could run something other than the text shown";
const BACK_PAST_START_REASON = "Typed into a shell with Backspace past the start of the text: the line that runs is not the one shown";
const screenReason = (program: string) => `Typed into a full-screen program (${program}); anything but moving around and quitting can change or run things there`;
const interpreterReason = (program: string) => `Typed into an interactive program (${program}); what it runs is outside the shell policy`;
const keyReason = (key: string) => `The ${key} key recalls or edits a line in the shell, so what runs next was never graded`;
const dataReason = (program: string) => `Typed into ${program}, which reads it as data for the task the user approved`;

// What a key adds to the line being edited.
function keyText(key: string | null): string {
  if (key === "backspace") return "\x7f";
  if (key === "tab") return "\t";
  if (key === "space") return " ";
  return "";
}

function shellVerdict(input: TypedInput, pending: string): InputVerdict {
  if (input.key && !LINE_KEYS.has(input.key)) return { kind: "level", risk: "escalated", reason: keyReason(input.key) };
  if (hasEditingControls(input.text)) return { kind: "level", risk: "escalated", reason: EDITOR_REASON };
  const added = input.text + keyText(input.key);
  const line = editedLine(pending + added);
  if (line === null) return { kind: "level", risk: "escalated", reason: BACK_PAST_START_REASON };
  // Text left on the line runs nothing yet (a half-typed line need not even parse): the whole
  // line is graded when Enter sends it.
  const sends = input.enter || input.key === "enter" || /[\r\n]/.test(added);
  if (!sends || !line.trim()) return { kind: "pass" };
  return { kind: "shell", line: line.trim() };
}

function screenVerdict(input: TypedInput, program: string): InputVerdict {
  const keyPasses = !input.key || NAVIGATION_KEYS.has(input.key);
  const textPasses = !input.text || QUIT_TEXTS.has(input.text.trim());
  return keyPasses && textPasses ? { kind: "pass" } : { kind: "level", risk: "escalated", reason: screenReason(program) };
}

function interpreterVerdict(input: TypedInput, program: string): InputVerdict {
  if (input.key && !LINE_KEYS.has(input.key)) return { kind: "level", risk: "escalated", reason: keyReason(input.key) };
  if (!input.text.trim()) return { kind: "pass" };
  return { kind: "level", risk: "escalated", reason: interpreterReason(program) };
}

function programVerdict(input: TypedInput, program: string): InputVerdict {
  if ((input.key && !LINE_KEYS.has(input.key)) || hasEditingControls(input.text)) {
    return { kind: "level", risk: "escalated", reason: `${dataReason(program)}, but with control characters it may act on` };
  }
  if (!input.text.trim()) return { kind: "pass" };
  return { kind: "level", risk: "write", reason: dataReason(program) };
}

// The verdict of one kind of receiver; `pending` is what this tool typed into the shell's
// line earlier and left unsent.
export function judgeInput(kind: ReceiverKind, input: TypedInput, program: string, pending = ""): InputVerdict {
  switch (kind) {
    case "shell":
      return shellVerdict(input, pending);
    case "screen":
      return screenVerdict(input, program);
    case "interpreter":
      return interpreterVerdict(input, program);
    case "program":
      return programVerdict(input, program);
  }
}

// What stays on a shell's line after this input: the text after the last Enter, nothing once
// Ctrl-C discarded the line (or the input left the line unknown).
export function lineLeftPending(input: TypedInput, pending: string): string {
  if (input.key === "ctrl-c" || input.key === "enter" || input.enter) return "";
  const line = editedLine(pending + input.text + keyText(input.key));
  if (line === null) return "";
  return line.slice(line.lastIndexOf("\n") + 1);
}
