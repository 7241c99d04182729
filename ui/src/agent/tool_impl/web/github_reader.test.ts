// The GitHub reader over a scripted GitHub at the native command boundary (the real commands
// reach only the real GitHub hosts): branch splits, binary files, embedded page data, missing
// files with their closest paths, folders, repositories, pull requests, diffs and searches.
import { describe, expect, it } from "vitest";
import type { ToolRunContext } from "../../pipeline";
import { webEnv, type WebNative } from "./deps";
import { readGithub } from "./github_reader";
import { openUrlTool } from "./open_url";

type Answer = { status?: number; body?: unknown; authenticated?: boolean } | Error;

// A GitHub of fixed answers: API paths (with the accept header after a space when given) and
// fetched URLs; everything else is a 404.
function github(api: Record<string, Answer>, pages: Record<string, Answer> = {}) {
  const calls: string[] = [];
  const native = (async (name: string, args: Record<string, unknown>) => {
    if (name === "github_api_get") {
      const key = args.accept ? `${args.path} ${args.accept}` : String(args.path);
      calls.push(`api ${key}`);
      const a = api[key] ?? { status: 404, body: '{"message":"Not Found"}' };
      if (a instanceof Error) throw a;
      return { status: a.status ?? 200, body: typeof a.body === "string" ? a.body : JSON.stringify(a.body), authenticated: a.authenticated ?? false };
    }
    if (name === "web_fetch") {
      const url = String(args.url);
      calls.push(`fetch ${url}`);
      const p = pages[url] ?? new Error(`HTTP 404 (${url})`);
      if (p instanceof Error) throw p;
      return { finalUrl: url, status: 200, contentType: "text/plain", body: String(p.body), bytes: String(p.body).length, truncated: false, isHtml: false, crossHostRedirect: null };
    }
    throw new Error(`Command ${name} not found`);
  }) as unknown as WebNative;
  const env = webEnv({ native, desktop: () => true, backend: { agentSearch: async () => ({}), websearchFetch: async () => ({}), readUrl: async () => ({}) } });
  return { env, calls };
}

const RAW = "https://raw.githubusercontent.com/octo/tides";
const ctx: ToolRunContext = { sessionId: "s", toolCallId: "c", offeredTools: ["open_url"] };

async function read(g: ReturnType<typeof github>, url: string) {
  const got = await readGithub(g.env, url);
  if (!got) throw new Error("not a GitHub link");
  return got;
}

const page = (fields: Record<string, unknown>) => ({ page: expect.objectContaining(fields) });

