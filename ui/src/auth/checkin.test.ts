// The daily check-in against the fake backend: the first of the day grants the account's amount
// and the balance grows, a second answers "already", a closed port is "unreachable" and leaves
// the account alone; the account record tells the amount and whether today's is done.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { backend } from "../api/backend";
import { initI18n } from "../i18n";
import { checkedInToday, checkIn, checkinAmount, DEFAULT_CHECKIN_CREDITS } from "./checkin";
import { closedBase, fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

const W = contract.wallet;
let server: FakeBackend;

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend();
});

afterAll(() => server?.stop());

beforeEach(async () => {
  await fetch(server.base + contract.flows.scriptPath, { method: "POST", body: JSON.stringify({ reset: true }) });
});

const api = (base: string) => backend(new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => base, language: () => "en-US" }));

describe("daily check-in", () => {
  it("grants the amount once a day, then answers already, refreshing the account after each", async () => {
    const b = api(server.base);
    let refreshes = 0;
    const deps = { checkin: () => b.checkin({}), refreshAccount: async () => void refreshes++ };
    const before = (await b.userInfo()) as Record<string, unknown>;
    expect(checkedInToday(before)).toBe(false);
    expect(checkinAmount(before)).toBe(W.checkinAmount);

    expect(await checkIn(deps)).toEqual({ kind: "granted", amount: W.checkinAmount });
    const after = (await b.userInfo()) as Record<string, unknown>;
    expect(after.credits).toBe(W.credits + W.checkinAmount);
    expect(checkedInToday(after)).toBe(true);

    expect(await checkIn(deps)).toEqual({ kind: "already" });
    expect(((await b.userInfo()) as Record<string, unknown>).credits).toBe(W.credits + W.checkinAmount);
    expect(refreshes).toBe(2);
  });

  it("tells a backend failure by its text and an unreachable backend apart", async () => {
    await fetch(server.base + contract.answerQueue.path, {
      method: "POST",
      body: JSON.stringify({ method: "POST", path: "/user/checkin", answers: [{ answer: { code: -10, msg: "", data: null } }] }),
    });
    let refreshes = 0;
    const refreshAccount = async () => void refreshes++;
    const b = api(server.base);
    expect(await checkIn({ checkin: () => b.checkin({}), refreshAccount })).toEqual({ kind: "failed", message: "Too many requests. Please try again later." });
    const closed = api(await closedBase());
    expect(await checkIn({ checkin: () => closed.checkin({}), refreshAccount })).toEqual({ kind: "unreachable" });
    expect(refreshes).toBe(1);
  });

  it.each([
    ["no amount table", {}, DEFAULT_CHECKIN_CREDITS],
    ["a zero amount", { checkin_credits: { vek_agent: 0 } }, DEFAULT_CHECKIN_CREDITS],
    ["another product only", { checkin_credits: { other: 500 } }, DEFAULT_CHECKIN_CREDITS],
    ["this product's amount as text", { checkin_credits: { vek_agent: "3000" } }, 3000],
  ])("reads the amount from %s", (_name, user, amount) => {
    expect(checkinAmount(user)).toBe(amount);
  });
});
