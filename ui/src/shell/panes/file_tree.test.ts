import { describe, expect, it } from "vitest";
import { clampLine, quickOpenMatches } from "./file_tree";

describe("quick open", () => {
  const files = ["src/app/main.ts", "docs/main-notes.md", "README.md", "src/domain/readme_parser.ts", "lib/x/y/Main.java"];
  it.each<[string, string[]]>([
    ["main", ["src/app/main.ts", "lib/x/y/Main.java", "docs/main-notes.md", "src/domain/readme_parser.ts"]],
    ["readme", ["README.md", "src/domain/readme_parser.ts"]],
    ["domain", ["src/domain/readme_parser.ts"]],
    ["nothing", []],
  ])("%s", (query, expected) => {
    expect(quickOpenMatches(files, query)).toEqual(expected);
  });

  it("shows the first files for an empty query and keeps to the limit", () => {
    expect(quickOpenMatches(files, "  ", 2)).toEqual(files.slice(0, 2));
    expect(quickOpenMatches(Array.from({ length: 80 }, (_, i) => `f${i}.ts`), "f")).toHaveLength(50);
  });
});

describe("the line a viewer marks", () => {
  it.each<[number | null, number, number | null]>([[42, 100, 42], [500, 100, 100], [0, 100, 1], [null, 100, null], [3, 0, null], [2.7, 10, 2]])("line %s of %d lines: %s", (line, count, mark) => {
    expect(clampLine(line, count)).toBe(mark);
  });
});