describe("GitHub files", () => {
  it("finds a file whose branch name holds a slash by trying the splits in order", async () => {
    const g = github({}, { [`${RAW}/feature%2Fx/src/a.ts`]: { body: "export const tide = 1;\n" } });
    const got = await read(g, "https://github.com/octo/tides/blob/feature/x/src/a.ts");
    expect(got).toEqual(page({ title: "octo/tides: src/a.ts", text: "export const tide = 1;\n", via: "github-raw", finalUrl: "https://github.com/octo/tides/blob/feature/x/src/a.ts" }));
    expect(g.calls).toEqual([`fetch ${RAW}/feature/x/src/a.ts`, `fetch ${RAW}/feature%2Fx/src/a.ts`]);
  });

  it("a binary file fails with advice and ends the chain", async () => {
    const g = github({}, { [`${RAW}/main/img/logo.png`]: new Error("NOT_SUPPORTED: not text content (Content-Type: image/png); this tool only reads web pages and text. Download binaries with run_shell instead") });
    const r = await openUrlTool(g.env)({ url: "https://github.com/octo/tides/blob/main/img/logo.png" }, ctx);
    expect(r.ok).toBe(false);
    expect(r.content.startsWith("img/logo.png is a binary file; download it with run_shell if you need it.\n\n(You did not actually read this page")).toBe(true);
    expect(g.calls).toEqual([`fetch ${RAW}/main/img/logo.png`]);
  });

  it("falls back to the lines the file page embeds", async () => {
    const html = `<script type="application/json">{"payload":{"blob":{"rawLines":["line one","line \\"two\\""]}}}</script>`;
    const g = github({}, { "https://github.com/octo/tides/blob/v2/notes.md": { body: html } });
    expect(await read(g, "https://github.com/octo/tides/blob/v2/notes.md")).toEqual(page({ text: 'line one\nline "two"', via: "github-embedded" }));
  });

  it("a missing file names the closest existing paths and the default branch when the branch does not exist", async () => {
    const tree = { tree: [{ path: "src", type: "tree" }, { path: "src/tide.ts", type: "blob" }, { path: "lib/tides.ts", type: "blob" }, { path: "docs/tides.md", type: "blob" }, { path: "src/util/tides.ts", type: "blob" }] };
    const g = github({ "/repos/octo/tides": { body: { default_branch: "main" } }, "/repos/octo/tides/git/trees/main?recursive=1": { body: tree } });
    const got = await read(g, "https://github.com/octo/tides/blob/dev/src/tides.ts");
    expect(got).toEqual(
      page({
        via: "github-404",
        text: [
          "octo/tides: src/tides.ts was not found on branch dev (HTTP 404).",
          "The branch dev does not exist; the default branch is main.",
          "Closest existing paths on main:",
          "- https://github.com/octo/tides/blob/main/lib/tides.ts",
          "- https://github.com/octo/tides/blob/main/src/util/tides.ts",
          "- https://github.com/octo/tides/blob/main/src/tide.ts",
          "- https://github.com/octo/tides/blob/main/docs/tides.md",
        ].join("\n"),
      }),
    );
  });
  it("takes the paths from the CDN's listing when the API has no tree, and names the existing branch", async () => {
    const g = github(
      { "/repos/octo/tides": { body: { default_branch: "main" } }, "/repos/octo/tides/branches/release/2": { status: 200, body: {} } },
      { "https://data.jsdelivr.com/v1/packages/gh/octo/tides@release%2F2?structure=flat": { body: JSON.stringify({ files: [{ name: "/src/tide.ts" }, { name: "/README.md" }] }) } },
    );
    const got = await read(g, "https://github.com/octo/tides/blob/release/2/src/tides.ts");
    expect(got).toEqual(
      page({
        via: "github-404",
        text: [
          "octo/tides: src/tides.ts was not found on branch release/2 (HTTP 404).",
          "Closest existing paths on release/2:",
          "- https://github.com/octo/tides/blob/release/2/src/tide.ts",
          "- https://github.com/octo/tides/blob/release/2/README.md",
        ].join("\n"),
      }),
    );
  });
});

