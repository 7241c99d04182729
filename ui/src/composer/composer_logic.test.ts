import { describe, expect, it } from "vitest";
import { COMPACT_COMMAND, manualMenuEntry, menuQuery, menuTabs, moveSelection, rankMenu, type MenuEntry } from "./command_menu";
import { browseTarget, rankListing, searchIndex } from "./file_refs";
import { fuzzyScore } from "./fuzzy";
import { appendInserted, gaugeOf, pickerMode, referenceQueryAt, sendAction, splitEntryPrefix } from "./message";
import { findReferences, referenceToken } from "./reference_token";
import { expandText, shortenPath, shortenText, type ShortMap } from "./shorten";
import { skillEnabled, skillsOff, toggleSkill } from "./skills_toggle";

describe("reference tokens", () => {
  it.each([
    ["src/a.ts", undefined, "@src/a.ts"],
    ["/home/u/my file.txt", undefined, '@"/home/u/my file.txt"'],
    ["C:\\work\\a.ts", undefined, '@"C:/work/a.ts"'],
    ["src/a.ts", { start: 12 }, "@src/a.ts:L12"],
    ["src/a.ts", { start: 3, end: 9 }, "@src/a.ts:L3-L9"],
    ["报告/说明.md", undefined, "@报告/说明.md"],
    ['a"b.txt', undefined, null],
    ["a\nb.txt", undefined, null],
  ])("%s %j -> %s", (path, range, token) => {
    expect(referenceToken(path, range)).toBe(token);
  });

  it("counts only tokens at the start or after white space and opening brackets", () => {
    const text = '@a.ts foo@bar (@b.ts) 【@c.ts】 >@d.ts x @"e f.txt":L2-L4';
    expect(findReferences(text).map((t) => [t.path, t.range])).toEqual([
      ["a.ts", undefined],
      ["b.ts", undefined],
      ["c.ts", undefined],
      ["d.ts", undefined],
      ["e f.txt", { start: 2, end: 4 }],
    ]);
  });
});

describe("shortened paths", () => {
  it("keeps paths of 24 characters or less and folders", () => {
    const map: ShortMap = new Map();
    expect(shortenPath("/home/user/pro/abc/d.txt", map)).toBe("/home/user/pro/abc/d.txt");
    expect("/home/user/pro/abc/d.txt").toHaveLength(24);
    expect(shortenPath("/home/user/projects/website/src/", map)).toBe("/home/user/projects/website/src/");
    expect(map.size).toBe(0);
  });

  it("takes the shortest suffix of whole components that saves 12 characters and is still free", () => {
    const map: ShortMap = new Map();
    expect(shortenPath("/home/user/projects/site/src/index.ts", map)).toBe("index.ts");
    expect(shortenPath("/home/user/projects/app/src/index.ts", map)).toBe("src/index.ts");
    expect(shortenPath("/home/user/projects/site/src/index.ts", map)).toBe("index.ts");
  });

  it("shows a stored attachment by its readable part", () => {
    const map: ShortMap = new Map();
    const stored = "/home/u/.vek-agent/attachments/att-20261216194501-my-report-x1y2.pdf";
    expect(shortenPath(stored, map)).toBe("my-report-x1y2.pdf");
    const bare = "/home/u/.vek-agent/attachments/att-20261216194501-x1y2.png";
    expect(shortenPath(bare, map)).toBe("att-20261216194501-x1y2.png");
  });

  it("expands the text back before it is saved or sent", () => {
    const map: ShortMap = new Map();
    const full = "see @/home/user/projects/site/src/index.ts:L3 and @\"/home/user/my docs/long notes.md\" please";
    const shown = shortenText(full, map);
    expect(shown).toBe('see @index.ts:L3 and @"long notes.md" please');
    expect(expandText(shown, map)).toBe(full);
  });
});

