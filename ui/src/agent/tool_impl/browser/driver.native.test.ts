// The browser driver against the real native commands of a `vekctl` child and a real headless
// Chromium, on pages served here on 127.0.0.1: the local address opens only after approval,
// page changes come back as snapshot diffs, a fill of a password field is recorded as
// "{{password}}" and the saved recipe asks for it, a batch whose step navigates skips the later
// step that uses a reference, and wait_for and find read the page.
import { execFileSync } from "node:child_process";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../../test_support/vekctl";
import { BrowserHold } from "../../browser/live_view";
import type { ToolRunContext } from "../../pipeline";
import { BrowserDriver, type ApprovalAsk } from "./driver";
import { memoryRecipeStore } from "./recipes";

function hasChromium(): boolean {
  for (const name of ["chromium", "google-chrome", "chromium-browser"]) {
    try {
      execFileSync("which", [name], { stdio: "ignore" });
      return true;
    } catch {
      // try the next name
    }
  }
  return false;
}

const LOGIN = `<!doctype html><html><head><title>Sign in</title></head><body>
<form action="/home" method="get">
<label for="email">Email</label><input id="email" name="email">
<label for="pw">Password</label><input id="pw" type="password" name="pw">
<button type="submit">Sign in</button>
</form>
<button type="button" onclick="setTimeout(() => { const p = document.createElement('p'); p.textContent = 'Late notice'; document.body.append(p); }, 600)">Show notice</button>
</body></html>`;
const HOME = `<!doctype html><html><head><title>Home</title></head><body><h1>Welcome aboard</h1><a href="/login">Back</a></body></html>`;

const RUN = HAVE_VEKCTL && hasChromium();
let runner: Vekctl;
let server: Server;
let site = "";
const asked: ApprovalAsk[] = [];
let allow = true;
let driver: BrowserDriver;
const ctx: ToolRunContext = { sessionId: "s-native", toolCallId: "c", offeredTools: ["browser_use"] };

