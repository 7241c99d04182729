// How a finished shell command is judged and shown to the model: the clean rule (exit 1 of a
// plain search or comparison is a result), the output shaped to a budget, the exit notes and
// the summary line that names the error.

const SEARCH_PROGRAMS = new Set(["grep", "rg", "find", "diff", "test", "["]);
const COMPOUND = ["|", "&", ";", "\n", "`", "$(", ">", "<"];
const GIT_VALUE_OPTIONS = new Set(["-C", "-c"]);

function words(command: string): string[] {
  return command.trim().split(/\s+/).filter(Boolean);
}

function fileName(word: string): string {
  const unquoted = word.replace(/^['"]|['"]$/g, "");
  const at = unquoted.lastIndexOf("/");
  return at >= 0 ? unquoted.slice(at + 1) : unquoted;
}

// A simple command whose exit 1 means "no match", "differences found" or "condition false".
export function exitOneIsResult(command: string): boolean {
  if (COMPOUND.some((c) => command.includes(c))) return false;
  const w = words(command);
  let i = 0;
  while (i < w.length && /^[A-Za-z_][A-Za-z0-9_]*=/.test(w[i])) i++;
  if (i >= w.length) return false;
  const program = fileName(w[i]);
  if (SEARCH_PROGRAMS.has(program)) return true;
  if (program !== "git") return false;
  for (let j = i + 1; j < w.length; j++) {
    if (GIT_VALUE_OPTIONS.has(w[j])) {
      j++;
      continue;
    }
    if (w[j].startsWith("-")) continue;
    return w[j] === "diff" || w[j] === "grep";
  }
  return false;
}

export function isClean(command: string, exitCode: number | null): boolean {
  return exitCode === 0 || (exitCode === 1 && exitOneIsResult(command));
}

export const CLEAN_BUDGET = 30_000;
export const FAILED_BUDGET = 10_000;

function keepHead(text: string, allowance: number): string {
  const dropped = text.length - allowance;
  return `${text.slice(0, allowance)}\n[… ${dropped} more characters omitted; see the full output file]`;
}

function keepEnds(text: string, allowance: number): string {
  const head = Math.floor(allowance / 3);
  const tail = allowance - head;
  const omitted = text.length - allowance;
  return `${text.slice(0, head)}\n[… ${omitted} characters omitted from the middle …]\n${text.slice(text.length - tail)}`;
}

export interface Shaped {
  stdout: string;
  stderr: string;
  shortened: boolean;
  budget: number;
}

// stderr gets up to half the budget (at least 1000 characters), stdout the rest; a clean run
// keeps each stream's head, any other run its first third and last two thirds.
export function shapeOutput(stdout: string, stderr: string, clean: boolean): Shaped {
  const budget = clean ? CLEAN_BUDGET : FAILED_BUDGET;
  const errAllowance = Math.min(stderr.length, Math.max(1000, budget / 2));
  const outAllowance = budget - errAllowance;
  const shape = (s: string, allowance: number) => (s.length <= allowance ? s : clean ? keepHead(s, allowance) : keepEnds(s, allowance));
  const out = shape(stdout, outAllowance);
  const err = shape(stderr, errAllowance);
  return { stdout: out, stderr: err, shortened: out !== stdout || err !== stderr, budget };
}

export function outputNote(stdoutBytes: number, stderrBytes: number, budget: number, failed: boolean, outputPath: string | null): string {
  let note = `The command printed ${stdoutBytes} bytes on stdout and ${stderrBytes} bytes on stderr; at most ${budget} characters are shown here.`;
  if (failed) note += " The end of each stream is kept because that is where errors are.";
  if (outputPath) note += ` The complete output is in ${outputPath}; read it from there (read_file or grep) instead of running the command again just to see it.`;
  return note;
}

export const EXIT_ONE_NOTE =
  'exit 1 for this command means "no match / differences found / condition false", not a failure. Treat it as a result, not an error.';

const ERROR_LINE =
  /\b(error|fatal|panic|exception|traceback|denied|refused|timed out|unable to|cannot|no such|not found|killed|core dumped|segmentation fault)\b/i;
const WARNING_LINE = /^\s*(warning|warn|note|hint|info)\b|^\s*\[?(warning|warn|note|hint)\]?:/i;
const SUMMARY_MAX = 300;

export function exitWords(code: number | null): string {
  if (code === null) return "No exit code";
  if (code < 0) return "Killed by a signal";
  return `exit ${code}`;
}

// The first line of the error stream that reads as an error, else its first line that is not
// a warning, else the exit words.
export function exitSummary(stderr: string, code: number | null): string {
  const lines = stderr.split("\n").map((l) => l.trim()).filter(Boolean);
  const candidates = lines.filter((l) => !WARNING_LINE.test(l));
  const line = candidates.find((l) => ERROR_LINE.test(l) || /^E:/.test(l)) ?? candidates[0];
  if (!line) return exitWords(code);
  return line.length > SUMMARY_MAX ? line.slice(0, SUMMARY_MAX) : line;
}

export function failedExitNote(code: number | null): string {
  return (
    `The command finished with ${exitWords(code)}. This is the command's own result, not a tool error: read stdout/stderr above and decide ` +
    "whether to fix the command and rerun (at most twice), or whether the non-zero exit is expected here and you can move on."
  );
}

// The directory of a leading `cd` (optionally `/d`), quoted or not, before "&&", ";" or a line break.
export function leadingCd(command: string): string | null {
  const m = command.match(/^\s*cd\s+(?:\/d\s+)?("([^"]+)"|'([^']+)'|([^\s;&]+))\s*(?:&&|;|\n)/);
  if (!m) return null;
  return m[2] ?? m[3] ?? m[4] ?? null;
}
