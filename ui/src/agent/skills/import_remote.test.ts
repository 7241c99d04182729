// Import from GitHub, npm and addresses against a loopback server standing in for those hosts,
// written into the real native store. The downloads go through a fetch of the same contract as
// the native web fetch (body, or "HTTP <status> (<url>)").
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { SkillError } from "./errors";
import { fetchWithRetry, type FetchBytes, type FetchContext, type RemoteHosts } from "./import_remote";
import { memorySwitchStore, SkillsManager } from "./manager";
import { skillStoreCalls } from "./store_calls";

type Reply = { status?: number; body?: string | Buffer | object };
// "break": the answer starts, then the connection drops mid-body.
const routes = new Map<string, Reply | (() => Reply) | "break">();
const hits = new Map<string, number>();
let server: Server;
let base = "";
let hosts: RemoteHosts;
let native: NativeRunner | null = null;

const nodeFetch: FetchBytes = async (url, { maxBytes, timeoutMs }) => {
  let res: Response;
  try {
    res = await fetch(url, { signal: AbortSignal.timeout(timeoutMs) });
  } catch (err) {
    throw new Error(`error sending request for url (${url}): ${String((err as { cause?: { code?: string } }).cause?.code ?? err)}`);
  }
  if (!res.ok) throw new Error(`HTTP ${res.status} (${url})`);
  return new Uint8Array(await res.arrayBuffer()).slice(0, maxBytes);
};

const LATIN1 = Buffer.from("caf\xe9 cr\xe8me\n", "latin1");
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0xfe]);
const manual = (name: string) => `---\nname: ${name}\ndescription: ${name} from afar\n---\nDo the thing.\n`;

function tree(entries: [string, number][], truncated = false) {
  return { truncated, tree: [{ path: "pack", type: "tree" }, ...entries.map(([path, size]) => ({ path, type: "blob", size }))] };
}

function serve(path: string, reply: Reply | (() => Reply)) {
  routes.set(path, reply);
}