beforeAll(async () => {
  if (!RUN) return;
  server = createServer((req, res) => {
    const body = req.url?.startsWith("/home") ? HOME : req.url?.startsWith("/login") ? LOGIN : null;
    res.writeHead(body ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
    res.end(body ?? "missing");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  // No session bus for the runner: a browser started on the test's bus would wait on a keyring
  // prompt nobody answers.
  runner = startVekctl(undefined, { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/vek-test-bus" });
  driver = new BrowserDriver({
    call: (name, args) => runner.invoke(name, args),
    approve: async (request) => (asked.push(request), allow),
    setupExtension: async () => false,
    hold: new BrowserHold(),
    recipes: memoryRecipeStore(),
    remote: () => false,
  });
}, 60_000);

afterAll(async () => {
  if (!RUN) return;
  await runner.invoke("browser_close", {}).catch(() => undefined);
  await runner.stop();
  removeHome(runner.home);
  server.close();
}, 60_000);

const run = (args: Record<string, unknown>) => driver.run(args, ctx);
const refFor = (snapshot: string, pattern: RegExp): string => {
  const line = snapshot.split("\n").find((l) => pattern.test(l));
  const m = line ? /#(e\d+)/.exec(line) : null;
  if (!m) throw new Error(`no element ${pattern} in:\n${snapshot}`);
  return m[1]!;
};

describe.skipIf(!RUN)("the browser driver on a real Chromium", () => {
  it("opens a local address only after the user approved its host", async () => {
    const opened = await run({ action: "open", headless: true });
    expect(opened.content).toMatch(/^Browser ready \(port \d+\)\./);
    allow = false;
    const refused = await run({ action: "goto", url: `${site}/login` });
    expect(refused).toMatchObject({ ok: false, error: "browser_use" });
    expect(refused.content).toContain("The user did not allow opening 127.0.0.1");
    expect(asked.map((a) => [a.kind, a.title])).toEqual([["browser_local", "Open 127.0.0.1 in the browser?"]]);
    allow = true;
    const got = await run({ action: "goto", url: `${site}/login` });
    expect(got.ok).toBe(true);
    expect(got.content).toContain(`→ ${site}/login (title: Sign in)`);
    expect(got.content).toMatch(/Page after the action \(Sign in \| .*\/login \| \d+ interactive element\(s\)\):/);
    expect(got.meta?.browserStep).toMatchObject({ url: `${site}/login`, title: "Sign in" });
    // The approval holds for the conversation: no second card.
    await run({ action: "reload" });
    expect(asked).toHaveLength(2);
  }, 90_000);

  it("records a password fill as a placeholder, and the saved recipe asks for it", async () => {
    const snap = await run({ action: "snapshot" });
    const email = refFor(snap.content, /textbox "Email"/);
    const pw = refFor(snap.content, /textbox "Password"/);
    const filled = await run({ action: "fill", ref: email, value: "ann@example.com" });
    expect(filled.content).toContain('The field now holds: "ann@example.com"');
    await run({ action: "fill", ref: pw, value: "hunter2" });
    const saved = await run({ action: "save_recipe", name: "sign_in", description: "Sign in to the desk" });
    expect(saved.ok).toBe(true);
    expect(saved.content).toContain("(params: password)");
    expect(saved.content).toContain('fill field "Password" = "{{password}}"');
    expect(saved.content).not.toContain("hunter2");
    const missing = await run({ action: "run", recipe: "sign_in" });
    expect(missing.content).toBe("This recipe needs params: password. Pass them as params {\"name\": \"value\"}.");
    const ran = await run({ action: "run", recipe: "sign_in", params: { password: "s3cret" } });
    expect(ran.ok).toBe(true);
    // The recording starts at the goto: everything done on this host since another host.
    expect(ran.content).toContain('Running recipe "sign_in" (127.0.0.1), 3 step(s):');
    expect(ran.content).toContain('3. fill field "Password" = "s3cret": filled 6 characters');
    const value = await run({ action: "eval", expression: "document.getElementById('pw').value" });
    expect(value.content).toContain("s3cret");
  }, 90_000);

  it("a click reports the diff, wait_for sees a late element and find searches the page", async () => {
    const snap = await run({ action: "snapshot" });
    const notice = refFor(snap.content, /button "Show notice"/);
    const clicked = await run({ action: "click", ref: notice });
    expect(clicked.ok).toBe(true);
    expect(clicked.meta?.browserStep).toMatchObject({ url: `${site}/login` });
    const waited = await run({ action: "wait_for", text: "Late notice", timeout_ms: 5000 });
    expect(waited.content).toMatch(/^Appeared after \d+ ms/);
    const found = await run({ action: "find", text: "late notice" });
    expect(found.content).toMatch(/^1 match\(es\) for "late notice" on .*\/login:/);
    const nothing = await run({ action: "wait_for", text: "Never shown", timeout_ms: 300 });
    expect(nothing.content).toBe("Did not appear within 300 ms. Take a snapshot to see what the page shows instead.");
  }, 90_000);

  it("a batch whose step navigates skips the later step that uses a reference", async () => {
    const snap = await run({ action: "snapshot" });
    const submit = refFor(snap.content, /button "Sign in"/);
    const r = await run({
      action: "batch",
      steps: [
        { action: "fill", ref: refFor(snap.content, /textbox "Email"/), value: "bob@example.com" },
        { action: "click", ref: submit },
        { action: "click", ref: "e12" },
      ],
    });
    expect(r.ok).toBe(true);
    expect(r.content).toMatch(/^1\. fill: /);
    const second = r.content.slice(r.content.indexOf("\n2. click: "), r.content.indexOf("\n3. click: "));
    expect(second).toContain(`Navigated: ${site}/login → ${site}/home?email=bob%40example.com`);
    expect(r.content).toContain("\n3. click: skipped — the tabs changed during this batch");
    expect(r.content).toContain("Welcome aboard");
    const tabs = await run({ action: "tabs" });
    expect(tabs.content).toMatch(/^1 tab\(s\) \(without a tab parameter, actions target the last one\):\n· .* \| Home \| .*\/home\?email=bob%40example\.com/);
  }, 90_000);
});
