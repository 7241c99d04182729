// The web tools' pure judgements: block pages, search-engine pages and redirect links, query
// terms and excerpts, snapshot names and heading indexes, GitHub link kinds, branch splits and
// the closest paths of a missing file.
import { describe, expect, it } from "vitest";
import { closestPaths, embeddedLines } from "./github_reader";
import { branchSplits, classifyGithub } from "./github_links";
import { headingIndex, snapshotContents, snapshotName } from "./page_save";
import { bestPassages, EXCERPT_MAX_CHARS, isRedirectLink, isSearchResultsPage, looksBlocked, queryTerms } from "./page_text";

describe("blocked pages", () => {
  it.each([
    ["Please complete the CAPTCHA to continue", true],
    ["Verify you are human by completing the action below.", true],
    ["Access Denied. You don't have permission.", true],
    ["Are you a robot?", true],
    ["Please enable JavaScript to view this site", true],
    ["Just a moment...", true],
    ["404 Page Not Found", true],
    ["This page doesn't exist anymore", true],
    ["The article does not exist", true],
    ["We couldn’t find that page", true],
    ["We couldn't find that page", true],
    ["抱歉，页面不存在", true],
    ["The tide tables for the harbour, updated daily.", false],
  ])("%s -> %s", (text, blocked) => {
    expect(looksBlocked(text)).toBe(blocked);
  });

  it("only the first 1500 characters count", () => {
    expect(looksBlocked("x".repeat(1500) + " just a moment")).toBe(false);
    expect(looksBlocked("x".repeat(1480) + " just a moment")).toBe(true);
  });
});

describe("search-engine addresses", () => {
  it.each([
    ["https://www.google.com/search?q=tides", true],
    ["https://www.google.co.uk/search?q=tides", true],
    ["https://www.bing.com/search?q=tides", true],
    ["https://duckduckgo.com/?q=tides", true],
    ["https://html.duckduckgo.com/html/?q=tides", true],
    ["https://www.baidu.com/s?wd=tides", true],
    ["https://search.yahoo.com/search?p=tides", true],
    ["https://duckduckgo.com/about", false],
    ["https://www.google.com/maps", false],
    ["https://example.com/search?q=x", false],
    ["not a url", false],
  ])("%s is a results page: %s", (url, expected) => {
    expect(isSearchResultsPage(url)).toBe(expected);
  });

  it.each([
    ["https://www.google.com/url?q=https://a.example/", true],
    ["https://www.bing.com/ck/a?u=abc", true],
    ["https://duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example", true],
    ["https://www.baidu.com/link?url=abc", true],
    ["https://a.example/url", false],
  ])("%s is a redirect link: %s", (url, expected) => {
    expect(isRedirectLink(url)).toBe(expected);
  });
});

describe("query terms and excerpts", () => {
  it("keeps words of three characters or more, lower-cased, and two-character windows of Chinese runs", () => {
    expect(queryTerms("Node.js v20 is OK for re_2 and x-y")).toEqual(["node.js", "v20", "for", "re_2", "and", "x-y"]);
    expect(queryTerms("潮汐时间 tide")).toEqual(["tide", "潮汐", "汐时", "时间"]);
    expect(queryTerms("a b")).toEqual([]);
  });

  it("takes the best paragraphs up to the budget and puts them back in page order", () => {
    const filler = (n: number) => `Paragraph ${n} talks about the weather and nothing else at all here.`;
    const text = [filler(1), "The tide at the harbour is high at noon; the tide tables list every tide.", filler(2), "Harbour tide notes: spring tide expected.", filler(3)].join("\n\n");
    expect(bestPassages(text, "harbour tide")).toBe(
      "The tide at the harbour is high at noon; the tide tables list every tide.\n\nHarbour tide notes: spring tide expected.",
    );
    expect(bestPassages(text, "volcano")).toBeNull();
  });

  it("short paragraphs are ignored, ties go by position and the budget holds", () => {
    const para = (i: number) => `Item ${i}: the tide ` + "x".repeat(600);
    const text = ["tide", para(1), para(2), para(3), para(4)].join("\n\n");
    const got = bestPassages(text, "tide")!;
    expect(got.length).toBeLessThanOrEqual(EXCERPT_MAX_CHARS);
    expect(got).toContain("Item 1:");
    expect(got).toContain("Item 2:");
    expect(got).not.toContain("Item 3:");
    expect(got.startsWith("tide")).toBe(false);
  });
});

