// board.json validation: the problems with their exact texts, what is kept and what is left
// out, defaults and limits.
import { describe, expect, it } from "vitest";
import { parseBoardManifest, type Problem } from "./manifest";

const FILES = ["SKILL.md", "board.json", "scripts/check.sh", "tiles/map.html"];

function parse(doc: unknown, files: readonly string[] = FILES) {
  return parseBoardManifest(typeof doc === "string" ? doc : JSON.stringify(doc), "ops", { files });
}

// The problems of a board that otherwise has one action, so "nothing will show" stays out.
function problemsOf(extra: Record<string, unknown>): Problem[] {
  return parse({ title: "Ops", actions: [{ id: "go", title: "Go", run: ["true"] }], ...extra }).problems;
}

const err = (where: string, message: string): Problem => ({ level: "error", where, message });
const warn = (where: string, message: string): Problem => ({ level: "warn", where, message });

describe("the file as a whole", () => {
  it.each([
    ["{not json", /^board\.json is not valid JSON: /],
    ["[1]", /^board\.json must be a JSON object$/],
    ["null", /^board\.json must be a JSON object$/],
  ])("%j is fatal", (text, message) => {
    const got = parse(text);
    expect(got.fatal).toMatch(message);
    expect(got.manifest).toEqual({ version: 1, title: "ops", data: {}, actions: [], tiles: [], header: [] });
  });

  it("warns on unknown fields, versions, a missing title, an empty board and a missing SKILL.md", () => {
    const got = parse({ version: 2, extra: 1, $schema: "x" }, ["board.json"]);
    expect(got.fatal).toBeUndefined();
    expect(got.manifest.title).toBe("ops");
    expect(got.problems).toEqual([
      warn("extra", "unknown field, ignored"),
      warn("version", "unknown version 2; reading it as 1"),
      warn("title", 'missing; using "ops"'),
      warn("board.json", "the board has no tiles and no actions; nothing will show"),
      warn("SKILL.md", "missing: write a SKILL.md next to board.json so agents know what the board is for and how to use its actions"),
    ]);
  });

  it.each([
    [{ data: [] }, err("data", "must be an object keyed by source id")],
    [{ actions: {} }, err("actions", "must be an array")],
    [{ tiles: 3 }, err("tiles", "must be an array")],
    [{ header: {} }, warn("header", "ignored: must be an array")],
    [{ glance: [] }, warn("glance", "ignored: must be an object")],
  ])("%j", (extra, problem) => expect(problemsOf(extra)).toContainEqual(problem));
});

