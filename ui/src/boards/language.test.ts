// The small languages of boards: durations, value paths, templates and formats, command
// placeholders and quoting, the command environment, board keys and key chords.
import { describe, expect, it } from "vitest";
import { commandEnvironment, displayCommand, quoteArg, renderCommand } from "./commands";
import { boardDirectory, boardKey, chordMatches, isBoardFolderName, normaliseRoot } from "./keys";
import { formatTemplate, formatValue, isValuePath, lookupPath, parseDuration } from "./values";

describe("durations", () => {
  it.each([
    [3, 3000],
    [0.5, 500],
    ["90s", 90_000],
    [" 5 M ", 300_000],
    ["2h", 7_200_000],
    ["1d", 86_400_000],
    ["1.5s", 1500],
    [0, null],
    [-3, null],
    ["0s", null],
    ["90", null],
    ["5w", null],
    ["", null],
    [null, null],
    [true, null],
  ])("%j -> %j", (value, ms) => expect(parseDuration(value)).toBe(ms));
});

describe("value paths", () => {
  const value = { items: [{ name: "a", n: 1, tag: 7 }, { name: "b", n: 2, tag: "7" }], meta: { count: 2 }, "odd-key": true };
  it.each([
    ["meta.count", 2],
    ["items[1].name", "b"],
    ["items[].name", ["a", "b"]],
    ["items[name=b].n", 2],
    ["items[tag=7].name", "a"],
    ["items[name=zzz].n", undefined],
    ["items[5].name", undefined],
    ["meta.nothing.deeper", undefined],
    ["odd-key", true],
  ])("%s -> %j", (path, want) => expect(lookupPath(value, path)).toEqual(want));

  it.each([
    ["a.b", true],
    ["a[0][1]", true],
    ["a[].b", true],
    ["a[k=v]", true],
    ["", false],
    [".a", false],
    ["a..b", false],
    ["a.", false],
    ["a[0]b", false],
    ["a[", false],
    ["a]b", false],
    ["a[=v]", false],
  ])("%j is a path: %s", (path, ok) => expect(isValuePath(path)).toBe(ok));
});

describe("formats and templates", () => {
  const en = { language: "en-US", now: 1_000_000_000 };
  const zh = { language: "zh-CN", now: 1_000_000_000 };
  it.each([
    [0.4567, "pct", "45.67%"],
    [0.5, "pct", "50%"],
    ["12.5", "percent", "12.5%"],
    [1234.6, "int", "1,235"],
    [2, "fixed1", "2.0"],
    [2.345, "fixed2", "2.35"],
    [512, "bytes", "512 B"],
    [1536, "bytes", "1.5 KB"],
    [5 * 1024 ** 3, "bytes", "5.0 GB"],
    [3_723_000, "dur", "1h 2m"],
    [65_000, "dur", "1m 05s"],
    [4_250, "dur", "4.3s"],
    [20, "dur", "0.1s"],
    [42_000, "dur", "42s"],
    [1234, "compact", "1.2K"],
    ["abc", "pct", "abc"],
    [{ a: 1 }, undefined, '{"a":1}'],
    [null, "int", ""],
  ])("%j as %s -> %s", (v, f, want) => expect(formatValue(v, f, en)).toBe(want));

  it("writes large numbers the Chinese way in a Chinese interface", () => {
    expect(formatValue(123_456_789, "compact", zh)).toBe("1.2亿");
    expect(formatValue(25_000, "compact", zh)).toBe("2.5万");
    expect(formatValue(30_000, "compact", zh)).toBe("3万");
  });

  it("tells times relative to now", () => {
    expect(formatValue(1_000_000_000 - 90_000, "ago", en)).toBe("1 minute ago");
    expect(formatValue(1_000_000_000 + 30_000, "ago", en)).toBe("in 0 seconds");
    expect(formatValue(1_000_000_000 - 3 * 86_400_000, "ago", en)).toBe("3 days ago");
  });

  it.each([
    ["{value|pct} done", 0.25, "25% done"],
    ["{.}", { a: 1 }, '{"a":1}'],
    ["{value}", 7, "7"],
    ["{count|int} files, {missing}", { count: 1200 }, "1,200 files, "],
    ["{items[0].name} and {items[].name}", { items: [{ name: "x" }, { name: "y" }] }, 'x and ["x","y"]'],
    ["{value}", { value: 3 }, "3"],
  ])("%s over %j -> %s", (template, value, want) => expect(formatTemplate(template, value, en)).toBe(want));
});