describe("saved pages", () => {
  it("names the snapshot by local time, host and path, and four random characters", () => {
    const at = new Date(2026, 0, 2, 3, 4, 5);
    expect(snapshotName("https://news.example.com/2026/tides?x=1", at, "ab12")).toBe("page-20260102030405-news-example-com-2026-tides-ab12.md");
    expect(snapshotName("https://a.example/" + "segment/".repeat(20), at, "zz99")).toMatch(/^page-20260102030405-[A-Za-z0-9-]{1,48}-zz99\.md$/);
    expect(snapshotName("https://a.example/" + "segment/".repeat(20), at, "zz99")).not.toMatch(/--/);
  });

  it("indexes the saved file's headings with their line numbers, skipping code blocks", () => {
    const contents = snapshotContents({ title: "Tides", finalUrl: "https://t.example/", text: "## One\ntext\n```\n# not a heading\n```\n### " + "T".repeat(100) });
    expect(headingIndex(contents)).toEqual(["L1 # Tides", "L4 ## One", `L9 ### ${"T".repeat(76)}`]);
    const many = Array.from({ length: 60 }, (_, i) => `## H${i}`).join("\n");
    expect(headingIndex(many)).toHaveLength(40);
  });
});

describe("GitHub links", () => {
  it.each([
    ["https://raw.githubusercontent.com/o/r/main/src/a.ts", { kind: "raw", owner: "o", repo: "r", rest: ["main", "src", "a.ts"] }],
    ["https://api.github.com/repos/o/r/pulls?state=open", { kind: "api", path: "/repos/o/r/pulls?state=open" }],
    ["https://github.com/search?q=tide&type=code", { kind: "search", query: "tide", type: "code" }],
    ["https://github.com/octo", { kind: "user", user: "octo" }],
    ["https://github.com/o/r.git", { kind: "repo", owner: "o", repo: "r" }],
    ["https://github.com/o/r/blob/feature/x/src/a.ts", { kind: "file", owner: "o", repo: "r", rest: ["feature", "x", "src", "a.ts"] }],
    ["https://github.com/o/r/raw/main/a.bin", { kind: "file", owner: "o", repo: "r", rest: ["main", "a.bin"] }],
    ["https://github.com/o/r/tree/main/docs", { kind: "folder", owner: "o", repo: "r", rest: ["main", "docs"] }],
    ["https://github.com/o/r/issues/12", { kind: "issue", owner: "o", repo: "r", number: 12, pull: false, sub: "" }],
    ["https://github.com/o/r/pull/7/files", { kind: "issue", owner: "o", repo: "r", number: 7, pull: true, sub: "files" }],
    ["https://github.com/o/r/issues?q=is%3Aclosed", { kind: "list", owner: "o", repo: "r", pull: false, query: "is:closed" }],
    ["https://github.com/o/r/pulls", { kind: "list", owner: "o", repo: "r", pull: true, query: "" }],
    ["https://github.com/o/r/commit/abc123", { kind: "commit", owner: "o", repo: "r", sha: "abc123" }],
    ["https://github.com/o/r/compare/v1...v2", { kind: "compare", owner: "o", repo: "r", range: "v1...v2" }],
    ["https://github.com/o/r/releases", { kind: "releases", owner: "o", repo: "r", tag: null }],
    ["https://github.com/o/r/releases/tag/v1.2", { kind: "releases", owner: "o", repo: "r", tag: "v1.2" }],
  ])("%s", (url, link) => {
    expect(classifyGithub(url)).toEqual(link);
  });

  it.each(["https://github.com/", "https://github.com/settings/profile", "https://github.com/trending", "https://github.com/topics/rust", "https://github.com/o/r/wiki", "https://gitlab.com/o/r", "ftp://github.com/o/r"])(
    "%s is not for the GitHub reader",
    (url) => {
      expect(classifyGithub(url)).toBeNull();
    },
  );

  it("splits branch and path with branches of one to three segments", () => {
    expect(branchSplits(["feature", "x", "src", "a.ts"])).toEqual([
      { ref: "feature", path: "x/src/a.ts" },
      { ref: "feature/x", path: "src/a.ts" },
      { ref: "feature/x/src", path: "a.ts" },
    ]);
    expect(branchSplits(["main", "a.ts"])).toEqual([{ ref: "main", path: "a.ts" }]);
    expect(branchSplits(["main"], true)).toEqual([{ ref: "main", path: "" }]);
  });

  it("ranks existing paths by the same file name, then by edit distance", () => {
    const paths = ["docs/readme.md", "src/util/parse.ts", "src/parser.ts", "lib/parse.ts", "src/pars.ts", "a/b/c/d.ts", "x.ts"];
    expect(closestPaths("src/parse.ts", paths)).toEqual(["lib/parse.ts", "src/util/parse.ts", "src/parser.ts", "src/pars.ts", "a/b/c/d.ts"]);
  });

  it("reads the lines a file page embeds", () => {
    expect(embeddedLines('<script>{"payload":{"blob":{"rawLines":["a \\"q\\" ]","b"],"x":1}}}</script>')).toBe('a "q" ]\nb');
    expect(embeddedLines("<html>nothing</html>")).toBeNull();
  });
});