beforeAll(async () => {
  server = createServer((req, res) => {
    const path = req.url ?? "";
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const route = routes.get(path);
    if (route === "break") {
      res.writeHead(200, { "content-length": "4096" });
      res.write("partial ");
      setTimeout(() => res.destroy(), 20);
      return;
    }
    const reply = typeof route === "function" ? route() : route ?? { status: 404, body: "missing" };
    res.statusCode = reply.status ?? 200;
    const body = reply.body ?? "";
    res.end(typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  hosts = { githubApi: `${base}/api`, githubRaw: `${base}/raw`, npmRegistry: `${base}/npm`, jsdelivrData: `${base}/data`, jsdelivrCdn: `${base}/cdn` };
  native = await startNativeRunner();
}, 60_000);
afterAll(() => {
  native?.stop();
  server?.close();
});
beforeEach(() => {
  routes.clear();
  hits.clear();
});

describe("downloads with retries", () => {
  const waits: number[] = [];
  const ctx = (): FetchContext => ({ fetch: nodeFetch, hosts, sleep: async (ms) => void waits.push(ms) });
  const failure = async (url: string, c = ctx()) => {
    try {
      await fetchWithRetry(c, url);
      return "no error";
    } catch (e) {
      return e instanceof SkillError ? [e.code, e.message] : String(e);
    }
  };

  it("retries server errors and rate limits, not other refusals", async () => {
    let n = 0;
    serve("/flaky", () => (++n < 3 ? { status: 503 } : { body: "finally" }));
    serve("/limited", { status: 429 });
    serve("/forbidden", { status: 403 });
    serve("/teapot", { status: 418 });
    serve("/broken", { status: 500 });
    waits.length = 0;
    expect(new TextDecoder().decode(await fetchWithRetry(ctx(), `${base}/flaky`))).toBe("finally");
    expect(waits).toEqual([400, 800]);

    const cases: [string, number, unknown][] = [
      ["/limited", 3, ["rateLimited", `Rate limited (HTTP 429): ${base}/limited. GitHub allows 60 unauthenticated requests per hour; wait a while and try again.`]],
      ["/forbidden", 1, ["rateLimited", `Rate limited (HTTP 403): ${base}/forbidden. GitHub allows 60 unauthenticated requests per hour; wait a while and try again.`]],
      ["/missing", 1, ["notFound", `Not found: ${base}/missing`]],
      ["/teapot", 1, ["httpFailed", `Request failed (HTTP 418): ${base}/teapot`]],
      ["/broken", 3, ["httpFailed", `Request failed (HTTP 500): ${base}/broken`]],
    ];
    for (const [path, attempts, want] of cases) {
      expect(await failure(`${base}${path}`), path).toEqual(want);
      expect(hits.get(path), path).toBe(attempts);
    }
  });

  it("names an unreachable host and honours a stop request", async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${(closed.address() as AddressInfo).port}/x`;
    await new Promise<void>((r) => closed.close(() => r()));
    const got = await failure(url);
    expect(got).toEqual(["unreachable", expect.stringMatching(/^Could not connect \(.*ECONNREFUSED.*\): http:\/\/127\.0\.0\.1:\d+\/x\. If your network needs a proxy/)]);

    const stop = new AbortController();
    serve("/slow", () => {
      stop.abort();
      return { status: 503 };
    });
    expect(await failure(`${base}/slow`, { ...ctx(), signal: stop.signal })).toEqual(["cancelled", "Cancelled"]);
    expect(hits.get("/slow")).toBe(1);
  });
});

describe.skipIf(!existsSync(VEKCTL))("remote skills into the native store", () => {
  let manager: SkillsManager;
  let changes: string[];
  beforeEach(() => {
    changes = [];
    manager = new SkillsManager(skillStoreCalls(native!.invoke), memorySwitchStore(), (c) => changes.push(c), { fetch: nodeFetch, hosts });
  });

  it("discovers a GitHub repository's skills and installs one, binary files as bytes", async () => {
    serve("/api/repos/acme/skills", { body: { default_branch: "trunk" } });
    serve("/api/repos/acme/skills/git/trees/trunk?recursive=1", {
      body: tree([
        ["README.md", 10],
        ["pack/alpha/SKILL.md", 80],
        ["pack/alpha/references/r.md", 9],
        ["pack/alpha/logo.png", PNG.length],
        ["pack/alpha/latin1.txt", LATIN1.length],
        ["pack/alpha/a/b/c/d/deep.md", 4],
        ["pack/alpha/huge.bin", 9 * 1024 * 1024],
        ["pack/beta/SKILL.md", 10],
      ]),
    });
    serve("/raw/acme/skills/trunk/pack/alpha/SKILL.md", { body: manual("Alpha Remote") });
    serve("/raw/acme/skills/trunk/pack/alpha/references/r.md", { body: "Reference" });
    serve("/raw/acme/skills/trunk/pack/alpha/logo.png", { body: PNG });
    serve("/raw/acme/skills/trunk/pack/alpha/latin1.txt", { body: LATIN1 });
    serve("/raw/acme/skills/trunk/pack/beta/SKILL.md", { body: "no front matter" });

    const found = await manager.discoverSkills("acme/skills");
    expect(found.note).toBe("1 skill(s) could not be read: pack/beta — the SKILL.md frontmatter could not be parsed");
    expect(found.candidates.map((c) => [c.id, c.rel, c.files, c.skipped])).toEqual([[
      "alpha-remote", "pack/alpha",
      ["SKILL.md", "latin1.txt", "logo.png", "references/r.md"],
      ["a/b/c/d/deep.md (nested too deep)", "huge.bin (9216KB, over the per-file limit)"],
    ]]);

    const { record, skipped } = await manager.installSkillCandidate(found.candidates[0]!);
    expect(record.id).toBe("alpha-remote");
    expect(skipped).toEqual(found.candidates[0]!.skipped);
    const dir = join(native!.home, ".vek-agent/skills/alpha-remote");
    expect(readdirSync(dir).sort()).toEqual(["SKILL.md", "latin1.txt", "logo.png", "references"]);
    expect(readFileSync(join(dir, "logo.png")).equals(PNG)).toBe(true);
    // A text file in another encoding arrives byte for byte.
    expect(readFileSync(join(dir, "latin1.txt")).equals(LATIN1)).toBe(true);
    expect(readFileSync(join(dir, "SKILL.md"), "utf8")).toBe(manual("Alpha Remote"));
    expect(changes).toEqual(['Skill "alpha-remote" imported / overwritten']);
    // A refused id writes nothing.
    expect(await manager.installSkillCandidate(found.candidates[0]!, "Run Shell").catch((e: SkillError) => e.code)).toBe("bundledId");
    expect(existsSync(join(native!.home, ".vek-agent/skills/run-shell/logo.png"))).toBe(false);
  });

  // Version 1 of the skill <kit> from acme/<kit> installed, then the user's own file added.
  async function installedWithUserFile(kit: string) {
    serve(`/api/repos/acme/${kit}/git/trees/main?recursive=1`, { body: tree([["kit/SKILL.md", 60], ["kit/references/r.md", 6], ["kit/tool.py", 8]]) });
    serve(`/raw/acme/${kit}/main/kit/SKILL.md`, { body: manual(kit) });
    serve(`/raw/acme/${kit}/main/kit/references/r.md`, { body: "ref v1" });
    serve(`/raw/acme/${kit}/main/kit/tool.py`, { body: "print(1)" });
    const first = await manager.discoverSkills(`acme/${kit}`);
    await manager.installSkillCandidate(first.candidates[0]!);
    const dir = join(native!.home, `.vek-agent/skills/${kit}`);
    writeFileSync(join(dir, "my-notes.md"), "mine");
    return dir;
  }
  // Folders of the store that are neither skills nor its trash: staging left behind.
  const strayFolders = () => readdirSync(join(native!.home, ".vek-agent/skills")).filter((n) => n !== ".trash" && !/^[a-z0-9-]+$/.test(n));

  it("a re-import whose download breaks half-way leaves the installed skill and the user's files as they were", async () => {
    const dir = await installedWithUserFile("kit-one");
    serve("/raw/acme/kit-one/main/kit/SKILL.md", { body: manual("kit-one") + "Version 2.\n" });
    serve("/raw/acme/kit-one/main/kit/tool.py", { body: "print(2)" });
    // The server sends part of the file, then drops the connection, every time.
    routes.set("/raw/acme/kit-one/main/kit/references/r.md", "break");
    const again = await manager.discoverSkills("acme/kit-one");
    const failure = await manager.installSkillCandidate(again.candidates[0]!).then(() => null, (e: SkillError) => e);
    expect(failure).toBeInstanceOf(SkillError);
    expect(failure!.code).toBe("unreachable");
    expect(readdirSync(dir).sort()).toEqual(["SKILL.md", "my-notes.md", "references", "tool.py"]);
    expect(readFileSync(join(dir, "SKILL.md"), "utf8")).toBe(manual("kit-one"));
    expect(readFileSync(join(dir, "references/r.md"), "utf8")).toBe("ref v1");
    expect(readFileSync(join(dir, "tool.py"), "utf8")).toBe("print(1)");
    expect(readFileSync(join(dir, "my-notes.md"), "utf8")).toBe("mine");
    // No staging folder stays behind or shows up as a skill.
    expect(strayFolders()).toEqual([]);
    await manager.reloadInstalledSkills();
    expect(manager.installedSkillsSnapshot().filter((k) => k.origin === "import").map((k) => k.id)).toContain("kit-one");
    expect(manager.installedSkillsSnapshot().filter((k) => k.id.startsWith("_"))).toEqual([]);
  });

  it("a re-import that succeeds brings the new files, keeps the user's own and puts the old copy in the trash", async () => {
    const dir = await installedWithUserFile("kit-two");
    serve("/api/repos/acme/kit-two/git/trees/main?recursive=1", { body: tree([["kit/SKILL.md", 60], ["kit/references/r.md", 6]]) });
    serve("/raw/acme/kit-two/main/kit/SKILL.md", { body: manual("kit-two") + "Version 2.\n" });
    serve("/raw/acme/kit-two/main/kit/references/r.md", { body: "ref v2" });
    const again = await manager.discoverSkills("acme/kit-two");
    const { record } = await manager.installSkillCandidate(again.candidates[0]!);
    expect(record.id).toBe("kit-two");
    expect(readFileSync(join(dir, "SKILL.md"), "utf8")).toBe(manual("kit-two") + "Version 2.\n");
    expect(readFileSync(join(dir, "references/r.md"), "utf8")).toBe("ref v2");
    expect(readFileSync(join(dir, "my-notes.md"), "utf8")).toBe("mine");
    expect(strayFolders()).toEqual([]);
    const trash = join(native!.home, ".vek-agent/skills/.trash");
    const old = readdirSync(trash).filter((n) => /^kit-two-\d+/.test(n));
    expect(old).toHaveLength(1);
    expect(readFileSync(join(trash, old[0]!, "references/r.md"), "utf8")).toBe("ref v1");
  });

  it("falls back to the mirror when the tree is truncated, and offers the first 64 folders", async () => {
    serve("/api/repos/acme/big/git/trees/main?recursive=1", { body: { truncated: true, tree: [] } });
    const names = Array.from({ length: 70 }, (_, i) => `s${String(i).padStart(2, "0")}`);
    serve("/data/v1/packages/gh/acme/big@main", {
      body: { files: [{ type: "directory", name: "skills", files: names.map((n) => ({ type: "directory", name: n, files: [{ type: "file", name: "SKILL.md", size: 50 }] })) }] },
    });
    for (const n of names) serve(`/raw/acme/big/main/skills/${n}/SKILL.md`, { body: manual(n) });
    const found = await manager.discoverSkills("https://github.com/acme/big");
    expect(found.candidates.map((c) => c.id)).toEqual(names.slice(0, 64));
    expect(hits.get("/api/repos/acme/big")).toBe(1);

    serve("/api/repos/acme/empty/git/trees/main?recursive=1", { body: { truncated: true, tree: [] } });
    serve("/data/v1/packages/gh/acme/empty@main", { body: { files: [] } });
    expect(await manager.discoverSkills("acme/empty").catch((e: SkillError) => e.message)).toBe("The mirror has no files");
    serve("/api/repos/acme/huge/git/trees/main?recursive=1", { body: { truncated: true, tree: [] } });
    expect(await manager.discoverSkills("acme/huge").catch((e: SkillError) => e.message))
      .toBe("The file list of acme/huge is too large; GitHub returned only part of it");
  });

  it("reads npm packages through the mirror and single SKILL.md addresses", async () => {
    serve("/npm/@acme%2fpack/latest", { body: { version: "2.1.0" } });
    serve("/data/v1/packages/npm/@acme/pack@2.1.0", { body: { files: [{ type: "file", name: "SKILL.md", size: 60 }, { type: "file", name: "package.json", size: 2 }] } });
    serve("/cdn/npm/@acme/pack@2.1.0/SKILL.md", { body: manual("npm-pack") });
    serve("/cdn/npm/@acme/pack@2.1.0/package.json", { body: "{}" });
    const found = await manager.discoverSkills("@acme/pack");
    expect(found.candidates.map((c) => [c.id, c.rel, c.files])).toEqual([["npm-pack", "", ["SKILL.md", "package.json"]]]);
    await manager.installSkillCandidate(found.candidates[0]!);
    expect(await native!.invoke("skills_read_file", { skillId: "npm-pack", filename: "package.json" })).toBe("{}");

    expect(await manager.discoverSkills("npm:nothing-here").catch((e: SkillError) => e.message)).toBe("npm package nothing-here has no published version");

    serve("/site/pdf/SKILL.md", { body: manual("Pdf Helper") });
    serve("/site/bad/SKILL.md", { body: "just text" });
    const single = await manager.discoverSkills(`${base}/site/pdf/SKILL.md`);
    expect(single.candidates.map((c) => c.id)).toEqual(["pdf-helper"]);
    await manager.installSkillCandidate(single.candidates[0]!);
    expect(await native!.invoke("skills_list_files", { skillId: "pdf-helper" })).toEqual(["SKILL.md"]);
    expect(await manager.discoverSkills(`${base}/site/bad/SKILL.md`)).toEqual({ candidates: [], note: "The content at this address is not a valid SKILL.md" });
  });

  it("hands sources it cannot install to the agent", async () => {
    const cases: [string, string][] = [
      ["git@gitlab.com:acme/skills.git", "The client cannot install this kind of source (git); hand it to the Agent in a conversation: git@gitlab.com:acme/skills.git"],
      ["pdf form filling", "The client cannot install this kind of source (search); hand it to the Agent in a conversation: pdf form filling"],
    ];
    for (const [input, want] of cases) expect(await manager.discoverSkills(input).catch((e: SkillError) => e.message)).toBe(want);
  });
});
