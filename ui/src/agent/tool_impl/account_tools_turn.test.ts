// The account tools in whole turns: the backend client talks to the fake backend (a real
// loopback server whose answers the test queues), the loop to the fake model server, and the
// approval cards of credentials and sign-ins are answered as the user would.
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { backend } from "../../api/backend";
import { ApiClient } from "../../api/client";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../../test_support/fake_backend";
import { askingApprovals, CardAnswers, useToolTurns } from "../../test_support/tool_turns";
import type { TurnCall } from "../../test_support/turn_rig";
import { HAVE_VEKCTL } from "../../test_support/vekctl";
import { APP_TOOL_NAMES, appToolHandlers } from "./app_tools";

let server: FakeBackend;
let reissued = 0;
const answers = new CardAnswers();

const ok = (data: unknown) => ({ code: 0, msg: "", data, sn: "sn-test" });

async function queue(method: string, path: string, ...answers: unknown[]): Promise<void> {
  await fetch(server.base + contract.answerQueue.path, { method: "POST", body: JSON.stringify({ method, path, answers: answers.map((a) => ({ status: 200, answer: a })) }) });
}

async function seen(path: string): Promise<Array<{ method: string; body: string }>> {
  const all = (await (await fetch(server.base + contract.requestLog.path)).json()) as Array<{ method: string; path: string; body: string }>;
  return all.filter((r) => r.path === path);
}

const turns = useToolTurns("a", async () => {
  server = await startFakeBackend();
  const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" });
  const approvals = askingApprovals();
  answers.attach(approvals);
  const handlers = appToolHandlers({ approvals, backend: () => backend(client), reissueRefreshToken: async () => void reissued++ });
  return { handlers, toolNames: APP_TOOL_NAMES };
});
afterAll(() => server?.stop());
beforeEach(async () => {
  answers.reset();
  if (!HAVE_VEKCTL) return;
  await fetch(server.base + contract.answerQueue.path, { method: "DELETE" });
  await fetch(server.base + contract.requestLog.path, { method: "DELETE" });
});

const turn = (calls: TurnCall[]) => turns.turn(calls);

describe.skipIf(!HAVE_VEKCTL)("vek_account and vek_usage in a turn", () => {
  it("shows the overview, a group's models, and a second check-in as already done", async () => {
    await queue("GET", "/vek-agent/info", ok({ id: 7, email: "user@example.test", credits: 12500, checkin_today: false, aff_code: "INV42", models: [{ model: "m-a" }, { model: "m-b" }] }));
    await queue("POST", "/user/checkin", ok({ credits: 2000, balance: 14500 }), { code: -29, msg: "already", data: null });
    const t = await turn([
      { name: "vek_account", args: {} },
      { name: "vek_account", args: { section: "models", group: "any" } },
      { name: "vek_account", args: { section: "models", group: "nope" } },
      { name: "vek_account", args: { section: "checkin" } },
    ]);
    expect(t.result(0)).toBe("Account: user@example.test (uid 7)\nCredit balance: 12500\nToday's check-in: not yet\nInvite code: INV42\nAvailable models: 2");
    expect(t.result(1)).toBe("Models of group any: *, m-z");
    expect(t.result(2)).toBe('No available model group "nope". Available: default, any');
    expect(t.result(3)).toBe("Check-in succeeded; this tier grants +2000 credits. Current balance: 14500");
    const again = await turn([{ name: "vek_account", args: { section: "checkin" } }]);
    expect(again.result(0)).toBe("Already checked in today; no need to check in again.");
  });

  it("aggregates usage with its top models and refuses an unknown period", async () => {
    await queue("GET", "/user/credits/stats", ok({ requests: 12, credits: 340, failed: 1, models: [{ model: "m-a", requests: 2, credits: 40 }, { model: "m-b", requests: 10, credits: 300 }] }));
    const t = await turn([
      { name: "vek_usage", args: { period: "today", model: "m-b" } },
      { name: "vek_usage", args: { period: "decade" } },
    ]);
    expect(t.result(0)).toBe("Period today · model m-b, type consume\n12 request(s), consumed 340 credits, 1 failed\nm-b: 10 request(s) / 300 credits\nm-a: 2 request(s) / 40 credits");
    expect(t.records[1]).toMatchObject({ status: "failed", error: "bad_period" });
  });
});