describe("data sources", () => {
  const source = (s: unknown) => parse({ title: "Ops", data: { s }, actions: [{ id: "go", title: "Go", run: ["true"] }] });

  it.each([
    [{ run: ["x"], file: "a.json" }, 'needs exactly one of "run", "file", "builtin" (got "run", "file")'],
    [{}, 'needs exactly one of "run", "file", "builtin" (got none)'],
    ["ls", 'must be an object with "run", "file" or "builtin"'],
  ])("%j is dropped: %s", (s, message) => {
    const got = source(s);
    expect(got.manifest.data).toEqual({});
    expect(got.problems).toContainEqual(err("data.s", message));
  });

  it.each([
    [{ run: [] }, "data.s.run", "must be a non-empty array of strings (argv) or a string"],
    [{ run: [" ", "x"] }, "data.s.run", "the program (first element) is empty"],
    [{ run: ["ls", 3] }, "data.s.run", "must be a non-empty array of strings (argv) or a string"],
    [{ run: ["ls", "{dir}"] }, "data.s.run", "{dir} is not a declared parameter (data sources take no parameters)"],
    [{ run: "ls {dir}" }, "data.s.run", '{dir} cannot be used in a string command; write "run" as an argv array so each parameter is one argument (data sources take no parameters)'],
    [{ file: "/etc/passwd" }, "data.s.file", "must be a path relative to the workspace folder"],
    [{ file: "a/../../b" }, "data.s.file", 'must not contain a ".." segment'],
    [{ builtin: "disk" }, "data.s.builtin", 'unknown builtin "disk"; available: git, changes'],
    [{ run: "x", refresh: "often" }, "data.s.refresh", "must be one of background / visible / open / manual"],
    [{ run: "x", refresh: "visible" }, "data.s.every", '"visible" needs "every", e.g. "60s" or "5m"'],
    [{ run: "x", refresh: "background" }, "data.s.every", '"background" needs "every", e.g. "60s" or "5m"'],
  ])("%j: %s %s", (s, where, message) => {
    const got = source(s);
    expect(got.manifest.data).toEqual({});
    expect(got.problems).toContainEqual(err(where, message));
  });

  it("reads commands, refresh modes, intervals and timeouts", () => {
    const got = parse({
      title: "Ops",
      data: {
        a: { run: ["{board}/scripts/check.sh"], refresh: "background", every: 3, timeout: "90s" },
        b: { run: "git log -1", every: "90s", timeout: "nope" },
        c: { run: "date" },
        d: { file: "out\\report.json", refresh: "visible" },
        e: { builtin: "git" },
        f: { run: "x", refresh: "manual", every: "5m", alert: { on: "bad" } },
        g: { run: "x", refresh: "background", every: "1m", alert: { on: "worse", cooldown: "oops" }, empty: "Nothing yet" },
      },
      actions: [{ id: "go", title: "Go", run: ["true"] }],
    });
    expect(got.manifest.data).toEqual({
      a: { id: "a", command: ["{board}/scripts/check.sh"], refresh: "background", everyMs: 10_000, timeoutMs: 60_000 },
      b: { id: "b", command: "git log -1", refresh: "visible", everyMs: 90_000, timeoutMs: 20_000 },
      c: { id: "c", command: "date", refresh: "open", timeoutMs: 20_000 },
      d: { id: "d", file: "out/report.json", refresh: "background", timeoutMs: 20_000 },
      e: { id: "e", builtin: "git", refresh: "visible", everyMs: 30_000, timeoutMs: 20_000 },
      f: { id: "f", command: "x", refresh: "manual", timeoutMs: 20_000 },
      g: { id: "g", command: "x", refresh: "background", everyMs: 60_000, timeoutMs: 20_000, alert: { on: "worse", cooldownMs: 1_800_000 }, empty: "Nothing yet" },
    });
    expect(got.problems).toEqual([
      warn("data.a.timeout", "lowered to the maximum of 60s"),
      warn("data.a.every", "raised to the minimum of 10s (was 3)"),
      warn("data.b.timeout", "unrecognized duration; using 20s"),
      warn("data.d", '"refresh" and "every" are ignored for file and builtin sources'),
      warn("data.f.every", 'ignored: "manual" sources do not refresh on a timer'),
      warn("data.f.alert", "ignored: alerts only fire for background sources, because nobody may be looking otherwise"),
      warn("data.g.alert.cooldown", "unrecognized duration; using 30m"),
    ]);
  });

  it("uses only the first 20 sources", () => {
    const data = Object.fromEntries(Array.from({ length: 22 }, (_, i) => [`s${i}`, { run: "x" }]));
    const got = parse({ title: "Ops", data, actions: [{ id: "go", title: "Go", run: ["true"] }] });
    expect(Object.keys(got.manifest.data)).toHaveLength(20);
    expect(got.problems).toContainEqual(warn("data", "only the first 20 sources are used"));
  });
});