describe("commands", () => {
  const input = { boardDir: "/w/my ws/.vek-agent/skills/ops", root: "/w/my ws", params: { env: "prod", msg: "it's done", empty: "" }, flavour: "posix" as const };

  it.each([
    ["plain-1.2_x@y:z,/a=b%+", "plain-1.2_x@y:z,/a=b%+"],
    ["two words", "'two words'"],
    ["it's", "'it'\\''s'"],
    ["", "''"],
    ["$(rm -rf /)", "'$(rm -rf /)'"],
  ])("posix quotes %j as %s", (value, want) => expect(quoteArg(value, "posix")).toBe(want));

  it("quotes every value for PowerShell and calls the command", () => {
    expect(quoteArg("it's", "powershell")).toBe("'it''s'");
    expect(renderCommand(["deploy", "{env}"], { ...input, flavour: "powershell" })).toBe("& 'deploy' 'prod'");
  });

  it("renders argv with parameters as whole quoted arguments and the paths quoted", () => {
    expect(renderCommand(["{board}/run.sh", "{env}", "{msg}", "--root", "{root}"], input)).toBe(
      "'/w/my ws/.vek-agent/skills/ops/run.sh' prod 'it'\\''s done' --root '/w/my ws'",
    );
    expect(renderCommand("cd {root} && ls {board}", input)).toBe("cd '/w/my ws' && ls '/w/my ws/.vek-agent/skills/ops'");
  });

  it("throws for a parameter without value or a placeholder left inside an argument", () => {
    expect(() => renderCommand(["x", "{branch}"], input)).toThrow('parameter "branch" has no value');
    expect(() => renderCommand(["x", "--env={env}"], input)).toThrow("placeholder {env} must be a whole argument");
  });

  it("gives each command the board's paths and its parameters", () => {
    expect(commandEnvironment("/b", "/r", { env: "prod", "dry-run": "1", _x: "y" })).toEqual({
      VA_BOARD_DIR: "/b",
      VA_BOARD_ROOT: "/r",
      VA_PARAM_ENV: "prod",
      VA_PARAM_DRY_RUN: "1",
      VA_PARAM__X: "y",
    });
  });

  it("shows a command for confirmation", () => {
    expect(displayCommand(["./deploy.sh", "{env}", "{msg}", "a b"], input.params)).toBe("./deploy.sh prod 'it'\\''s done' \"a b\"");
    expect(displayCommand("make all", {})).toBe("make all");
  });
});

describe("board keys and chords", () => {
  it.each([
    ["/w/proj/", "/w/proj"],
    ["C:\\work\\proj\\", "C:/work/proj"],
    ["/", "/"],
  ])("normalises %j to %j", (root, want) => expect(normaliseRoot(root)).toBe(want));

  it("names the board's folder and key", () => {
    expect(boardDirectory("/w/proj/", "ops")).toBe("/w/proj/.vek-agent/skills/ops");
    expect(boardDirectory("/", "ops")).toBe("/.vek-agent/skills/ops");
    expect(boardKey("ws1", "C:\\w\\p\\", "ops")).toBe("ws1::C:/w/p::ops");
    expect(isBoardFolderName(".hidden")).toBe(false);
    expect(isBoardFolderName("ops")).toBe(true);
  });

  const ev = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
  });
  it.each([
    ["mod+r", ev("r", { ctrlKey: true }), false, true],
    ["mod+r", ev("r", { metaKey: true }), true, true],
    ["mod+r", ev("r", { metaKey: true }), false, false],
    ["ctrl+shift+R", ev("R", { ctrlKey: true, shiftKey: true }), false, true],
    ["control+alt+k", ev("k", { ctrlKey: true, altKey: true }), false, true],
    ["option+k", ev("k", { altKey: true }), false, true],
    ["ctrl+r", ev("r", { ctrlKey: true, shiftKey: true }), false, false],
    ["hyper+r", ev("r"), false, false],
    ["r", ev("r"), false, true],
  ])("%s against %j (mac %s): %s", (chord, e, mac, want) => expect(chordMatches(chord, e, mac)).toBe(want));
});
