// The pure rules of the shell and file tools, as tables: what counts as a clean exit, how
// output is shaped and summarised, where a leading cd goes, which terminals read commands,
// which paths hold credentials, and how memory sections are found and replaced.
import { describe, expect, it } from "vitest";
import { estimateTokens } from "./files";
import { chunksOf, queryTerms, scoreChunk, withSection } from "./memory";
import { credentialKind } from "./read_rules";
import { setCallOverride } from "../../platform/native_call";
import { deniedNote, localNetworkFacts, unreachablePrivateHost } from "./local_network";
import { exitOneIsResult, exitSummary, leadingCd, shapeOutput } from "./shell_output";
import { duration, startsInterpreter } from "./tasks";

describe("the exit-1 rule", () => {
  it.each([
    ["grep -r foo .", true],
    ["rg foo", true],
    ["LC_ALL=C grep foo a.txt", true],
    ["/usr/bin/diff a b", true],
    ["[ -f x ]", true],
    ["test -d build", true],
    ["find . -name '*.rs'", true],
    ["git diff --stat", true],
    ["git -C repo grep foo", true],
    ["git -c core.pager=cat diff", true],
    ["git status", false],
    ["git -C diff status", false],
    ["grep foo a | wc -l", false],
    ["grep foo a > out", false],
    ["grep foo a; echo", false],
    ["grep `cat p` a", false],
    ["grep $(cat p) a", false],
    ["grep foo a &", false],
    ["grep foo\nls", false],
    ["make test", false],
    ["FOO=1", false],
  ])("%j → %s", (command, expected) => {
    expect(exitOneIsResult(command)).toBe(expected);
  });
});

describe("output shaping", () => {
  it("a clean run keeps each stream's head and points at the output file", () => {
    const s = shapeOutput("o".repeat(40_000), "", true);
    expect(s.stdout).toBe(`${"o".repeat(30_000)}\n[… 10000 more characters omitted; see the full output file]`);
    expect(s.shortened).toBe(true);
  });

  it("a failed run keeps a third of the head and two thirds of the tail, stderr at most half the budget", () => {
    const s = shapeOutput("a".repeat(3000) + "b".repeat(3000), "c".repeat(9000) + "d".repeat(3000), false);
    // stderr: min(12000, max(1000, 5000)) = 5000; stdout: the remaining 5000.
    expect(s.stdout).toBe(`${"a".repeat(1666)}\n[… 1000 characters omitted from the middle …]\n${"a".repeat(334)}${"b".repeat(3000)}`);
    expect(s.stderr).toBe(`${"c".repeat(1666)}\n[… 7000 characters omitted from the middle …]\n${"c".repeat(334)}${"d".repeat(3000)}`);
  });

  it("short stderr leaves the rest of the budget to stdout, and nothing short is touched", () => {
    const s = shapeOutput("x".repeat(9500), "e".repeat(400), false);
    expect(s.stdout).toBe("x".repeat(9500));
    expect(s.stderr).toBe("e".repeat(400));
    expect(s.shortened).toBe(false);
  });
});

describe("the exit summary", () => {
  it.each([
    ["warning: unused\nnote: see docs\nsrc/a.c:3: error: missing ;\nmore", 1, "src/a.c:3: error: missing ;"],
    ["hint: try again\nsomething odd happened", 2, "something odd happened"],
    ["E: Unable to locate package foo", 100, "E: Unable to locate package foo"],
    ["Traceback (most recent call last):\n  File x", 1, "Traceback (most recent call last):"],
    ["", 3, "exit 3"],
    ["warning: only warnings", -9, "Killed by a signal"],
    ["", null, "No exit code"],
    ["x".repeat(400) + " error", 1, "x".repeat(300)],
  ])("%j (%s) → %j", (stderr, code, expected) => {
    expect(exitSummary(stderr, code)).toBe(expected);
  });
});

describe("a leading cd", () => {
  it.each([
    ["cd src && make", "src"],
    ["cd /d C:\\work; dir", "C:\\work"],
    ['cd "my dir"\nls', "my dir"],
    ["cd 'a b' && ls", "a b"],
    ["  cd /abs/path;ls", "/abs/path"],
    ["cd src", null],
    ["echo cd x && ls", null],
  ])("%j → %j", (command, expected) => {
    expect(leadingCd(command)).toBe(expected);
  });
});

describe("terminals that read commands", () => {
  it.each([
    ["python3", true],
    ["python3.11 -q", true],
    ["python3 -i script.py", true],
    ["python3 script.py", false],
    ["python3 -m http.server", false],
    ["node", true],
    ["node server.js", false],
    ["bash", false],
    ["bash -i", false],
    ["/bin/zsh", false],
    ["FOO=1 env psql mydb", true],
    ["psql -c 'select 1' mydb", false],
    ["sqlite3 data.db", true],
    ["ssh host", true],
    ["ssh host uptime", false],
    ["npm run dev", false],
    ["tail -f log", false],
  ])("%j → %s", (command, expected) => {
    expect(startsInterpreter(command)).toBe(expected);
  });
});