describe("fuzzy score", () => {
  it("ranks a contiguous match in the name above a scattered one", () => {
    const a = fuzzyScore("comp", "src/composer/composer.tsx")!;
    const b = fuzzyScore("comp", "src/cache/other_map.ts")!;
    expect(a).toBeGreaterThan(b);
    expect(fuzzyScore("zzz", "src/a.ts")).toBeNull();
  });

  it("scores word starts, runs and case as the rule says", () => {
    // "ab" in "a_b": a (word start +6, in name +4, same case +1), b (word start +6, in name +4,
    // same case +1), no run, not contiguous, all word starts (+14 per char), length 2.
    expect(fuzzyScore("ab", "a_b")).toBe(2 + 11 + 11 + 28);
    // Contiguous "ab" in "ab": +8 run, +12 per char contiguous; b is not a word start.
    expect(fuzzyScore("ab", "ab")).toBe(2 + (6 + 4 + 1) + (8 + 4 + 1) + 24);
  });
});

describe("command menu", () => {
  const compact: MenuEntry = { id: COMPACT_COMMAND, title: "Compact context", description: "Summarize", group: "commands" };
  const skill = manualMenuEntry({ id: "release-notes", title: "Cook a release", description: "Write notes" });
  const coSkill = manualMenuEntry({ id: "x-writer", title: "Co-author", description: "" });
  const mcp = manualMenuEntry({ id: "github", title: "github", kind: "mcp" });

  it("opens only for a whole input of a slash and a word", () => {
    expect(menuQuery("/")).toBe("");
    expect(menuQuery("/Re-N2")).toBe("re-n2");
    expect(menuQuery("/re notes")).toBeNull();
    expect(menuQuery("x /re")).toBeNull();
  });

  it("ranks an id prefix before a title prefix, groups in order", () => {
    expect(rankMenu([coSkill, compact], "co").map((e) => e.id)).toEqual(["compact", "x-writer"]);
    expect(rankMenu([mcp, skill, compact], "").map((e) => e.id)).toEqual(["compact", "release-notes", "github"]);
    expect(rankMenu([skill, compact], "notes").map((e) => e.id)).toEqual(["release-notes"]);
    expect(rankMenu([skill, compact], "write").map((e) => e.id)).toEqual(["release-notes"]);
  });

  it("shows tabs only with more than one group and wraps the selection", () => {
    expect(menuTabs([compact])).toEqual([]);
    expect(menuTabs([compact, mcp])).toEqual(["all", "commands", "mcp"]);
    expect(moveSelection(0, -1, 3)).toBe(2);
    expect(moveSelection(2, 1, 3)).toBe(0);
  });
});

describe("sending", () => {
  const skill = { id: "pdf-kit", title: "PDF kit" };
  const server = { id: "gh", title: "github", kind: "mcp" as const };

  it.each([
    ["/compact   focus on the API", null, { kind: "compact", instructions: "focus on the API" }],
    ["/COMPACT", null, { kind: "compact" }],
    ["/compactly", null, { kind: "message", text: "/compactly" }],
    ["   ", null, { kind: "none" }],
    ["", skill, { kind: "message", text: 'Use the "PDF kit" skill (skill id: pdf-kit) to:' }],
    ["merge them", skill, { kind: "message", text: 'Use the "PDF kit" skill (skill id: pdf-kit) to:\nmerge them' }],
    ["list issues", server, { kind: "message", text: 'Use the MCP server "github" to:\nlist issues' }],
  ])("%j with %j", (text, entry, action) => {
    expect(sendAction(text, entry)).toEqual(action);
  });

  it("turns an injected prefix back into the chosen entry", () => {
    const text = 'Use the "PDF kit" skill (skill id: pdf-kit) to:\nmerge them';
    expect(splitEntryPrefix(text, [skill, server])).toEqual({ entry: skill, text: "merge them" });
    expect(splitEntryPrefix('Use the MCP server "github" to:', [skill, server])).toEqual({ entry: server, text: "" });
    expect(splitEntryPrefix(text, [server]).entry).toBeNull();
  });

  it("appends inserted text after one blank", () => {
    expect(appendInserted("hello", "> quote")).toBe("hello > quote");
    expect(appendInserted("hello\n", "> quote")).toBe("hello\n> quote");
    expect(appendInserted("", "> quote")).toBe("> quote");
  });
});