describe("actions", () => {
  const action = (a: Record<string, unknown>, data: Record<string, unknown> = {}) => parse({ title: "Ops", data, actions: [a] });

  it.each([
    [{ title: "X", run: "x" }, "actions.0.id", 'invalid action id undefined: use a letter or digit followed by up to 47 letters, digits, "_" or "-"'],
    [{ id: "-x", title: "X", run: "x" }, "actions.0.id", 'invalid action id "-x": use a letter or digit followed by up to 47 letters, digits, "_" or "-"'],
    [{ id: "x", run: "x" }, "actions.0.title", "needs a button label in the user's language"],
    [{ id: "x", title: "X", kind: "job" }, "actions.0.kind", "must be one of task / service / open / prompt"],
    [{ id: "x", title: "X", kind: "prompt" }, "actions.0.prompt", '"prompt" actions need the text to send to the agent'],
    [{ id: "x", title: "X", kind: "open" }, "actions.0.url", '"open" actions need "url": an http(s) link or a path relative to the workspace folder'],
    [{ id: "x", title: "X" }, "actions.0.run", '"task" actions need "run"'],
    [{ id: "x", title: "X", run: ["deploy", "--to={env}"], params: [{ id: "env" }] }, "actions.0.run", 'parameter {env} must be a whole argument, not part of "--to={env}"'],
    [{ id: "x", title: "X", run: ["deploy", "{env}"] }, "actions.0.run", "{env} is not a declared parameter"],
    [{ id: "x", title: "X", run: "deploy {env}", params: [{ id: "env" }] }, "actions.0.run", '{env} cannot be used in a string command; write "run" as an argv array so each parameter is one argument'],
    [{ id: "x", title: "X", run: ["d", "{pick}"], params: [{ id: "pick", type: "select" }] }, "actions.0.params.0.options", 'select needs "options": a list of strings, or {"data": <source>, "path": "items[].name"}'],
  ])("%j: %s %s", (a, where, message) => {
    const got = action(a);
    expect(got.manifest.actions).toEqual([]);
    expect(got.problems).toContainEqual(err(where, message));
  });

  it("leaves out a parameter named like a path placeholder, and keeps the action", () => {
    const got = action({ id: "x", title: "X", run: ["d", "{root}"], params: [{ id: "root" }] });
    expect(got.manifest.actions[0]).toMatchObject({ command: ["d", "{root}"], params: [] });
    expect(got.problems).toEqual([
      err("actions.0.params.0.id", 'invalid parameter id "root": use a letter or "_" followed by up to 31 letters, digits, "_" or "-", and not "board" or "root"'),
    ]);
  });

  it("refuses a duplicate id and keeps the first", () => {
    const got = parse({ title: "Ops", actions: [{ id: "a", title: "A", run: "x" }, { id: "a", title: "B", run: "y" }] });
    expect(got.manifest.actions.map((a) => a.title)).toEqual(["A"]);
    expect(got.problems).toContainEqual(err("actions.1.id", 'duplicate action "a"'));
  });

  it("infers kinds and fills defaults", () => {
    const got = parse({
      title: "Ops",
      actions: [
        { id: "ask", title: "Ask", prompt: "Summarise the logs" },
        { id: "docs", title: "Docs", url: "https://example.com/docs" },
        { id: "local", title: "Readme", url: "docs\\README.md" },
        { id: "run", title: "Run", run: ["make"], shortcut: "Mod+Shift+R", timeout: "2d" },
        { id: "srv", title: "Serve", kind: "service", run: "npm start", url: "http://localhost:3000", timeout: "5m" },
      ],
    });
    const [ask, docs, local, run, srv] = got.manifest.actions;
    expect(ask).toMatchObject({ kind: "prompt", prompt: "Summarise the logs", session: "new", confirm: "auto", concurrency: "single", notify: "failure", timeoutMs: 600_000 });
    expect(docs).toMatchObject({ kind: "open", url: "https://example.com/docs" });
    expect(local).toMatchObject({ kind: "open", url: "docs/README.md" });
    expect(run).toMatchObject({ kind: "task", command: ["make"], shortcut: "mod+shift+r", timeoutMs: 86_400_000, danger: false });
    expect(srv).toMatchObject({ kind: "service", command: "npm start", url: "http://localhost:3000" });
    expect(srv!.timeoutMs).toBeUndefined();
    expect(got.problems).toEqual([warn("actions.3.timeout", "lowered to the maximum of 24h")]);
  });

  it("reads parameters: defaults, secrets, select options and unused ones", () => {
    const got = action(
      {
        id: "deploy",
        title: "Deploy",
        run: ["./deploy.sh", "{env}", "{branch}"],
        params: [
          { id: "env", type: "select", options: ["prod", 2] },
          { id: "branch", type: "select", options: { data: "branches", path: "items[].name" }, default: "main" },
          { id: "token", type: "secret", default: "hunter2" },
          { id: "dry_run", type: "toggle", required: false, label: "Dry run" },
        ],
      },
      { branches: { run: "git branch" } },
    );
    const [deploy] = got.manifest.actions;
    expect(deploy!.params).toEqual([
      { id: "env", label: "env", type: "select", required: true, options: ["prod", "2"] },
      { id: "branch", label: "branch", type: "select", required: true, optionsFrom: { data: "branches", path: "items[].name" }, default: "main" },
      { id: "token", label: "token", type: "secret", required: true },
      { id: "dry_run", label: "Dry run", type: "toggle", required: false },
    ]);
    expect(got.problems).toEqual([
      warn("actions.0.params.2.default", "ignored: secrets never have a default in board.json"),
      warn("actions.0.params.2", 'not used in "run"; the script can still read it from VA_PARAM_TOKEN'),
      warn("actions.0.params.3", 'not used in "run"; the script can still read it from VA_PARAM_DRY_RUN'),
    ]);
  });

  it("accepts select options from a data source only when it is declared", () => {
    const a = { id: "x", title: "X", run: ["d", "{b}"], params: [{ id: "b", type: "select", options: { data: "branches", path: "items[].name" } }] };
    expect(action(a).manifest.actions).toEqual([]);
    expect(action(a, { branches: { run: "git branch" } }).manifest.actions).toHaveLength(1);
  });

  it("always confirms a danger action", () => {
    const got = action({ id: "rm", title: "Clean", run: "rm -rf build", danger: true, confirm: "never" });
    expect(got.manifest.actions[0]).toMatchObject({ danger: true, confirm: "always" });
    expect(got.problems).toEqual([warn("actions.0.confirm", '"never" is ignored for danger actions')]);
  });

  it("refreshes only declared sources afterwards and falls back on unknown choices", () => {
    const got = action({ id: "x", title: "X", prompt: "p", session: "later", concurrency: "many", after: { refresh: ["s", "t"] } }, { s: { run: "x" } });
    expect(got.manifest.actions[0]).toMatchObject({ session: "new", concurrency: "single", afterRefresh: ["s"] });
    expect(got.problems).toEqual([
      warn("actions.0.concurrency", 'must be one of single / queue / parallel; using "single"'),
      warn("actions.0.session", 'must be one of new / current / background; using "new"'),
      warn("actions.0.after.refresh", 'unknown data source "t"'),
    ]);
  });

  it("uses only the first 8 parameters and 30 actions", () => {
    const params = Array.from({ length: 9 }, (_, i) => ({ id: `p${i}` }));
    const got = action({ id: "x", title: "X", run: "x", params });
    expect(got.manifest.actions[0]!.params).toHaveLength(8);
    expect(got.problems).toContainEqual(warn("actions.0.params", "only the first 8 parameters are used"));
    const many = parse({ title: "Ops", actions: Array.from({ length: 31 }, (_, i) => ({ id: `a${i}`, title: "A", run: "x" })) });
    expect(many.manifest.actions).toHaveLength(30);
    expect(many.problems).toContainEqual(warn("actions", "only the first 30 actions are used"));
  });
});

