// Reading Git's answers for the Git panel: the porcelain status with its branch header, the
// branch list, the diff statistics and the commit log; the rules for branch names; the short
// failure text of an operation; and the cleaning of a generated commit message.

export type GitEntryKind = "untracked" | "conflict" | "renamed" | "deleted" | "added" | "typechange" | "modified";

export interface GitEntry {
  index: string;
  worktree: string;
  path: string;
  // The original path of a rename or copy.
  from?: string;
  kind: GitEntryKind;
}

export interface GitBranchHeader {
  branch: string | null;
  detached: boolean;
  noCommits: boolean;
  upstream: string | null;
  ahead: number;
  behind: number;
  gone: boolean;
}

export interface GitStatus {
  header: GitBranchHeader;
  entries: GitEntry[];
}

const CONFLICTS = new Set(["DD", "AU", "UD", "UA", "DU", "AA", "UU"]);

export function entryKind(x: string, y: string): GitEntryKind {
  const pair = x + y;
  if (pair === "??") return "untracked";
  if (CONFLICTS.has(pair)) return "conflict";
  if (x === "R" || y === "R" || x === "C" || y === "C") return "renamed";
  if (y === "D" || (x === "D" && y === " ")) return "deleted";
  if (x === "A" && (y === " " || y === "M")) return "added";
  if (x === "T" || y === "T") return "typechange";
  return "modified";
}

export function parseBranchHeader(line: string): GitBranchHeader {
  const h: GitBranchHeader = { branch: null, detached: false, noCommits: false, upstream: null, ahead: 0, behind: 0, gone: false };
  let text = line.replace(/^## /, "");
  if (text.startsWith("HEAD (no branch)")) return { ...h, branch: "HEAD", detached: true };
  const fresh = /^(?:No commits yet on|Initial commit on) (.+)$/.exec(text);
  if (fresh) return { ...h, branch: fresh[1].trim(), noCommits: true };
  const bracket = /\s\[([^\]]*)\]$/.exec(text);
  if (bracket) {
    text = text.slice(0, bracket.index);
    for (const part of bracket[1].split(",").map((p) => p.trim())) {
      const m = /^(ahead|behind) (\d+)$/.exec(part);
      if (m) h[m[1] as "ahead" | "behind"] = Number(m[2]);
      else if (part === "gone") h.gone = true;
    }
  }
  const dots = text.indexOf("...");
  h.branch = dots >= 0 ? text.slice(0, dots) : text;
  h.upstream = dots >= 0 ? text.slice(dots + 3) || null : null;
  return h;
}

// "status --porcelain=v1 -z -b": entries split at NUL, a rename's original path in the next one.
export function parsePorcelain(out: string): GitStatus {
  const parts = out.split("\0");
  let header = parseBranchHeader("");
  const entries: GitEntry[] = [];
  for (let i = 0; i < parts.length; i++) {
    const p = parts[i];
    if (i === 0 && p.startsWith("## ")) {
      header = parseBranchHeader(p);
      continue;
    }
    if (p.length < 4) continue;
    const x = p[0];
    const y = p[1];
    const entry: GitEntry = { index: x, worktree: y, path: p.slice(3), kind: entryKind(x, y) };
    if (x === "R" || x === "C" || y === "R" || y === "C") {
      entry.from = parts[i + 1];
      i++;
    }
    entries.push(entry);
  }
  entries.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return { header, entries };
}

export interface GitBranch {
  name: string;
  current: boolean;
  upstream: string | null;
  committedAt: number | null;
}

export const BRANCH_FORMAT = "%(refname:short)%00%(HEAD)%00%(upstream:short)%00%(committerdate:unix)";

export function parseBranches(out: string): GitBranch[] {
  const branches: GitBranch[] = [];
  for (const line of out.split("\n")) {
    if (!line.trim()) continue;
    const [name, head, upstream, date] = line.split("\0");
    if (!name) continue;
    const at = Number(date);
    branches.push({ name, current: head === "*", upstream: upstream || null, committedAt: Number.isFinite(at) && date ? at : null });
  }
  return branches;
}

// "diff --numstat HEAD": added and deleted lines summed; binary files ("-") count nothing.
export function sumNumstat(out: string): { adds: number; dels: number } {
  let adds = 0;
  let dels = 0;
  for (const line of out.split("\n")) {
    const [a, d] = line.split("\t");
    if (/^\d+$/.test(a ?? "")) adds += Number(a);
    if (/^\d+$/.test(d ?? "")) dels += Number(d);
  }
  return { adds, dels };
}

export interface GitCommit {
  hash: string;
  subject: string;
  author: string;
  at: number;
}

export const LOG_FORMAT = "%h%x00%s%x00%an%x00%ct";

export function parseLog(out: string): GitCommit[] {
  return out
    .split("\n")
    .filter((l) => l.includes("\0"))
    .map((l) => {
      const [hash, subject, author, at] = l.split("\0");
      return { hash, subject: subject ?? "", author: author ?? "", at: Number(at) || 0 };
    });
}

export const BRANCH_NAME_MAX = 200;

// Names git itself would refuse, or that read as an option, are refused before any command runs.
export function isValidBranchName(raw: string): boolean {
  const name = raw.trim();
  if (!name || name.length > BRANCH_NAME_MAX) return false;
  if (name.startsWith("-") || name.startsWith("/")) return false;
  if (name.endsWith("/") || name.endsWith(".") || name.endsWith(".lock")) return false;
  if (name === "@" || name.includes("..") || name.includes("@{") || name.includes("//")) return false;
  return !/[\s~^:?*[\\\x00-\x1f\x7f]/.test(name);
}

// The last three meaningful lines of a failed operation's output, without git's prefixes.
export function failureSummary(stderr: string, stdout: string, code: number | null): string {
  const lines = `${stderr}\n${stdout}`
    .split("\n")
    .map((l) => l.replace(/^\s*(error|fatal|hint):\s*/i, "").trim())
    .filter((l) => l.length > 0);
  if (lines.length === 0) return `git exited with code ${code ?? "?"}`;
  return lines.slice(-3).join(" · ");
}

export function lastLine(text: string): string {
  const lines = text.split("\n").map((l) => l.trim()).filter(Boolean);
  return lines[lines.length - 1] ?? "";
}

// A generated commit message as the model wrote it, made plain: its thinking removed, a fence
// around the whole reply unwrapped, a quoted single line unquoted, trailing blanks trimmed and
// runs of blank lines shortened.
export function cleanCommitMessage(reply: string): string {
  let text = reply.replace(/<think>[\s\S]*?<\/think>/gi, "").replace(/^[\s\S]*<\/think>/i, "").trim();
  const fence = /^```[^\n]*\n([\s\S]*?)\n?```$/.exec(text);
  if (fence) text = fence[1].trim();
  if (!text.includes("\n")) {
    const quoted = /^(["'`“‘])([\s\S]*)(["'`”’])$/.exec(text);
    if (quoted && quoted[2].trim()) text = quoted[2].trim();
  }
  return text
    .split("\n")
    .map((l) => l.replace(/\s+$/, ""))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
