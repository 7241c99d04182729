import { describe, expect, it } from "vitest";
import { cleanCommitMessage, entryKind, failureSummary, isValidBranchName, parseBranches, parseBranchHeader, parseLog, parsePorcelain, sumNumstat } from "./git_status";

describe("porcelain status", () => {
  it.each([
    ["??", "untracked"], ["UU", "conflict"], ["AA", "conflict"], ["DU", "conflict"], ["R ", "renamed"], [" C", "renamed"],
    [" D", "deleted"], ["D ", "deleted"], ["A ", "added"], ["AM", "added"], ["T ", "typechange"], [" M", "modified"], ["MM", "modified"], ["AD", "deleted"],
  ])("%j is %s", (pair, kind) => {
    expect(entryKind(pair[0], pair[1])).toBe(kind);
  });

  it.each([
    ["## main...origin/main [ahead 2, behind 1]", { branch: "main", upstream: "origin/main", ahead: 2, behind: 1, gone: false }],
    ["## main...origin/main [gone]", { branch: "main", upstream: "origin/main", gone: true }],
    ["## feature/x", { branch: "feature/x", upstream: null, ahead: 0 }],
    ["## HEAD (no branch)", { branch: "HEAD", detached: true }],
    ["## No commits yet on main", { branch: "main", noCommits: true }],
    ["## Initial commit on dev", { branch: "dev", noCommits: true }],
  ])("header %s", (line, expected) => {
    expect(parseBranchHeader(line)).toMatchObject(expected);
  });

  it("splits at NUL, takes a rename's original path and sorts by path", () => {
    const out = "## main\x00 M z.txt\x00R  new name.txt\x00old name.txt\x00?? a dir/b.txt\x00x\x00";
    const s = parsePorcelain(out);
    expect(s.header.branch).toBe("main");
    expect(s.entries).toEqual([
      { index: "?", worktree: "?", path: "a dir/b.txt", kind: "untracked" },
      { index: "R", worktree: " ", path: "new name.txt", from: "old name.txt", kind: "renamed" },
      { index: " ", worktree: "M", path: "z.txt", kind: "modified" },
    ]);
  });
});

describe("branches, statistics and the log", () => {
  it("reads the branch list", () => {
    expect(parseBranches("main\x00*\x00origin/main\x001700000000\ndev\x00 \x00\x00\n\n")).toEqual([
      { name: "main", current: true, upstream: "origin/main", committedAt: 1700000000 },
      { name: "dev", current: false, upstream: null, committedAt: null },
    ]);
  });

  it("sums numstat, binary files counting nothing", () => {
    expect(sumNumstat("3\t1\ta.txt\n-\t-\tpic.png\n10\t0\tb.txt\n")).toEqual({ adds: 13, dels: 1 });
  });

  it("reads the log", () => {
    expect(parseLog("abc1234\x00Fix it\x00Ann\x001700000000\ndef5678\x00Start\x00Bo\x001600000000")).toEqual([
      { hash: "abc1234", subject: "Fix it", author: "Ann", at: 1700000000 },
      { hash: "def5678", subject: "Start", author: "Bo", at: 1600000000 },
    ]);
  });
});

describe("branch names", () => {
  it.each([
    ["feature/login", true], ["  fix-1  ", true], ["", false], ["-x", false], ["/x", false], ["x/", false], ["x.", false],
    ["x.lock", false], ["@", false], ["a..b", false], ["a@{1}", false], ["a//b", false], ["a b", false], ["a~1", false],
    ["a^", false], ["a:b", false], ["a?", false], ["a*", false], ["a[", false], ["a\\b", false], ["a\u0007", false], ["x".repeat(201), false], ["x".repeat(200), true],
  ])("%j valid: %s", (name, valid) => {
    expect(isValidBranchName(name)).toBe(valid);
  });
});

describe("failures and messages", () => {
  it("keeps the last three meaningful lines without git's prefixes", () => {
    expect(failureSummary("hint: one\nerror: two\n\nfatal: three\n", "four\n", 1)).toBe("two · three · four");
    expect(failureSummary("", "", 128)).toBe("git exited with code 128");
  });

  it.each([
    ["a fenced, quoted reply", "```\n\"Add login form\"\n```", "Add login form"],
    ["a fence with a language", "```text\nFix parser\n\nHandle empty input.\n```", "Fix parser\n\nHandle empty input."],
    ["thinking removed", "<think>hmm</think>\nUpdate docs", "Update docs"],
    ["a quoted single line", "'Bump version'", "Bump version"],
    ["blank runs collapsed, trailing blanks trimmed", "Subject  \n\n\n\nBody   ", "Subject\n\nBody"],
    ["quotes inside several lines are kept", "\"a\"\nb", "\"a\"\nb"],
  ])("cleans %s", (_name, reply, message) => {
    expect(cleanCommitMessage(reply)).toBe(message);
  });
});