describe("schedules", () => {
  const scheduled = (schedule: unknown, params: unknown[] = [], kind?: string) =>
    parse({ title: "Ops", actions: [{ id: "x", title: "X", run: ["job", ...params.map((p) => `{${(p as { id: string }).id}}`)], params, schedule, ...(kind ? { kind } : {}) }] });

  it.each([
    ["every 6h", true],
    ["every 1m", true],
    ["daily@08:00", true],
    ["weekly@mon 09:00", true],
    ["weekly@mon-fri 09:00,17:30", true],
    ["monthly@1 08:00", true],
    ["monthly@1,15 08:00", true],
  ])("%s is kept", (at, ok) => {
    const got = scheduled({ at });
    expect(got.manifest.actions[0]!.schedule !== undefined).toBe(ok);
    expect(got.problems).toEqual([]);
  });

  it.each([
    ["every 30s", 'A scheduled action runs at most once a minute (got "every 30s")'],
    ["every often", 'Unrecognized interval in "every often"; use e.g. "every 6h".'],
  ])("%s is dropped: %s", (at, message) => {
    const got = scheduled({ at });
    expect(got.manifest.actions[0]!.schedule).toBeUndefined();
    expect(got.problems).toEqual([err("actions.0.schedule.at", message)]);
  });

  it("takes parameter values, else defaults, and drops a schedule it cannot fill", () => {
    const params = [{ id: "env", type: "select", options: ["prod", "dev"] }, { id: "n", default: 3 }];
    expect(scheduled({ at: "daily@08:00", params: { env: "dev" }, catchUp: true }, params).manifest.actions[0]!.schedule).toEqual({
      at: "daily@08:00", params: { env: "dev", n: "3" }, catchUp: true, notify: "failure",
    });
    const cases: Array<[unknown, unknown[], string]> = [
      [{ at: "daily@08:00" }, params, 'ignored: parameter "env" needs a value'],
      [{ at: "daily@08:00", params: { env: "qa" } }, params, 'ignored: "qa" is not one of the options of parameter "env"'],
      [{ at: "daily@08:00", params: { t: "x" } }, [{ id: "t", type: "secret" }], 'ignored: parameter "t" is a secret and cannot be stored in a schedule'],
    ];
    for (const [schedule, p, message] of cases) {
      const got = scheduled(schedule, p);
      expect(got.manifest.actions[0]!.schedule).toBeUndefined();
      expect(got.problems).toContainEqual(warn("actions.0.schedule", message));
    }
  });

  it("schedules only task actions", () => {
    const got = parse({ title: "Ops", actions: [{ id: "x", title: "X", prompt: "p", schedule: { at: "daily@08:00" } }] });
    expect(got.problems).toEqual([warn("actions.0.schedule", 'ignored: only "task" actions can be scheduled')]);
  });
});

