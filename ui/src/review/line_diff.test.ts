// Line differences: identical texts, hunks with three lines of context and their start
// numbers, additions at either end, the block replacement of a change too long to align.
import { describe, expect, it } from "vitest";
import { deletedDiff, lineDiff, splitLines, type DiffHunk } from "./line_diff";

const numbered = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `line ${i + from}`).join("\n") + "\n";

// A hunk as short strings: " ctx", "+add", "-del".
const shape = (h: DiffHunk) => h.lines.map((l) => (l.kind === "ctx" ? " " : l.kind === "add" ? "+" : "-") + l.text);

describe("splitLines", () => {
  it.each([
    ["", []],
    ["a", ["a"]],
    ["a\n", ["a"]],
    ["a\n\n", ["a", ""]],
    ["a\nb", ["a", "b"]],
  ])("%j", (text, lines) => expect(splitLines(text)).toEqual(lines));
});

describe("lineDiff", () => {
  it("finds equal texts identical, with no hunks", () => {
    expect(lineDiff("same\n", "same\n")).toEqual({ hunks: [], adds: 0, dels: 0, identical: true, wholesale: false });
  });

  it("keeps three lines of context around a change and numbers both sides", () => {
    const old = numbered(20);
    const next = old.replace("line 10\n", "line ten\n");
    const d = lineDiff(old, next);
    expect(d).toMatchObject({ adds: 1, dels: 1, identical: false, wholesale: false });
    expect(d.hunks).toHaveLength(1);
    expect(d.hunks[0]).toMatchObject({ oldStart: 7, newStart: 7 });
    expect(shape(d.hunks[0]!)).toEqual([" line 7", " line 8", " line 9", "-line 10", "+line ten", " line 11", " line 12", " line 13"]);
    const del = d.hunks[0]!.lines[3]!;
    const add = d.hunks[0]!.lines[4]!;
    expect([del.oldLine, del.newLine, add.oldLine, add.newLine]).toEqual([10, undefined, undefined, 10]);
  });

  it("splits changes far apart into hunks and joins those within reach", () => {
    const old = numbered(40);
    const far = old.replace("line 5\n", "five\n").replace("line 30\n", "thirty\n");
    expect(lineDiff(old, far).hunks.map((h) => [h.oldStart, h.lines.length])).toEqual([[2, 8], [27, 8]]);
    // Six unchanged lines between two changes still make one hunk.
    const near = old.replace("line 5\n", "five\n").replace("line 12\n", "twelve\n");
    expect(lineDiff(old, near).hunks.map((h) => [h.oldStart, h.lines.length])).toEqual([[2, 16]]);
  });

  it("handles additions at the start and the end, and a text made from nothing", () => {
    const old = numbered(5);
    const top = lineDiff(old, "new first\n" + old);
    expect(top.hunks[0]).toMatchObject({ oldStart: 1, newStart: 1 });
    expect(shape(top.hunks[0]!)).toEqual(["+new first", " line 1", " line 2", " line 3"]);
    const end = lineDiff(old, old + "new last\n");
    expect(end.hunks[0]).toMatchObject({ oldStart: 3, newStart: 3 });
    expect(shape(end.hunks[0]!)).toEqual([" line 3", " line 4", " line 5", "+new last"]);
    const made = lineDiff("", "a\nb\n");
    expect(made).toMatchObject({ adds: 2, dels: 0 });
    expect(made.hunks[0]).toMatchObject({ oldStart: 1, newStart: 1 });
  });

  it("aligns moved and repeated lines as a minimal edit", () => {
    const d = lineDiff("a\nb\nc\na\nb\nc\n", "a\nb\na\nb\nc\n");
    expect([d.adds, d.dels]).toEqual([0, 1]);
  });

  it("shows a 2000-line file whose every line changed as one block replacement", () => {
    const old = numbered(2000);
    const next = Array.from({ length: 2000 }, (_, i) => `changed ${i + 1}`).join("\n") + "\n";
    const d = lineDiff(old, next);
    expect(d).toMatchObject({ wholesale: true, adds: 2000, dels: 2000 });
    expect(d.hunks).toHaveLength(1);
    const kinds = d.hunks[0]!.lines.map((l) => l.kind);
    expect(kinds.indexOf("add")).toBe(2000);
    expect(kinds.lastIndexOf("del")).toBe(1999);
  });

  it("aligns a middle of exactly 1200 lines and replaces one of 1201 wholesale", () => {
    const keep = "top\n";
    const block = (n: number, word: string) => Array.from({ length: n }, (_, i) => `${word} ${i}`).join("\n") + "\n";
    expect(lineDiff(keep + block(1200, "a"), keep + block(1200, "b")).wholesale).toBe(false);
    const d = lineDiff(keep + block(1201, "a"), keep + block(3, "b"));
    expect(d).toMatchObject({ wholesale: true, dels: 1201, adds: 3 });
    expect(d.hunks[0]).toMatchObject({ oldStart: 2, newStart: 2 });
  });

  it("counts every old line of a deleted file", () => {
    const d = deletedDiff("one\ntwo\n");
    expect(d).toMatchObject({ dels: 2, adds: 0, identical: false });
    expect(deletedDiff("")).toMatchObject({ dels: 0, identical: false });
  });
});