describe.skipIf(!HAVE_VEKCTL)("vek_api_key in a turn", () => {
  const key = { id: 3, name: "ci", group: "default", key: "sk-…a1b2", models: "m-a", quota: 500, admin: true };

  it("lists hints only, creates a key once approved and shows its value once, and keeps unchanged fields on update", async () => {
    await queue("POST", "/user/api/list", ok({ items: [key] }), ok({ items: [key] }));
    await queue("POST", "/user/api/create", ok({ id: 9, key: "sk-full-value" }));
    const t = await turn([
      { name: "vek_api_key", args: { action: "list" } },
      { name: "vek_api_key", args: { action: "create", title: "deploy", models: "m-a|m-b", tokens: -1 } },
    ]);
    expect(t.result(0)).toContain("1 key(s):\n#3 ci · group default · sk-…a1b2 (hint only) · model whitelist m-a · quota 500 · admin key");
    expect(t.result(0)).toContain("the platform stores only a hash");
    expect(t.result(1)).toContain('Created key #9 "deploy" in group default.\nFull value: sk-full-value');
    expect(t.result(1)).toContain("run_shell's env");
    expect(answers.cards[0]).toMatchObject({ kind: "api_key", title: 'Create API key "deploy"' });
    expect(JSON.parse((await seen("/user/api/create"))[0]!.body)).toMatchObject({ name: "deploy", models: "m-a|m-b", unlimited_quota: true });

    await queue("POST", "/user/api/update", ok(null));
    const u = await turn([{ name: "vek_api_key", args: { action: "update", id: 3, tokens: 0 } }]);
    expect(u.result(0)).toBe("Updated key #3: quota → 0");
    const written = JSON.parse((await seen("/user/api/update"))[0]!.body);
    expect(written).toMatchObject({ id: 3, name: "ci", group: "default", models: "m-a", admin: true, quota: 0, unlimited_quota: false });
    expect(written.key).toBeUndefined();
  });

  it.each([
    ["a quota that is not a number", { action: "list", tokens: "lots" }, "bad_tokens"],
    ["create without a title", { action: "create" }, "missing_title"],
    ["update without an id", { action: "update", title: "x" }, "missing_id"],
    ["update with nothing to change", { action: "update", id: 3 }, "no_changes"],
    ["an unknown action", { action: "rotate" }, "bad_action"],
  ])("refuses %s without asking", async (_label, args, error) => {
    const t = await turn([{ name: "vek_api_key", args }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error });
    expect(answers.cards).toEqual([]);
  });

  it("deletes nothing when the user declines", async () => {
    answers.answer = "reject";
    await queue("POST", "/user/api/list", ok({ items: [key] }));
    const t = await turn([{ name: "vek_api_key", args: { action: "delete", id: 3 } }]);
    expect(t.records[0]).toMatchObject({ status: "failed", error: "rejected" });
    expect(answers.cards[0]).toMatchObject({ kind: "api_key", destructive: true });
    expect(await seen("/user/api/delete")).toEqual([]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("vek_login_sessions and vek_device_sign_in in a turn", () => {
  const sessions = [
    { sid: "s1", current: true, device_name: "Desk", client: "vek-agent", os: "Linux", version: "1.5.1", last_active_at: 1_700_000_100, created_at: 1_690_000_000, method: "password" },
    { sid: "s2", device_name: "Phone", client: "app", os: "Android", version: "2", last_active_at: 1_700_000_000, last_ip: "203.0.113.5", last_region: "Oslo", created_at: 1_690_000_000 },
  ];

  it("lists sign-ins with the caveat, refuses to sign this device out, and signs the others out with the token reissued", async () => {
    await queue("GET", "/user/logins", ok(sessions), ok(sessions), ok(sessions));
    await queue("POST", "/user/logins/revoke-others", ok(null));
    const t = await turn([
      { name: "vek_login_sessions", args: {} },
      { name: "vek_login_sessions", args: { action: "revoke", sid: "s1" } },
      { name: "vek_login_sessions", args: { action: "revoke_others" } },
    ]);
    expect(t.result(0)).toMatch(/^2 active sign-in\(s\), 1 besides this device, most recently active first:\n\[this device\] sid s1 · "Desk" \(vek-agent Linux 1\.5\.1\)/);
    expect(t.result(0)).toContain("never tell the user that no other device is signed in");
    expect(t.records[1]).toMatchObject({ status: "failed", error: "current_device" });
    expect(t.result(2)).toContain("Signed out 1 other sign-in(s); this device stays signed in");
    expect(answers.cards.map((c) => c.kind)).toEqual(["login_session"]);
    expect(reissued).toBe(1);
  });

  it("approves a device sign-in only after the user confirms the device, and refuses a malformed code", async () => {
    await queue("POST", "/user/qr-auth/scan", ok({ status: "scanned", device_name: "build-box", platform: "linux", version: "0.9" }));
    await queue("POST", "/user/qr-auth/approve", ok({ email: "user@example.test" }));
    const t = await turn([
      { name: "vek_device_sign_in", args: { code: "abcd-2345" } },
      { name: "vek_device_sign_in", args: { code: "hello" } },
    ]);
    expect(t.result(0)).toBe("Approved the sign-in of build-box · linux · 0.9 to the account user@example.test.");
    expect(answers.cards[0]).toMatchObject({ kind: "login_session" });
    expect(JSON.parse((await seen("/user/qr-auth/approve"))[0]!.body)).toEqual({ code: "ABCD-2345" });
    expect(t.records[1]).toMatchObject({ status: "failed", error: "bad_code" });
  });
});