describe("tiles", () => {
  const data = { s: { run: "x", refresh: "background", every: "1m" }, t: { file: "t.json" }, v: { run: "x", every: "1m" } };
  const tiles = (list: unknown[], extra: Record<string, unknown> = {}) => parse({ title: "Ops", data, tiles: list, ...extra });

  it("numbers tiles without id by position and reads their fields", () => {
    const got = tiles([
      { id: "facts", view: "facts", data: "s", span: 1, title: "Now", path: "items[0].n" },
      { view: "table", data: ["t"], path: "a..b", empty: "None" },
      { view: "html", src: "tiles/map.html", data: ["s", "t"] },
      { id: "g", view: "gauge", data: "s", thresholds: { warn: 70, bad: 90, lowerIsWorse: false } },
    ]);
    expect(got.manifest.tiles).toEqual([
      { id: "facts", view: "facts", data: ["s"], span: 1, title: "Now", path: "items[0].n" },
      { id: "tile2", view: "table", data: ["t"], span: 2, empty: "None" },
      { id: "tile3", view: "html", data: ["s", "t"], span: 2, src: "tiles/map.html" },
      { id: "g", view: "gauge", data: ["s"], span: 2, thresholds: { warn: 70, bad: 90, lowerIsWorse: false } },
    ]);
    expect(got.problems).toEqual([warn("tiles.1.path", "not a value path; the whole value is used")]);
  });

  it.each([
    [{ view: "pie", data: "s" }, "tiles.0.view", "must be one of facts / status / list / table / chart / gauge / log / markdown / html"],
    [{ view: "chart", data: ["s", "t"] }, "tiles.0.data", '"chart" tiles show exactly one data source'],
    [{ view: "list" }, "tiles.0.data", '"list" tiles show exactly one data source'],
    [{ view: "list", data: "nope" }, "tiles.0.data", 'unknown data source "nope"'],
    [{ view: "html", src: "tiles/gone.html" }, "tiles.0.src", "file not found: tiles/gone.html"],
    [{ view: "html", src: "../x.html" }, "tiles.0.src", 'must not contain a ".." segment'],
    [{ id: "a b", view: "log", data: "s" }, "tiles.0.id", 'invalid tile id "a b": use a letter or digit followed by up to 47 letters, digits, "_" or "-"'],
  ])("%j: %s %s", (tile, where, message) => {
    const got = tiles([tile]);
    expect(got.manifest.tiles).toEqual([]);
    expect(got.problems).toContainEqual(err(where, message));
  });

  it("refuses a duplicate tile id", () => {
    const got = tiles([{ id: "a", view: "log", data: "s" }, { id: "a", view: "log", data: "t" }]);
    expect(got.manifest.tiles).toHaveLength(1);
    expect(got.problems).toContainEqual(err("tiles.1.id", 'duplicate tile "a"'));
  });

  it("gives row actions their parameters and warns when a row must ask", () => {
    const got = tiles([{ view: "table", data: "s", rowAction: { action: "restart", params: { name: "{name}" }, label: "Restart" } }], {
      actions: [{ id: "restart", title: "Restart", run: ["svc", "{name}", "{mode}"], params: [{ id: "name" }, { id: "mode" }] }],
    });
    expect(got.manifest.tiles[0]!.rowAction).toEqual({ action: "restart", params: { name: "{name}" }, label: "Restart" });
    expect(got.problems).toEqual([warn("tiles.0.rowAction", 'parameter "mode" has no row value or default; the row button will ask for it')]);
  });
});