describe("GitHub folders, repositories and threads", () => {
  const entries = [
    { name: "src", type: "dir" },
    { name: "README.md", type: "file" },
    { name: "docs", type: "dir" },
    { name: "LICENSE", type: "file" },
  ];

  it("lists a folder, folders first, with the way to open a file, to clone, and its README", async () => {
    const g = github({
      "/repos/octo/tides/contents/docs?ref=main": { body: entries },
      "/repos/octo/tides/readme/docs?ref=main application/vnd.github.raw": { body: "# Docs readme" },
    });
    const got = await read(g, "https://github.com/octo/tides/tree/main/docs");
    expect(got).toEqual(
      page({
        via: "github-api",
        text: [
          "Folder docs/ of octo/tides @ main:",
          "  docs/",
          "  src/",
          "  LICENSE",
          "  README.md",
          "",
          "Open a file with open_url https://github.com/octo/tides/blob/main/docs/<file>; download the whole repository with repo_clone octo/tides (ref main).",
          "",
          "README:",
          "",
          "# Docs readme",
        ].join("\n"),
      }),
    );
  });

  it("lists a branch's top level, trying branch splits for a slashed branch", async () => {
    const g = github({ "/repos/octo/tides/contents?ref=release%2F2": { body: entries } });
    const got = await read(g, "https://github.com/octo/tides/tree/release/2");
    expect(got).toEqual(page({ text: expect.stringMatching(/^Folder \/ of octo\/tides @ release\/2:\n {2}docs\/\n/) }));
    expect(g.calls).toEqual([
      "api /repos/octo/tides/contents/2?ref=release",
      "api /repos/octo/tides/contents?ref=release%2F2",
      "api /repos/octo/tides/readme?ref=release%2F2 application/vnd.github.raw",
    ]);
  });

  it("describes a repository with its statistics line, top level and README", async () => {
    const repo = {
      full_name: "octo/tides",
      description: "Tide tables",
      homepage: "https://tides.example",
      topics: ["sea", "tides"],
      default_branch: "main",
      stargazers_count: 42,
      forks_count: 3,
      open_issues_count: 5,
      language: "TypeScript",
      license: { spdx_id: "MIT" },
      pushed_at: "2026-01-02T03:04:05Z",
      archived: true,
    };
    const g = github({ "/repos/octo/tides": { body: repo }, "/repos/octo/tides/contents": { body: entries }, "/repos/octo/tides/readme application/vnd.github.raw": { body: "# Tides" } });
    const got = await read(g, "https://github.com/octo/tides");
    expect(got).toEqual(
      page({
        text: [
          "# octo/tides",
          "Tide tables",
          "Website: https://tides.example",
          "Topics: sea, tides",
          "Default branch: main",
          "Stars: 42 · Forks: 3 · Open issues: 5 · Language: TypeScript · License: MIT · Last push: 2026-01-02T03:04:05Z",
          "ARCHIVED",
          "",
          "Top-level:",
          "  docs/",
          "  src/",
          "  LICENSE",
          "  README.md",
          "",
          "README:",
          "",
          "# Tides",
        ].join("\n"),
      }),
    );
  });

  it("gives a pull request with its merge facts and comments, and its files sub-page as the diff", async () => {
    const g = github({
      "/repos/octo/tides/issues/7": { body: { title: "Faster tables", state: "open", user: { login: "ann" }, created_at: "2026-01-01", labels: [{ name: "perf" }], comments: 1, body: "Makes it fast.", pull_request: {} } },
      "/repos/octo/tides/pulls/7": { body: { head: { label: "ann:fast" }, base: { label: "octo:main" }, state: "open", merged: false, changed_files: 2, additions: 10, deletions: 4 } },
      "/repos/octo/tides/issues/7/comments?per_page=50": { body: [{ user: { login: "bob" }, created_at: "2026-01-02", body: "Looks good." }] },
      "/repos/octo/tides/pulls/7 application/vnd.github.diff": { body: "diff --git a/x b/x\n" },
    });
    const pr = await read(g, "https://github.com/octo/tides/pull/7");
    expect(pr).toEqual(
      page({
        title: "octo/tides#7: Faster tables",
        text: [
          "# Faster tables",
          "Pull request #7 · open · by ann · 2026-01-01",
          "Labels: perf",
          "Comments: 1",
          "Merge: ann:fast → octo:main · open · 2 files changed, +10 −4",
          "Diff: https://github.com/octo/tides/pull/7/files",
          "",
          "Makes it fast.",
          "",
          "## bob · 2026-01-02",
          "Looks good.",
        ].join("\n"),
      }),
    );
    expect(await read(g, "https://github.com/octo/tides/pull/7/files")).toEqual(page({ text: "diff --git a/x b/x\n", via: "github-diff" }));
  });

  it("code search without a login fails with the advice to sign in; API paths pass through", async () => {
    const g = github({
      "/search/code?q=tide&per_page=15": { status: 401, body: "{}" },
      "/repos/octo/tides/pulls?state=open": { body: [{ number: 7 }] },
    });
    const r = await openUrlTool(g.env)({ url: "https://github.com/search?q=tide&type=code" }, ctx);
    expect(r.content.startsWith("GitHub code search needs a GitHub login. Run `gh auth login`")).toBe(true);
    expect(await read(g, "https://api.github.com/repos/octo/tides/pulls?state=open")).toEqual(page({ text: '[{"number":7}]', via: "github-api" }));
  });

  it("a GitHub API failure passes to the local fetch", async () => {
    const g = github({ "/repos/octo/tides": new Error("DNS resolution failed (api.github.com)") }, { "https://github.com/octo/tides": { body: "plain page of the repository" } });
    const r = await openUrlTool(g.env)({ url: "https://github.com/octo/tides" }, ctx);
    expect(r).toMatchObject({ ok: true, meta: { via: "local" } });
    expect(r.content).toBe("Source: https://github.com/octo/tides\n\nplain page of the repository");
  });
});