describe("credential paths", () => {
  const roots = ["/home/u/proj"];
  it.each([
    ["/home/u/.ssh/id_ed25519", "ssh"],
    ["/home/u/.ssh", "ssh"],
    ["/root/.ssh/config", "ssh"],
    ["/home/u/.local/share/vek-agent/dev-secrets/gateway-key.x.bin", "secret_store"],
    ["/home/u/.vek-agent/secrets.json", "app_secrets"],
    ["/home/u/.vek-agent/logs/panic.log", null],
    ["/home/u/other/.env", "env_file"],
    ["/home/u/other/.env.production", "env_file"],
    ["/home/u/proj/.env", null],
    ["/home/u/proj/sub/.env.local", null],
    ["/home/u/proj/src/main.rs", null],
    ["/home/u/environment.txt", null],
  ])("%j → %s", (path, expected) => {
    expect(credentialKind(path, roots)).toBe(expected);
  });
});

describe("memory sections", () => {
  it.each([
    ["", "Build", "make", "# Project memory\n\n## Build\n\nmake\n", false],
    ["# Project memory\n\n## Build\n\nold\n\n## Test\n\nnpm t\n", "Build", "new", "# Project memory\n\n## Build\n\nnew\n\n## Test\n\nnpm t\n", true],
    ["# Project memory\n\n## Build\n\nold\n### Detail\nmore\n", "Build", "new", "# Project memory\n\n## Build\n\nnew\n", true],
    ["# Notes\n\n## Test\n\nnpm t", "Build", "make", "# Notes\n\n## Test\n\nnpm t\n\n## Build\n\nmake\n", false],
    ["## Build system\n\nx\n", "Build", "y", "## Build system\n\nx\n\n## Build\n\ny\n", false],
  ])("%j + %s", (existing, heading, content, expected, replaced) => {
    expect(withSection(existing, heading, content)).toEqual({ text: expected, replaced });
  });

  it("chunks at headings and scores heading hits three times body hits", () => {
    const chunks = chunksOf("/m.md", "intro\n# Build\nuse ninja\n## Test\nrun ninja test\n");
    expect(chunks.map((c) => [c.line, c.heading])).toEqual([
      [1, ""],
      [2, "Build"],
      [4, "Test"],
    ]);
    const terms = queryTerms("Build ninja");
    expect(chunks.map((c) => scoreChunk(c, terms))).toEqual([0, 3 + 1 + 1, 1]);
  });

  it.each([
    ["Build, ninja!", ["build", "ninja"]],
    ["a v1.2 x_y", ["v1.2", "x_y"]],
    ["数据库", ["数据", "据库"]],
    ["表", ["表"]],
    ["迁移 plan", ["迁移", "plan"]],
  ])("terms of %j", (query, expected) => {
    expect(queryTerms(query)).toEqual(expected);
  });
});

describe("small measures", () => {
  it.each([
    ["abcd", 1],
    ["abcde", 2],
    ["数据库", 3],
    ["ab数", 2],
  ])("tokens of %j", (s, n) => {
    expect(estimateTokens(s)).toBe(n);
  });

  it.each([
    [450, "450ms"],
    [1500, "1s"],
    [59_000, "59s"],
    [60_000, "1m"],
    [125_000, "2m5s"],
  ])("duration %d", (ms, words) => {
    expect(duration(ms)).toBe(words);
  });
});

describe("the private host an unreachable-network message names", () => {
  it.each([
    ["ssh: connect to host 192.168.77.1 port 22: No route to host", "192.168.77.1"],
    ["curl: (7) Failed to connect to 10.0.0.5 port 80: Host is unreachable", "10.0.0.5"],
    ["connect EHOSTUNREACH 172.20.1.9:5432", "172.20.1.9"],
    ["PING 169.254.1.1\nFrom 169.254.0.2 icmp_seq=1 Destination Host Unreachable\nNetwork is unreachable", "169.254.1.1"],
    ["ssh: connect to host 8.8.8.8 port 22: No route to host", null],
    ["connect to 172.32.0.1: No route to host", null],
    ["connect to 192.168.1.300: No route to host", null],
    ["fetched 192.168.0.4 fine", null],
    ["", null],
  ])("%j", (output, host) => {
    expect(unreachablePrivateHost(output)).toBe(host);
  });
});

// The permission itself exists only on platforms whose probe can answer "denied"; the probe's
// answers are given here the way such a platform would give them.
describe("the local-network facts of a command's output", () => {
  it.each([
    ["denied", { localNetwork: { host: "10.1.2.3", state: "denied" }, localNetworkNote: deniedNote("10.1.2.3") }],
    ["granted", { localNetwork: null, localNetworkNote: null }],
    ["unsupported", { localNetwork: null, localNetworkNote: null }],
    ["throws", { localNetwork: null, localNetworkNote: null }],
  ])("probe %s", async (state, facts) => {
    const asked: unknown[] = [];
    setCallOverride(async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
      asked.push([command, args]);
      if (state === "throws") throw new Error("UNAVAILABLE: probe failed");
      return { state } as T;
    });
    try {
      expect(await localNetworkFacts("curl: (7) Failed to connect to 10.1.2.3 port 80: No route to host")).toEqual(facts);
      expect(asked).toEqual([["local_network_probe", { host: "10.1.2.3", port: null }]]);
      asked.length = 0;
      expect(await localNetworkFacts("all fine")).toEqual({ localNetwork: null, localNetworkNote: null });
      expect(asked).toEqual([]);
    } finally {
      setCallOverride(null);
    }
  });
});