describe("header and glance", () => {
  const data = { bg: { run: "x", refresh: "background", every: "1m" }, vis: { run: "x", every: "1m" }, f: { file: "a.json" } };
  const board = (extra: Record<string, unknown>) =>
    parse({
      title: "Ops",
      data,
      actions: [{ id: "go", title: "Go", run: "x" }],
      tiles: [{ id: "facts", view: "facts", data: "vis" }, { id: "log", view: "log", data: "bg" }],
      ...extra,
    });

  it("reads action and stat widgets with their keys", () => {
    const got = board({
      header: [
        { action: "go", priority: 2 },
        { stat: "bg", text: "{value|pct} up", show: "attention", click: { tile: "log" } },
        { action: "go" },
        { stat: "vis", text: "{n|weird}" },
        { stat: "nope" },
      ],
    });
    expect(got.manifest.header).toEqual([
      { key: "a:go", kind: "action", action: "go", show: "always", priority: 2 },
      { key: "s:1:bg", kind: "stat", stat: "bg", text: "{value|pct} up", lowerIsWorse: false, spark: false, show: "attention", priority: 0, click: { tile: "log" } },
      { key: "s:3:vis", kind: "stat", stat: "vis", text: "{n|weird}", lowerIsWorse: false, spark: false, show: "always", priority: 0 },
    ]);
    expect(got.problems).toEqual([
      warn("header.2", 'ignored: action "go" already has a widget'),
      warn("header.3.text", 'unknown format "weird"; available: compact, pct, percent, bytes, dur, ago, int, fixed1, fixed2'),
      warn("header.3.stat", 'source "vis" refreshes only while the board is visible; use a "background" source to keep this number current'),
      warn("header.4.stat", 'ignored: unknown data source "nope"'),
    ]);
  });

  it("uses only the first 12 header items", () => {
    const got = board({ header: Array.from({ length: 13 }, () => ({ stat: "bg" })) });
    expect(got.manifest.header).toHaveLength(12);
    expect(got.problems).toContainEqual(warn("header", "only the first 12 items are used"));
  });

  it("points the glance card at a facts tile and warns when its numbers may be stale", () => {
    const got = board({ glance: { show: "always", facts: "facts", actions: ["go", "nope"] } });
    expect(got.manifest.glance).toEqual({ show: "always", facts: "facts", actions: ["go"] });
    expect(got.problems).toEqual([
      warn("glance.facts", `source "vis" is not a background source; the glance card's numbers may not be current`),
      warn("glance.actions", 'unknown action "nope"'),
    ]);
    expect(board({ glance: { facts: "log" } }).problems).toEqual([warn("glance.facts", 'ignored: must be the id of a "facts" tile')]);
  });
});
