// The driver's own rules that need no browser: addresses, the page-change text, which log
// lines are reported, recipe placeholders, argument checks and the refusals before any
// native call.
import { describe, expect, it } from "vitest";
import { BrowserHold } from "../../browser/live_view";
import type { ToolRunContext } from "../../pipeline";
import { BrowserDriver, consoleProblems, diffText, failedRequests, NO_BROWSER, NO_CHANGE, NOT_RUNNING, REMOTE_REFUSAL, type BrowserDeps } from "./driver";
import { describeLocator } from "./locator";
import { fillParams, memoryRecipeStore, paramsOf } from "./recipes";
import { normaliseUrl } from "./url";

const ctx: ToolRunContext = { sessionId: "s1", toolCallId: "c1", offeredTools: ["browser_use"] };

function driver(status: Record<string, unknown> | Error, over: Partial<BrowserDeps> = {}) {
  const calls: string[] = [];
  const d = new BrowserDriver({
    call: async (name) => {
      calls.push(name);
      if (name === "browser_status") {
        if (status instanceof Error) throw status;
        return status;
      }
      throw new Error(`unexpected ${name}`);
    },
    approve: async () => false,
    setupExtension: async () => false,
    hold: new BrowserHold(),
    recipes: memoryRecipeStore(),
    remote: () => false,
    ...over,
  });
  return { d, calls };
}

describe("addresses", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["about:blank", "about:blank"],
    ["//cdn.example.com/x", "https://cdn.example.com/x"],
    ["localhost:3000/app", "http://localhost:3000/app"],
    ["127.0.0.1:8080", "http://127.0.0.1:8080"],
    ["0.0.0.0", "http://0.0.0.0"],
    ["[::1]:9000/", "http://[::1]:9000/"],
    ["example.com/path", "https://example.com/path"],
    ["example.com:8443/x", "https://example.com:8443/x"],
  ])("%s → %s", (given, want) => expect(normaliseUrl(given)).toBe(want));
});

describe("page change", () => {
  it("marks elements newer than the last snapshot with a star and cuts at 60 lines", () => {
    const text = diffText({ added: ['button "Save" [ref=e14]', 'link "Help" [ref=e3]', "text: Saved"], removed: ['button "Edit" [ref=e9]'], prev_max_ref: 12 });
    expect(text.split("\n")).toEqual([
      "Page after the action — changes since your last snapshot (3 added, 1 removed; * = element that just appeared; unchanged refs stay valid):",
      '* button "Save" [ref=e14]',
      '+ link "Help" [ref=e3]',
      "+ text: Saved",
      '- button "Edit" [ref=e9]',
    ]);
    const many = diffText({ added: Array.from({ length: 70 }, (_, i) => `row ${i}`), removed: [], prev_max_ref: 0 }).split("\n");
    expect(many).toHaveLength(62);
    expect(many[61]).toBe("… 10 more line(s); take a snapshot for the full page.");
    expect(diffText({ added: [], removed: [], prev_max_ref: 5 })).toBe(NO_CHANGE);
  });

  it("reports console problems and failed requests, never the favicon, at most the last 8", () => {
    expect(consoleProblems(["[log] hi", "[error] boom", "[warning] careful", "[error] GET /favicon.ico 404", "[dialog] alert \"x\" was accepted"])).toEqual([
      "[error] boom", "[warning] careful", "[dialog] alert \"x\" was accepted",
    ]);
    expect(failedRequests(["200 Document http://a/", "404 Image http://a/favicon.ico", "500 XHR http://a/api", "FAILED net::ERR_ABORTED (req 7)", "304 Script http://a/s.js"])).toEqual([
      "500 XHR http://a/api", "FAILED net::ERR_ABORTED (req 7)",
    ]);
    expect(failedRequests(Array.from({ length: 12 }, (_, i) => `404 XHR http://a/${i}`))).toHaveLength(8);
  });
});

describe("recipes", () => {
  it("finds placeholders and fills them as data, leaving unknown ones", () => {
    const steps = [{ action: "fill", target: { label: "Password" }, value: "{{password}}" }, { action: "goto", url: "https://x.test/{{team}}/{{other}}" }];
    expect(paramsOf(steps)).toEqual(["password", "team", "other"]);
    const filled = fillParams(steps, { password: 'se"cr\\et', team: "blue" });
    expect(filled[0]!.value).toBe('se"cr\\et');
    expect(filled[1]!.url).toBe("https://x.test/blue/{{other}}");
  });

  it("describes locators the way the model writes them", () => {
    expect(describeLocator({ label: "Email" })).toBe('field "Email"');
    expect(describeLocator({ role: "button", name: "Save", nth: 1 })).toBe('button "Save" (#2)');
    expect(describeLocator({ text: "Next" })).toBe('text "Next"');
    expect(describeLocator({ css: "#go" })).toBe("css #go");
  });
});

describe("refusals before the browser", () => {
  it.each([
    [{ action: "click" }, "click needs ref"],
    [{ action: "fill", ref: "e2" }, "fill needs value"],
    [{ action: "key" }, "key needs key"],
    [{ action: "close_tab" }, "close_tab needs tab"],
    [{ action: "goto" }, "goto needs url"],
    [{ action: "eval" }, "eval needs expression"],
    [{ action: "fly" }, 'Unknown action "fly". Available:'],
    [{ action: "batch", steps: Array.from({ length: 21 }, () => ({ action: "snapshot" })) }, "batch takes at most 20 steps per call; got 21."],
  ])("%j", async (args, text) => {
    const { d } = driver({ connected: true, chrome_path: "/usr/bin/chromium" });
    const r = await d.run(args, ctx);
    expect(r).toMatchObject({ ok: false, error: "browser_use" });
    expect(r.content).toContain(text);
  });

  it("says what is missing: remote mode, no status, no browser, not running", async () => {
    expect((await driver({}, { remote: () => true }).d.run({ action: "snapshot" }, ctx)).content).toBe(REMOTE_REFUSAL);
    expect((await driver(new Error("boom")).d.run({}, ctx)).content).toBe("Could not read the browser status; this machine may not support it.");
    expect((await driver({ connected: false, chrome_path: "" }).d.run({ action: "tabs" }, ctx)).content).toBe(NO_BROWSER);
    expect((await driver({ connected: false, chrome_path: "/usr/bin/chromium" }).d.run({ action: "click", ref: "e1" }, ctx)).content).toBe(NOT_RUNNING);
  });

  it("save_recipe checks the name and asks for a recording first", async () => {
    const { d } = driver({ connected: true, chrome_path: "/c" });
    expect((await d.run({ action: "save_recipe", name: "weekly report", description: "x" }, ctx)).content).toContain('save_recipe requires name: 1–40 letters, digits, "_" or "-"');
    const nothing = await d.run({ action: "save_recipe", name: "weekly", description: "Export it", url: "https://shop.test/" }, ctx);
    expect(nothing.content).toBe("Nothing recorded on shop.test in this session. Do the task once with normal actions, then save it.");
  });

  it("use_my_chrome without the extension shows the setup dialog and stops when it is closed", async () => {
    let asked = "";
    const { d } = driver({ connected: false, chrome_path: "/c", extension: false, browsers: ["chrome"] }, {
      setupExtension: async (reason) => ((asked = reason), false),
    });
    const r = await d.run({ action: "use_my_chrome", reason: "use your signed-in mail" }, ctx);
    expect(asked).toBe("use your signed-in mail");
    expect(r.content).toContain("The user closed the extension setup without connecting their browser. Do not ask again for this task.");
  });
});