describe("gauge and reference picker trigger", () => {
  it.each([
    [undefined, null],
    [{ used: 10, limit: 0 }, null],
    [{ used: 50, limit: 100 }, { fraction: 0.5, percent: 50, tone: "normal" }],
    [{ used: 80, limit: 100 }, { fraction: 0.8, percent: 80, tone: "warning" }],
    [{ used: 200, limit: 100 }, { fraction: 1, percent: 100, tone: "danger" }],
  ])("%j -> %j", (usage, gauge) => {
    expect(gaugeOf(usage)).toEqual(gauge);
  });

  it("finds the @ query at the caret only at a token start", () => {
    expect(referenceQueryAt("see @src/co", 11)).toEqual({ start: 4, query: "src/co" });
    expect(referenceQueryAt("foo@bar", 7)).toBeNull();
    expect(referenceQueryAt("(@x", 3)).toEqual({ start: 1, query: "x" });
    expect(referenceQueryAt("@a b", 4)).toBeNull();
  });

  it("browses a folder with a slash in a one-root workspace and searches without", () => {
    expect(pickerMode("src/", ["/w/site"])).toBe("browse");
    expect(pickerMode("src", ["/w/site"])).toBe("search");
    expect(pickerMode("", ["/w/a", "/w/b"])).toBe("browse");
    expect(pickerMode("B/lib", ["/w/a", "/w/b"])).toBe("browse");
    expect(pickerMode("lib/x", ["/w/a", "/w/b"])).toBe("search");
    expect(pickerMode("/etc/", ["/w/a"])).toBe("browse");
  });
});

describe("reference picker lists", () => {

  it("names the folder to browse", () => {
    expect(browseTarget("src/co", ["/w/site"])).toEqual({ folder: "/w/site/src", filter: "co", base: "src/" });
    expect(browseTarget("/etc/ho", ["/w/site"])).toEqual({ folder: "/etc", filter: "ho", base: "/etc/" });
    expect(browseTarget("Site/lib/", ["/w/site", "/w/api"])).toEqual({ folder: "/w/site/lib", filter: "", base: "Site/lib/" });
    expect(browseTarget("", ["/w/site", "/w/api"])).toBeNull();
  });

  it("orders a listing: prefix, then contains, then fuzzy; folders first, heavy folders last", () => {
    const entries = [
      { name: "node_modules", path: "/w/node_modules", isDir: true },
      { name: "src", path: "/w/src", isDir: true },
      { name: "scripts.md", path: "/w/scripts.md", isDir: false },
      { name: ".git", path: "/w/.git", isDir: true },
      { name: "assets", path: "/w/assets", isDir: true },
    ];
    expect(rankListing(entries, "").map((i) => i.label)).toEqual(["assets", "src", "node_modules", "scripts.md"]);
    expect(rankListing(entries, "s").map((i) => i.label)).toEqual(["src", "scripts.md", "assets", "node_modules"]);
  });

  it("searches files and derived folders, a folder named like the query first", () => {
    const items = searchIndex("comp", [{ root: "/w", files: ["src/composer/composer.tsx", "src/compat.ts", "node_modules/comp/x.js", "README.md"] }]);
    expect(items[0]).toEqual({ path: "/w/src/composer", label: "src/composer", isDir: true });
    expect(items.map((i) => i.label)).not.toContain("node_modules/comp");
    expect(items.map((i) => i.label)).not.toContain("README.md");
  });
});

describe("automatic skills", () => {
  it("stores the others when one is switched off and goes back to all", () => {
    const all = ["a", "b", "c"];
    const off = toggleSkill(null, all, "b");
    expect(off).toEqual(["a", "c"]);
    expect(skillEnabled(off, "b")).toBe(false);
    expect(skillsOff(off, all)).toBe(1);
    expect(toggleSkill(off, all, "b")).toBeNull();
    expect(skillEnabled(null, "z")).toBe(true);
  });
});
